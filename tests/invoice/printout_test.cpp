// The printout as the line checks read it: the placed document text, rows and columns.
#include "invoice/printout.h"

#include "core/text.h"
#include "support/pdfmake.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace ridara {
namespace {

using testing::text_op;

// The placed text is the document text of the index, character for character.
TEST(PrintoutText, IsTheDocumentText) {
    std::vector<std::filesystem::path> pdfs = {std::filesystem::path(TEST_DATA_DIR) / "layout_ligatures.pdf"};
    for (const auto& e : std::filesystem::directory_iterator(testing::example_dir()))
        if (e.path().extension() == ".pdf") pdfs.push_back(e.path());
    for (const auto& path : pdfs) {
        auto doc = mupdf::open_pdf(path);
        Printout printout(doc);
        EXPECT_EQ(printout.text(), document_text(doc)) << path;
    }
}

// A page laid out turned (its text running up the paper, as a landscape page
// printed onto portrait paper) reads as the upright page.
TEST(PrintoutPage, TurnedPagesReadUpright) {
    testing::TempDir dir;
    const std::string upright = text_op(72, 500, 10, "Kabel YDY") + text_op(300, 500, 10, "20");
    // The same two words turned a quarter to the left on the paper, then shown turned back by /Rotate 90.
    const std::string turned = "q 0 1 -1 0 595 0 cm " + upright + "Q\n";
    testing::PdfMaker pdf;
    pdf.page(upright).page(turned, 595, 842, 90);
    pdf.save(dir / "turned.pdf");
    auto doc = mupdf::open_pdf(dir / "turned.pdf");
    Printout printout(doc);
    auto where = [&](int page, char32_t c) {
        for (const auto& block : printout.page(page).blocks)
            for (const auto& line : block.lines)
                for (const auto& ch : line.chars)
                    if (char32_t(ch.c) == c) return ch.box;
        return Rect{};
    };
    for (int page : {0, 1}) {
        const Rect k = where(page, U'K'), two = where(page, U'2');
        EXPECT_LT(k.x1, two.x0) << page;                        // the figure right of the name
        EXPECT_NEAR((k.y0 + k.y1) / 2, (two.y0 + two.y1) / 2, 1) << page;  // on its line
    }
}

}  // namespace
}  // namespace ridara
