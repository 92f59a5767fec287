#include "pdf/pagetree.h"

#include "core/failure.h"

#include <vector>

namespace ridara::pagetree {
namespace {

enum Verdict { kSound = 0, kTwice = 1, kCount = 2 };

struct Frame {
    pdf_obj* node;
    int next;    // the next kid to visit
    int leaves;  // pages found below the node so far
};

// A kid is a node the way MuPDF tells them apart when it looks a page up.
bool is_node(fz_context* ctx, pdf_obj* kid) {
    pdf_obj* type = pdf_dict_get(ctx, kid, PDF_NAME(Type));
    if (type) return pdf_name_eq(ctx, type, PDF_NAME(Pages));
    return pdf_dict_get(ctx, kid, PDF_NAME(Kids)) && !pdf_dict_get(ctx, kid, PDF_NAME(MediaBox));
}

// Returns true when `obj` was seen before; marks it. Direct objects cannot be
// listed twice.
bool seen_before(fz_context* ctx, pdf_obj* obj, unsigned char* seen, int len) {
    if (!pdf_is_indirect(ctx, obj)) return false;
    const int num = pdf_to_num(ctx, obj);
    if (num <= 0 || num >= len) return false;
    if (seen[num]) return true;
    seen[num] = 1;
    return false;
}

// Walks the tree depth first without recursion; `stack` and `seen` hold room
// for every object of the file (a node is on the stack at most once).
int walk(fz_context* ctx, pdf_document* doc, Frame* stack, int depth_limit, unsigned char* seen, int len) {
    pdf_obj* root = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages");
    if (!pdf_is_dict(ctx, root)) return kSound;  // no tree: MuPDF's own failure reports it
    seen_before(ctx, root, seen, len);
    int depth = 0;
    stack[depth++] = Frame{root, 0, 0};
    while (depth > 0) {
        Frame& top = stack[depth - 1];
        pdf_obj* kids = pdf_dict_get(ctx, top.node, PDF_NAME(Kids));
        if (top.next < pdf_array_len(ctx, kids)) {
            pdf_obj* kid = pdf_array_get(ctx, kids, top.next++);
            if (seen_before(ctx, kid, seen, len)) return kTwice;
            if (!is_node(ctx, kid)) {
                ++top.leaves;
                continue;
            }
            if (depth == depth_limit) fz_throw(ctx, FZ_ERROR_GENERIC, "page tree nested too deeply");
            stack[depth++] = Frame{kid, 0, 0};
            continue;
        }
        if (pdf_dict_get_int(ctx, top.node, PDF_NAME(Count)) != top.leaves) return kCount;
        const int leaves = top.leaves;
        if (--depth > 0) stack[depth - 1].leaves += leaves;
    }
    return kSound;
}

}  // namespace

void require_sound(const mupdf::Document& doc) {
    pdf_document* pdf = doc.pdf();
    if (!pdf) return;
    int len = 0;
    mupdf::guarded([&](fz_context* ctx) { len = pdf_xref_len(ctx, pdf); });
    std::vector<unsigned char> seen(size_t(len) + 1, 0);
    std::vector<Frame> stack(size_t(len) + 64);
    unsigned char* seen_data = seen.data();
    Frame* stack_data = stack.data();
    const int limit = int(stack.size());
    int verdict = kSound;
    mupdf::guarded([&](fz_context* ctx) { verdict = walk(ctx, pdf, stack_data, limit, seen_data, len); });
    require(verdict != kTwice, kListedTwice);
    require(verdict != kCount, kCountWrong);
}

}  // namespace ridara::pagetree
