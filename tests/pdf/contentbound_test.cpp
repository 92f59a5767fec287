// The bound on a printout's drawing content: real printouts stay far below it, and
// a printout with megabytes of invisible operators is refused by name, however
// small its file, wherever its content hides (the page, a form it uses).
#include "pdf/contentbound.h"

#include "core/failure.h"
#include "support/checks.h"
#include "support/pdfmake.h"
#include "support/support.h"

#include <gtest/gtest.h>

namespace ridara {
namespace {

using testing::TempDir;
using testing::example_dir;
namespace fs = std::filesystem;

// `count` invisible paths: a move, a line and no painting.
std::string invisible_paths(size_t count) {
    std::string ops;
    ops.reserve(count * 14);
    for (size_t i = 0; i < count; ++i) ops += "0 0 m 1 1 l n\n";
    return ops;
}

// Puts a form XObject holding `content` into the resources of every page, drawn by
// each page once.
void add_form_to_every_page(testing::PdfMaker& maker, const std::string& content) {
    pdf_document* doc = maker.document();
    const char* data = content.data();
    const size_t size = content.size();
    mupdf::guarded([&](fz_context* ctx) {
        fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(data), size);
        pdf_obj* dict = pdf_new_dict(ctx, doc, 3);
        pdf_obj* form = nullptr;
        fz_try(ctx) {
            pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(XObject));
            pdf_dict_put(ctx, dict, PDF_NAME(Subtype), PDF_NAME(Form));
            pdf_dict_put_rect(ctx, dict, PDF_NAME(BBox), fz_make_rect(0, 0, 10, 10));
            form = pdf_add_stream(ctx, doc, buf, dict, 0);
            for (int i = 0; i < pdf_count_pages(ctx, doc); ++i) {
                pdf_obj* res = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc, i), PDF_NAME(Resources));
                pdf_dict_puts(ctx, pdf_dict_put_dict(ctx, res, PDF_NAME(XObject), 1), "Fm", form);
            }
        }
        fz_always(ctx) {
            pdf_drop_obj(ctx, form);
            pdf_drop_obj(ctx, dict);
            fz_drop_buffer(ctx, buf);
        }
        fz_catch(ctx) fz_rethrow(ctx);
    });
}

TEST(ContentBound, RealPrintoutsPass) {
    for (const auto& entry : fs::directory_iterator(example_dir())) {
        if (entry.path().extension() != ".pdf") continue;
        SCOPED_TRACE(entry.path().filename().string());
        const auto doc = mupdf::open_pdf(entry.path());
        EXPECT_LT(content_bytes(doc, kMaxContentBytes), kMaxContentBytes / 100);
        require_bounded_content(doc);
    }
}

TEST(ContentBound, TooMuchDrawingIsRefusedByNameWhereverItIs) {
    const size_t half = kMaxContentBytes / 2 / 14 + 1;  // paths for just over half the bound
    struct Case {
        const char* what;
        size_t page_paths;  // on each of two pages
        size_t form_paths;  // in one form drawn by both pages
        bool refused;
    } cases[] = {
        {"a little on each page", 1000, 0, false},
        {"over the bound across two pages", half, 0, true},
        {"one form drawn twice counts once", 0, half, false},
        {"a form and the pages together", half / 2, half, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path file = dir / "wydruk ł.pdf";
        {
            testing::PdfMaker maker;
            maker.page(invisible_paths(c.page_paths) + (c.form_paths ? "/Fm Do\n" : ""));
            maker.page(invisible_paths(c.page_paths) + (c.form_paths ? "/Fm Do\n" : ""));
            if (c.form_paths) add_form_to_every_page(maker, invisible_paths(c.form_paths));
            maker.save(file);
        }
        const auto doc = mupdf::open_pdf(file);
        const auto refusal = ridara::testing::raised<RequirementFailure>([&] { require_bounded_content(doc); });
        EXPECT_EQ(refusal.has_value(), c.refused);
        if (refusal) {
            EXPECT_EQ(*refusal, std::string(kTooMuchContent) + file.string());
        }
    }
}

// A printout of a few hundred kilobytes that inflates to far more: read only up to
// the bound.
TEST(ContentBound, ACompressedFloodIsReadOnlyToTheBound) {
    TempDir dir;
    testing::add_drawing(example_dir() / "FS_12_2024.pdf", dir / "flood.pdf", invisible_paths(4'000'000));
    EXPECT_LT(fs::file_size(dir / "flood.pdf"), 400'000u);
    const auto doc = mupdf::open_pdf(dir / "flood.pdf");
    const auto bytes = content_bytes(doc, kMaxContentBytes);
    EXPECT_GT(bytes, kMaxContentBytes);
    EXPECT_LT(bytes, kMaxContentBytes + (1u << 20));
    EXPECT_THROW(require_bounded_content(doc), RequirementFailure);
}

}  // namespace
}  // namespace ridara
