#include "invoice/pdftext.h"

#include "core/text.h"
#include "support/pdfmake.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace ridara {
namespace {

using testing::PdfMaker;
using testing::text_op;

// Helvetica as MuPDF measures it: ascender 1.075, descender -0.299 (em).
constexpr float kHelvAscent = 1.075f, kHelvDescent = -0.299f;

class PdfText : public ::testing::Test {
protected:
    mupdf::Document open(const PdfMaker& pdf) {
        auto path = dir / ("doc" + std::to_string(++count) + ".pdf");
        pdf.save(path);
        return mupdf::open_pdf(path);
    }
    mupdf::Document one_page(std::string_view content, float width = 595, float height = 842, int rotate = 0) {
        PdfMaker pdf;
        pdf.page(content, width, height, rotate);
        return open(pdf);
    }

    testing::TempDir dir;
    int count = 0;
};

TEST_F(PdfText, PageTextWritesLinesWithOneLineBreakEach) {
    auto doc = one_page(text_op(72, 700, 10, "Hello") + text_op(72, 686, 10, "World"));
    EXPECT_EQ(page_text(doc, 0), "Hello\nWorld\n");
    auto blocks = text_blocks(doc, 0);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].text, "Hello\nWorld\n");
    EXPECT_EQ(blocks[0].number, 0);
    EXPECT_EQ(blocks[0].type, 0);
}

// Character boxes, checked through the rectangle of a one-character block.
struct BoxCase {
    const char* name;
    std::string content;
    Rect expected;
    int type3_y0 = 0, type3_y1 = 500;  // the box of the Type3 glyph /T3 (1/1000 em)
};
void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }

class CharacterBox : public PdfText, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(CharacterBox, HasTheCorrectedExtent) {
    PdfMaker pdf;
    pdf.type3_font(GetParam().type3_y0, GetParam().type3_y1);
    pdf.page(GetParam().content);
    auto doc = open(pdf);
    auto blocks = text_blocks(doc, 0);
    ASSERT_EQ(blocks.size(), 1u);
    const Rect& r = blocks[0].rect;
    const Rect& e = GetParam().expected;
    EXPECT_NEAR(r.x0, e.x0, 1e-3);
    EXPECT_NEAR(r.y0, e.y0, 1e-3);
    EXPECT_NEAR(r.x1, e.x1, 1e-3);
    EXPECT_NEAR(r.y1, e.y1, 1e-3);
}

