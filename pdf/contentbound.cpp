/*
 * Adds up the decoded bytes of the streams a PDF draws with, and refuses a document that holds too
 * many. content_bytes takes the pages in turn; add_page hands the page's own streams to add_stream
 * and its resources and annotation appearances to add_resources and add_content, which call each
 * other down the nesting. One Walk carries the running total and the marks of objects already met,
 * so a stream shared by several pages counts once. When the total has passed stop_after, no
 * further stream is read.
 */
#include "pdf/contentbound.h"

#include "core/failure.h"
#include "core/utf8path.h"

namespace ridara {
namespace {

// What one walk has seen; plain C data, as it lives inside MuPDF's error frames.
struct Walk {
    pdf_document* doc;
    unsigned char* seen;  // one byte per object number
    int objects;
    std::uint64_t bytes;
    std::uint64_t stop_after;
    // Part of the heap-allocated Walk and not a local, so the recursion puts no 64 KiB buffers on
    // the stack.
    unsigned char chunk[65536];
};

// Tests and marks in one step: asking twice about the same numbered object gives false the second
// time. This is what ends a cycle such as a form whose resources name the form itself.
bool first_visit(fz_context* ctx, Walk* walk, pdf_obj* obj) {
    const int num = pdf_to_num(ctx, obj);
    if (num <= 0 || num >= walk->objects) return true;  // a direct object: no cycle through it
    if (walk->seen[num]) return false;
    walk->seen[num] = 1;
    return true;
}

void add_stream(fz_context* ctx, Walk* walk, pdf_obj* stream) {
    if (!pdf_is_stream(ctx, stream) || walk->bytes > walk->stop_after) return;
    fz_stream* in = pdf_open_stream(ctx, stream);
    fz_try(ctx) {
        size_t n;
        // The total is tested before each read, so it passes the limit by one chunk at most: with
        // stop_after 4194304 the result is no more than 4259840.
        while (walk->bytes <= walk->stop_after && (n = fz_read(ctx, in, walk->chunk, sizeof walk->chunk)) > 0)
            walk->bytes += n;
    }
    fz_always(ctx) fz_drop_stream(ctx, in);
    fz_catch(ctx) {
        // A broken stream draws what it could be read of: that much counts.
    }
}

void add_resources(fz_context* ctx, Walk* walk, pdf_obj* resources, int depth);

// A stream that holds content of its own (a form, a pattern, a glyph, an
// appearance), with the resources it draws with.
void add_content(fz_context* ctx, Walk* walk, pdf_obj* stream, int depth) {
    if (!first_visit(ctx, walk, stream)) return;
    add_stream(ctx, walk, stream);
    add_resources(ctx, walk, pdf_dict_get(ctx, stream, PDF_NAME(Resources)), depth + 1);
}

void add_resources(fz_context* ctx, Walk* walk, pdf_obj* resources, int depth) {
    // The depth test bounds the recursion on a long chain of distinct forms, which the visit marks
    // alone would let run on. The dictionary itself is not marked: when another page shares it, it
    // is walked again, but its numbered streams are already marked.
    if (!pdf_is_dict(ctx, resources) || depth > 32 || walk->bytes > walk->stop_after) return;
    pdf_obj* xobjects = pdf_dict_get(ctx, resources, PDF_NAME(XObject));
    for (int i = 0; i < pdf_dict_len(ctx, xobjects); ++i) {
        pdf_obj* x = pdf_dict_get_val(ctx, xobjects, i);
        // Images are passed over, as their data is pixels and not drawing commands.
        if (pdf_name_eq(ctx, pdf_dict_get(ctx, x, PDF_NAME(Subtype)), PDF_NAME(Form))) add_content(ctx, walk, x, depth);
    }
    pdf_obj* patterns = pdf_dict_get(ctx, resources, PDF_NAME(Pattern));
    for (int i = 0; i < pdf_dict_len(ctx, patterns); ++i) add_content(ctx, walk, pdf_dict_get_val(ctx, patterns, i), depth);
    pdf_obj* fonts = pdf_dict_get(ctx, resources, PDF_NAME(Font));
    for (int i = 0; i < pdf_dict_len(ctx, fonts); ++i) {
        pdf_obj* font = pdf_dict_get_val(ctx, fonts, i);
        if (!first_visit(ctx, walk, font)) continue;
        // Fonts other than Type 3 have no CharProcs; the length of the missing dictionary is 0 and
        // the loop does not run.
        pdf_obj* glyphs = pdf_dict_get(ctx, font, PDF_NAME(CharProcs));
        for (int g = 0; g < pdf_dict_len(ctx, glyphs); ++g) add_content(ctx, walk, pdf_dict_get_val(ctx, glyphs, g), depth);
        add_resources(ctx, walk, pdf_dict_get(ctx, font, PDF_NAME(Resources)), depth + 1);
    }
}

void add_page(fz_context* ctx, Walk* walk, pdf_obj* page) {
    pdf_obj* contents = pdf_dict_get(ctx, page, PDF_NAME(Contents));
    if (pdf_is_array(ctx, contents)) {
        for (int i = 0; i < pdf_array_len(ctx, contents); ++i)
            if (first_visit(ctx, walk, pdf_array_get(ctx, contents, i))) add_stream(ctx, walk, pdf_array_get(ctx, contents, i));
    } else if (first_visit(ctx, walk, contents)) {
        add_stream(ctx, walk, contents);
    }
    add_resources(ctx, walk, pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources)), 0);
    pdf_obj* annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
    for (int i = 0; i < pdf_array_len(ctx, annots); ++i) {
        pdf_obj* normal = pdf_dict_getp(ctx, pdf_array_get(ctx, annots, i), "AP/N");
        // The normal appearance is one stream, or a dictionary with a stream per state (a check
        // box's on and off). The stream test comes first because MuPDF's dictionary calls accept a
        // stream too and would take its own keys for states.
        if (pdf_is_stream(ctx, normal)) add_content(ctx, walk, normal, 0);
        else
            for (int s = 0; s < pdf_dict_len(ctx, normal); ++s) add_content(ctx, walk, pdf_dict_get_val(ctx, normal, s), 0);
    }
}

}  // namespace

