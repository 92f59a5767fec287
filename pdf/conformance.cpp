// The checks of one hybrid invoice, in order: Schematron, the embedded XML, the pages
// with their links and look, and veraPDF.
#include "pdf/conformance.h"

#include "core/failure.h"
#include "core/mupdf.h"
#include "core/wholefile.h"
#include "core/workfiles.h"
#include "pdf/pagetree.h"
#include "pdf/prepare.h"

#include <cstring>
#include <future>
#include <vector>

namespace ridara {
namespace conformance {
namespace {

struct BufferDrop {
    void operator()(fz_buffer* b) const { fz_drop_buffer(mupdf::context(), b); }
};
struct LinkDrop {
    void operator()(fz_link* l) const { fz_drop_link(mupdf::context(), l); }
};
struct PixmapDrop {
    void operator()(fz_pixmap* p) const { fz_drop_pixmap(mupdf::context(), p); }
};
using Pixmap = std::unique_ptr<fz_pixmap, PixmapDrop>;

// The decoded content of the first entry called `name` in the top-level /Names
// array of the catalog's /EmbeddedFiles tree.
std::string embedded_file(const mupdf::Document& doc, const std::string& name) {
    pdf_document* pdf = doc.pdf();
    const char* wanted = name.c_str();
    fz_buffer* raw = nullptr;
    int found = 0;
    mupdf::guarded([&](fz_context* ctx) {
        pdf_obj* names = pdf_dict_getp(ctx, pdf_trailer(ctx, pdf), "Root/Names/EmbeddedFiles/Names");
        int n = pdf_array_len(ctx, names);
        for (int i = 0; i + 1 < n; i += 2) {
            if (strcmp(pdf_to_text_string(ctx, pdf_array_get(ctx, names, i)), wanted) == 0) {
                found = 1;
                raw = pdf_load_embedded_file_contents(ctx, pdf_array_get(ctx, names, i + 1));
                break;
            }
        }
    });
    std::unique_ptr<fz_buffer, BufferDrop> buffer(raw);
    // The wording follows MuPDF's own lookup error.
    if (!found) throw Failure("'" + name + "' not in EmbeddedFiles array");
    if (!buffer) throw Failure("cannot load embedded file '" + name + "'");
    unsigned char* data = nullptr;
    size_t size = fz_buffer_storage(mupdf::context(), buffer.get(), &data);
    return std::string(reinterpret_cast<const char*>(data), size);
}

bool file_scheme(const char* uri) {
    static constexpr char kFile[] = "file:";
    for (int i = 0; i < 5; ++i)
        if (uri[i] == 0 || (uri[i] | 0x20) != kFile[i]) return false;
    return true;
}

// A page's links as MuPDF loads them: the URI of an external link other than
// "file:", and an empty entry for every other link.
std::vector<std::optional<std::string>> page_links(const mupdf::Page& page) {
    fz_page* p = page.get();
    fz_link* raw = nullptr;
    mupdf::guarded([&](fz_context* ctx) { raw = fz_load_links(ctx, p); });
    std::unique_ptr<fz_link, LinkDrop> list(raw);
    std::vector<std::optional<std::string>> links;
    for (const fz_link* link = list.get(); link; link = link->next) {
        const char* uri = link->uri;
        const bool web = uri && fz_is_external_link(mupdf::context(), uri) && !file_scheme(uri);
        links.push_back(web ? std::optional<std::string>(uri) : std::nullopt);
    }
    return links;
}

// The page at 72 dpi, RGB without alpha, annotations drawn.
Pixmap render(const mupdf::Page& page) {
    fz_page* p = page.get();
    fz_pixmap* raw = nullptr;
    mupdf::guarded([&](fz_context* ctx) {
        raw = fz_new_pixmap_from_page(ctx, p, fz_identity, fz_device_rgb(ctx), 0);
    });
    return Pixmap(raw);
}

bool same_pixels(const Pixmap& a, const Pixmap& b) {
    fz_context* ctx = mupdf::context();
    const int w = fz_pixmap_width(ctx, a.get()), h = fz_pixmap_height(ctx, a.get());
    if (w != fz_pixmap_width(ctx, b.get()) || h != fz_pixmap_height(ctx, b.get())) return false;
    const int n = fz_pixmap_components(ctx, a.get());
    if (n != fz_pixmap_components(ctx, b.get())) return false;
    const size_t row = size_t(w) * size_t(n);
    const unsigned char* pa = fz_pixmap_samples(ctx, a.get());
    const unsigned char* pb = fz_pixmap_samples(ctx, b.get());
    const ptrdiff_t sa = fz_pixmap_stride(ctx, a.get()), sb = fz_pixmap_stride(ctx, b.get());
    for (int y = 0; y < h; ++y)
        if (std::memcmp(pa + y * sa, pb + y * sb, row) != 0) return false;
    return true;
}

// Where the text layer of a page holds the marking text: one box per
// occurrence, in the page's displayed space (the space of its rendering).
constexpr int kMaxMarkings = 8;

struct MarkingBoxes {
    fz_rect box[kMaxMarkings];
    int count = 0;
};

bool marking_at(const fz_stext_char* c, const char* text) {
    for (; *text; ++text, c = c->next)
        if (!c || c->c != static_cast<unsigned char>(*text)) return false;
    return true;
}

void find_markings(fz_stext_page* text, const char* marking, MarkingBoxes* found) {
    const size_t length = std::strlen(marking);
    for (fz_stext_block* b = text->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
        for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
            for (fz_stext_char* c = l->first_char; c; c = c->next) {
                if (!marking_at(c, marking) || found->count == kMaxMarkings) continue;
                fz_rect box = fz_empty_rect;
                const fz_stext_char* k = c;
                for (size_t i = 0; i < length; ++i, k = k->next) box = fz_union_rect(box, fz_rect_from_quad(k->quad));
                found->box[found->count++] = box;
            }
        }
    }
}

MarkingBoxes marking_boxes(const mupdf::Page& page) {
    fz_page* p = page.get();
    const char* marking = kTestMarking.data();
    MarkingBoxes found;
    mupdf::guarded([&](fz_context* ctx) {
        fz_stext_page* text = fz_new_stext_page_from_page(ctx, p, nullptr);
        fz_try(ctx) find_markings(text, marking, &found);
        fz_always(ctx) fz_drop_stext_page(ctx, text);
        fz_catch(ctx) fz_rethrow(ctx);
    });
    return found;
}

// The marking's red as it shows over any background: red well above green and blue.
bool reddish(const unsigned char* rgb) { return rgb[0] >= 128 && rgb[0] - rgb[1] >= 96 && rgb[0] - rgb[2] >= 96; }

// Pixels inside `box` that are red on the result and not so on the printout.
int marking_pixels(const Pixmap& ours, const Pixmap& theirs, const fz_rect& box) {
    fz_context* ctx = mupdf::context();
    const fz_irect area = fz_intersect_irect(fz_round_rect(box), fz_pixmap_bbox(ctx, ours.get()));
    const fz_irect other = fz_pixmap_bbox(ctx, theirs.get());
    const int n = fz_pixmap_components(ctx, ours.get());
    if (n < 3 || fz_pixmap_components(ctx, theirs.get()) != n) return 0;
    const unsigned char* a = fz_pixmap_samples(ctx, ours.get());
    const unsigned char* b = fz_pixmap_samples(ctx, theirs.get());
    const ptrdiff_t sa = fz_pixmap_stride(ctx, ours.get()), sb = fz_pixmap_stride(ctx, theirs.get());
    const fz_irect own = fz_pixmap_bbox(ctx, ours.get());
    int count = 0;
    for (int y = area.y0; y < area.y1; ++y) {
        for (int x = area.x0; x < area.x1; ++x) {
            const unsigned char* pa = a + (y - own.y0) * sa + (x - own.x0) * n;
            if (!reddish(pa)) continue;
            const bool inside = x >= other.x0 && x < other.x1 && y >= other.y0 && y < other.y1;
            if (inside && std::memcmp(pa, b + (y - other.y0) * sb + (x - other.x0) * n, 3) == 0) continue;
            ++count;
        }
    }
    return count;
}

// A test document's page shows the marking: where its text layer holds the
// marking, the rendering is red and was not red on the printout.
bool marking_visible(const mupdf::Page& ours, const mupdf::Page& theirs) {
    const MarkingBoxes found = marking_boxes(ours);
    if (found.count == 0) return false;
    const Pixmap mine = render(ours), printed = render(theirs);
    for (int i = 0; i < found.count; ++i)
        if (marking_pixels(mine, printed, found.box[i]) >= kMarkingPixels) return true;
    return false;
}

}  // namespace

void check_pdf(const std::filesystem::path& work, const std::filesystem::path& printout, bool test) {
    const mupdf::Document result = mupdf::open_pdf(WorkFiles(work).result_pdf());
    const mupdf::Document original = mupdf::open_pdf(printout);

    const std::string xml = read_whole_file(WorkFiles(work).result_xml());
    require(embedded_file(result, std::string(kEmbeddedName)) == xml, kEmbeddingChanged);

    pagetree::require_sound(result);
    const int pages = result.page_count();
    require(pages == original.page_count(), kPageCountChanged);
    for (int i = 0; i < pages; ++i) {
        const mupdf::Page ours(result, i), theirs(original, i);
        require(page_links(ours) == page_links(theirs), kLinksChanged);
        if (test)
            require(marking_visible(ours, theirs), std::string(kMarkingInvisible) + std::to_string(i + 1));
        else
            require(same_pixels(render(ours), render(theirs)), kLookChanged);
    }
}

}  // namespace conformance

void check_conformance(const Validators& validators, const std::filesystem::path& work,
                       const std::filesystem::path& printout, bool test) {
    // The two Java checks run while this thread compares the pages; their verdicts
    // are then taken in the fixed order, so the first failure is the one the checks
    // give one after another. A future of std::async waits in its destructor, so
    // no helper still reads the work folder when this returns or throws.
    auto svrl = std::async(std::launch::async,
                           [&validators, xml = WorkFiles(work).result_xml()] { return validators.schematron.transform(xml); });
    auto verapdf = std::async(std::launch::async, [&validators, &work, &printout] {
        return conformance::run_verapdf(work, validators.verapdf, conformance::kVeraPdfLimit, printout);
    });
    std::exception_ptr pages;
    try {
        conformance::check_pdf(work, printout, test);
    } catch (...) {
        pages = std::current_exception();
    }
    if (auto failures = conformance::schematron_failures(svrl.get())) throw RequirementFailure(*failures);
    if (pages) std::rethrow_exception(pages);
    conformance::accept_pdfa(work, validators.verapdf, verapdf.get(), printout);
}

}  // namespace ridara