// Baseline at y 700, so 142 from the top of an 842 high page.
const float kW = 0.944f * 10;  // Helvetica "W" at 10 points
INSTANTIATE_TEST_SUITE_P(
    Fonts, CharacterBox,
    ::testing::Values(
        // ascender - descender >= 1: advance x (ascender..descender) x size
        BoxCase{"helvetica", text_op(100, 700, 10, "W"),
                Rect{100, 142 - kHelvAscent * 10, 100 + kW, 142 - kHelvDescent * 10}},
        // Type3 box 0..500 gives ascender 0.5, descender 0: stretched to the font size
        BoxCase{"type3", text_op(100, 700, 10, "a", "T3"), Rect{100, 132, 105, 142}},
        // ascender 0 counts as 0.9 / -0.1
        BoxCase{"type3_below", text_op(100, 700, 10, "a", "T3"), Rect{100, 133, 105, 143}, -500, 0},
        // ascender 0 with ascender - descender >= 1: the quad as it is, all below the baseline
        BoxCase{"type3_deep", text_op(100, 700, 10, "a", "T3"), Rect{100, 142, 105, 154}, -1200, 0},
        // horizontally condensed text (Tz 50): the size MuPDF gives the character is
        // below 10, but the quad keeps the full 10-point height
        BoxCase{"condensed", "BT /Helv 10 Tf 50 Tz 100 700 Td (W) Tj ET",
                Rect{100, 142 - kHelvAscent * 10, 100 + kW / 2, 142 - kHelvDescent * 10}},
        // slanted text: the quad reaches left of the origin below the baseline;
        // the box starts at the origin
        BoxCase{"slanted", "BT /Helv 1 Tf 10 0 3 10 100 700 Tm (W) Tj ET",
                Rect{100, 142 - kHelvAscent * 10, 100 + kW + 3 * kHelvAscent, 142 - kHelvDescent * 10}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PdfText, TextBeyondThePageEdgeIsLeftOutButTextInRectangleFindsIt) {
    // "Straddle" crosses the right edge in the middle of its 'a'.
    float x = 595 - testing::helvetica_width("Str", 10) - testing::helvetica_width("a", 10) / 2;
    auto doc = one_page(text_op(72, 700, 10, "Inside") + text_op(700, 650, 10, "Beyond") +
                        text_op(72, 900, 10, "Above") + text_op(x, 600, 10, "Straddle"));
    EXPECT_EQ(page_text(doc, 0), "Inside\nStra\n");
    EXPECT_EQ(sorted_page_text(doc, 0).find("Beyond"), std::string::npos);
    for (const auto& b : text_blocks(doc, 0)) EXPECT_EQ(b.text.find("Beyond"), std::string::npos);
    EXPECT_EQ(text_in_rect(doc, 0, Rect{650, 0, 1000, 842}), "Beyond");
    EXPECT_EQ(text_in_rect(doc, 0, Rect{0, -200, 595, 0}), "Above");
}

TEST_F(PdfText, ClipPathCutsTextOffExceptForTextInRectangle) {
    // Clip 50..250 x 650..750; "Straddle" has its 'r' inside and the rest outside.
    float x = 250 - testing::helvetica_width("St", 10) - 1;
    auto doc = one_page("q 50 650 200 100 re W n\n" + text_op(60, 700, 10, "InClip") + text_op(300, 700, 10, "OutsideClip") +
                        text_op(x, 680, 10, "Straddle") + "Q\n" + text_op(300, 600, 10, "AfterRestore"));
    EXPECT_EQ(page_text(doc, 0), "InClip\nStr\nAfterRestore\n");
    EXPECT_NE(text_in_rect(doc, 0, Rect{0, 0, 595, 842}).find("OutsideClip"), std::string::npos);
}

TEST_F(PdfText, TextFilledAndStrokedComesThroughOnce) {
    auto doc = one_page("BT /Helv 10 Tf 2 Tr 72 700 Td (FillStroke) Tj ET\n"
                        "q 0 0 595 842 re W n BT /Helv 10 Tf 6 Tr 72 680 Td (FillClip) Tj ET Q\n"
                        // cut by a clip, so that the text reaching MuPDF is a filtered copy
                        "q 0 0 100 842 re W n BT /Helv 10 Tf 2 Tr 72 660 Td (FillStroke) Tj ET Q\n");
    EXPECT_EQ(page_text(doc, 0), "FillStroke\nFillClip\nFillStro\n");
}

TEST_F(PdfText, GlyphWithoutUnicodeMappingYieldsItsCid) {
    PdfMaker pdf;
    pdf.embed_font({}, /*to_unicode=*/false);
    pdf.page("BT /Emb 20 Tf 72 700 Td " + pdf.glyphs("Ab") + " Tj ET");
    auto doc = open(pdf);
    std::string expected;
    append_utf8(expected, char32_t(pdf.glyph('A')));  // CID = glyph id with Identity-H over a bare CFF
    append_utf8(expected, char32_t(pdf.glyph('b')));
    EXPECT_EQ(page_text(doc, 0), expected + "\n");
    EXPECT_EQ(text_in_rect(doc, 0, Rect{0, 0, 595, 842}), "\uFFFD\uFFFD");
}

TEST_F(PdfText, EmbeddedTrueTypeWithAndWithoutToUnicode) {
    const std::filesystem::path ttf = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!std::filesystem::exists(ttf)) GTEST_SKIP() << "no DejaVu Sans on this machine";
    for (bool to_unicode : {true, false}) {
        PdfMaker pdf;
        pdf.embed_font(ttf, to_unicode);
        pdf.page("BT /Emb 12 Tf 72 700 Td " + pdf.glyphs("Łódź") + " Tj ET");
        auto doc = open(pdf);
        std::string expected = "Łódź";
        if (!to_unicode) {
            expected.clear();
            for (char32_t c : decode_utf8("Łódź")) append_utf8(expected, char32_t(pdf.glyph(c)));
        }
        EXPECT_EQ(page_text(doc, 0), expected + "\n") << "to_unicode " << to_unicode;
    }
}

TEST_F(PdfText, LigatureKeptInPageTextAndExpandedInTextInRectangle) {
    PdfMaker pdf;
    pdf.embed_font();
    ASSERT_NE(pdf.glyph(U'\uFB01'), 0) << "the built-in Helvetica has an fi ligature";
    pdf.page("BT /Emb 12 Tf 72 700 Td " + pdf.glyphs("\uFB01x") + " Tj ET");
    auto doc = open(pdf);
    EXPECT_EQ(page_text(doc, 0), "\uFB01x\n");
    EXPECT_EQ(text_in_rect(doc, 0, Rect{0, 0, 595, 842}), "fix");
}

// A printout written with standard ligatures in a subset font: each ligature's
// glyph stands for two letters, and the font has no glyph of the second letter's
// own. Every letter must still come through, in every operation.
TEST_F(PdfText, LettersOfOneLigatureGlyphAllCount) {
    auto doc = mupdf::open_pdf(std::filesystem::path(TEST_DATA_DIR) / "layout_ligatures.pdf");
    const std::string text = document_text(doc);
    for (const char* name : {"Profil aluminiowy fi 40 z flanszą", "Filtr siatkowy do wody, kołnierzowy DN50",
                             "Offsetowy zawór różnicowy z wyświetlaczem i efektywnym sterowaniem przepływu"})
        EXPECT_NE(text.find(name), std::string::npos) << name;

    // The ligature "fi" of "Profil" in its row's block (the row number first):
    // both letters inside the block's box.
    const std::string all = text_in_rect(doc, 0, page_rect(doc, 0));
    EXPECT_NE(all.find("Profil aluminiowy fi 40"), std::string::npos) << all;
    EXPECT_NE(all.find("Offsetowy"), std::string::npos) << all;
    const auto blocks = text_blocks(doc, 0);
    const auto row =
        std::find_if(blocks.begin(), blocks.end(), [](const TextBlock& b) { return b.text.starts_with("1\nProfil"); });
    ASSERT_NE(row, blocks.end()) << "no block of the row";
    EXPECT_EQ(text_in_rect(doc, 0, row->rect), "1\nProfil aluminiowy fi 40 \nz flanszą");
    Rect left_edge = row->rect;
    left_edge.x1 = row->rect.x0 + 1;  // the first character only
    EXPECT_EQ(text_in_rect(doc, 0, left_edge), "1");
}

TEST_F(PdfText, DocumentTextJoinsPagesWithOneSpace) {
    PdfMaker pdf;
    pdf.page(text_op(72, 700, 10, "Faktura") + text_op(72, 686, 10, "VAT\xA0") + text_op(72, 672, 10, "FS"));
    pdf.page("");
    pdf.page(text_op(72, 700, 10, "12/2024"));
    pdf.page("");
    auto doc = open(pdf);
    EXPECT_EQ(document_text(doc), "Faktura VAT FS 12/2024");
    EXPECT_EQ(page_text(doc, 1), "");
    EXPECT_EQ(sorted_page_text(doc, 1), "");
    EXPECT_TRUE(text_blocks(doc, 1).empty());
}

TEST_F(PdfText, RotatedPagesReadAsUnrotated) {
    const std::string content = text_op(72, 700, 10, "Top left") + text_op(400, 100, 14, "Bottom right");
    auto reference = one_page(content, 500, 720, 0);
    const auto ref_blocks = text_blocks(reference, 0);
    ASSERT_EQ(ref_blocks.size(), 2u);
    for (int rotate : {90, 180, 270}) {
        SCOPED_TRACE(rotate);
        auto doc = one_page(content, 500, 720, rotate);
        Rect page = page_rect(doc, 0);
        EXPECT_EQ(page.x1, 500);
        EXPECT_EQ(page.y1, 720);
        EXPECT_EQ(page_text(doc, 0), page_text(reference, 0));
        EXPECT_EQ(sorted_page_text(doc, 0), sorted_page_text(reference, 0));
        auto blocks = text_blocks(doc, 0);
        ASSERT_EQ(blocks.size(), ref_blocks.size());
        for (size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(blocks[i].text, ref_blocks[i].text);
            EXPECT_NEAR(blocks[i].rect.x0, ref_blocks[i].rect.x0, 1e-3);
            EXPECT_NEAR(blocks[i].rect.y0, ref_blocks[i].rect.y0, 1e-3);
            EXPECT_NEAR(blocks[i].rect.x1, ref_blocks[i].rect.x1, 1e-3);
            EXPECT_NEAR(blocks[i].rect.y1, ref_blocks[i].rect.y1, 1e-3);
        }
        Rect bottom_right = ref_blocks[1].rect;
        EXPECT_EQ(text_in_rect(doc, 0, bottom_right), "Bottom right");
    }
}

TEST_F(PdfText, PageRectangleIsTheCropBoxFromOrigin) {
    auto doc = one_page("", 612, 792);
    Rect r = page_rect(doc, 0);
    EXPECT_EQ(r.x0, 0);
    EXPECT_EQ(r.y0, 0);
    EXPECT_EQ(r.x1, 612);
    EXPECT_EQ(r.y1, 792);
}

TEST_F(PdfText, TextInRectangleTakesOnlyOverlappingCharacters) {
    auto doc = one_page(text_op(100, 700, 10, "Wide") + text_op(100, 686, 10, "Next"));
    auto blocks = text_blocks(doc, 0);
    ASSERT_EQ(blocks.size(), 1u);
    const Rect all = blocks[0].rect;
    const float w = testing::helvetica_width("W", 10);
    const float top = 842 - 700 - kHelvAscent * 10;
    struct Case {
        Rect rect;
        std::string expected;
    } cases[] = {
        {all, "Wide\nNext"},
        {Rect{all.x0 - 20, all.y0, all.x0, all.y1}, ""},            // touches the left edge
        {Rect{all.x0 - 20, all.y0, all.x0 + 0.5f, all.y1}, "W\nN"},  // overlaps it
        {Rect{all.x0, top - 10, all.x1, top}, ""},                  // touches the top edge
        {Rect{100 + w, 0, 100 + w + 0.1f, top + 1}, "i"},           // starts where W ends
        {Rect{300, 300, 400, 400}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(text_in_rect(doc, 0, c.rect), c.expected);
    }
}

TEST_F(PdfText, BlockNumbersCountBlocksLeftOut) {
    // The 'j' stands right of the page; only its ink (negative left bearing)
    // reaches into the page, so MuPDF keeps it but its box does not overlap.
    auto doc = one_page(text_op(595, 700, 100, "j") + text_op(72, 100, 10, "Kept"));
    auto blocks = text_blocks(doc, 0);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].text, "Kept\n");
    EXPECT_EQ(blocks[0].number, 1);
    EXPECT_EQ(page_text(doc, 0), "Kept\n");
}

