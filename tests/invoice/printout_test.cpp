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

TEST(PrintoutRow, HoldsTheFiguresBesideAndBetweenTheNameLinesOnly) {
    testing::TempDir dir;
    testing::PdfMaker pdf;
    // A name over two lines, the figures on its first line, a number between the
    // lines (vertically centred), and the rows above and below.
    pdf.page(text_op(72, 720, 10, "Naglowek 99") + text_op(72, 700, 10, "Kabel YDY") + text_op(72, 689, 10, "3x2,5") +
             text_op(300, 700, 10, "20 szt") + text_op(400, 694, 10, "7") + text_op(72, 670, 10, "Kabel NYM 55"));
    pdf.save(dir / "row.pdf");
    auto doc = mupdf::open_pdf(dir / "row.pdf");
    Printout printout(doc);
    const std::string& text = printout.text();
    const size_t at = text.find("Kabel YDY 3x2,5");
    ASSERT_NE(at, std::string::npos) << text;
    auto cells = row_cells(printout, printout.places(at, at + std::string("Kabel YDY 3x2,5").size()));
    std::string row;
    for (const auto& cell : cells) row += norm(encode_utf8(cell)) + "|";
    EXPECT_EQ(row, "20 szt|7|");
}

}  // namespace
}  // namespace ridara