std::uint64_t content_bytes(const mupdf::Document& doc, std::uint64_t stop_after) {
    pdf_document* pdf = doc.pdf();
    if (!pdf) return 0;
    Walk* walk = nullptr;
    std::uint64_t bytes = 0;
    mupdf::guarded([&](fz_context* ctx) {
        walk = static_cast<Walk*>(fz_calloc(ctx, 1, sizeof(Walk)));
        fz_try(ctx) {
            walk->doc = pdf;
            walk->objects = pdf_xref_len(ctx, pdf);
            walk->seen = static_cast<unsigned char*>(fz_calloc(ctx, size_t(walk->objects) + 1, 1));
            walk->stop_after = stop_after;
            const int pages = pdf_count_pages(ctx, pdf);
            for (int i = 0; i < pages && walk->bytes <= stop_after; ++i) add_page(ctx, walk, pdf_lookup_page_obj(ctx, pdf, i));
            bytes = walk->bytes;
        }
        fz_always(ctx) {
            fz_free(ctx, walk->seen);
            fz_free(ctx, walk);
        }
        fz_catch(ctx) fz_rethrow(ctx);
    });
    return bytes;
}

void require_bounded_content(const mupdf::Document& doc) {
    // Exactly 4 MiB still passes. content_bytes reads on until the total is above the limit, so
    // this comparison can tell the two cases apart.
    if (content_bytes(doc, kMaxContentBytes) > kMaxContentBytes) {
        throw RequirementFailure(std::string(kTooMuchContent) + path_to_utf8(doc.path()));
    }
}

}  // namespace ridara