// Two words on one baseline: "sky" 15 points wide at x 100 and "cz" 10 points wide
// after a gap. "cz" is drawn first, so MuPDF gives each word a line of its own
// (the pen moves backwards) and inserts no space of its own.
struct SpacingCase {
    float gap;
    std::string expected;
};
void PrintTo(const SpacingCase& c, std::ostream* os) { *os << "gap " << c.gap; }

class SortedSpacing : public PdfText, public ::testing::WithParamInterface<SpacingCase> {};

TEST_P(SortedSpacing, SpacesFollowTheGap) {
    ASSERT_FLOAT_EQ(testing::helvetica_width("sky", 10), 15);
    ASSERT_FLOAT_EQ(testing::helvetica_width("cz", 10), 10);
    auto doc = one_page(text_op(115 + GetParam().gap, 700, 10, "cz") + text_op(100, 700, 10, "sky"));
    ASSERT_EQ(page_text(doc, 0), "cz\nsky\n");
    EXPECT_EQ(sorted_page_text(doc, 0), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Gaps, SortedSpacing,
                         ::testing::Values(SpacingCase{0, "skycz"},           // touching: no space
                                           SpacingCase{-3, "skycz"},          // overlapping
                                           SpacingCase{1, "sky cz"},          // any gap: at least one
                                           SpacingCase{12.5f, "sky  cz"},     // 2.5 -> 2
                                           SpacingCase{17.5f, "sky    cz"},   // 3.5 -> 4
                                           SpacingCase{20, "sky    cz"}));

// Two lines of "sky" at size 10 (box height 13.74); the second starts d points
// below the first, d = ratio x height.
struct BreakCase {
    float ratio;
    std::string expected;
};
void PrintTo(const BreakCase& c, std::ostream* os) { *os << "ratio " << c.ratio; }

class SortedBreaks : public PdfText, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(SortedBreaks, LineBreaksFollowTheDistance) {
    const float h = (kHelvAscent - kHelvDescent) * 10;
    const float baseline_step = h + GetParam().ratio * h;
    auto doc = one_page(text_op(100, 700 - baseline_step, 10, "low") + text_op(100, 700, 10, "top"));
    EXPECT_EQ(sorted_page_text(doc, 0), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Distances, SortedBreaks,
                         ::testing::Values(BreakCase{0.02f, "top\nlow"}, BreakCase{1, "top\n\nlow"},
                                           BreakCase{2.6f, "top\n\n\n\nlow"}, BreakCase{9, "top\n\n\n\n\n\nlow"},
                                           BreakCase{-0.64f, "toplow"}));

TEST_F(PdfText, SortedPageTextOrdersWordsByPosition) {
    // Drawn right to left and bottom to top; the first word of a line is
    // indented by its distance from the leftmost word of the page.
    auto doc = one_page(text_op(100, 600, 10, "Third") + text_op(150, 700, 10, "World") +
                        text_op(100, 700, 10, "Hello") + text_op(150, 650, 10, "Indented"));
    const float g_world = 150 - 100 - testing::helvetica_width("Hello", 10);
    const int n_world = int(std::nearbyint(g_world / testing::helvetica_width("World", 10) * 5));
    const int n_indent = int(std::nearbyint(50 / testing::helvetica_width("Indented", 10) * 8));
    const float h = (kHelvAscent - kHelvDescent) * 10;
    const int breaks = int(std::nearbyint((50 - h) / h)) + 1;
    const std::string expected = "Hello" + std::string(n_world, ' ') + "World" + std::string(breaks, '\n') +
                                 std::string(n_indent, ' ') + "Indented" + std::string(breaks, '\n') + "Third";
    EXPECT_EQ(sorted_page_text(doc, 0), expected);
}

}  // namespace
}  // namespace ridara
