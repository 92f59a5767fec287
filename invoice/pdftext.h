#pragma once
// Text from PDF pages through MuPDF's structured text: the four page operations
// and the document text. Page coordinates are those of the unrotated page, in
// points, origin at the top left of the crop box, y downwards.
#include "core/mupdf.h"

#include <string>
#include <vector>

namespace ridara {

struct Rect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Two rectangles overlap when their intersection has positive width and height.
bool overlaps(const Rect& a, const Rect& b);

struct TextBlock {
    Rect rect;
    std::string text;
    int number = 0;  // position among all blocks of the page, from 0
    int type = 0;    // 0: text
};

// The structured text of one page in layout mode (ligatures and whitespace kept,
// clipped characters dropped), copied out of MuPDF with every character's box,
// so that one reading serves every operation below. Characters outside the page
// rectangle are still here; each operation leaves them out.
struct LayoutChar {
    int c = 0;  // a Unicode code point, or a CID for a glyph without a mapping
    Rect box;
};
struct LayoutLine {
    std::vector<LayoutChar> chars;
    float dir_x = 1, dir_y = 0;  // its writing direction, a unit vector
};
struct LayoutBlock {
    int number = 0;  // position among all blocks of the page, from 0
    std::vector<LayoutLine> lines;
};
struct PageLayout {
    Rect page;  // the page rectangle
    std::vector<LayoutBlock> blocks;
};
PageLayout page_layout(const mupdf::Document& doc, int page);

std::string page_text(const PageLayout& layout);
std::string sorted_page_text(const PageLayout& layout);
std::vector<TextBlock> text_blocks(const PageLayout& layout);

std::string page_text(const mupdf::Document& doc, int page);
std::string sorted_page_text(const mupdf::Document& doc, int page);
std::vector<TextBlock> text_blocks(const mupdf::Document& doc, int page);
std::string text_in_rect(const mupdf::Document& doc, int page, const Rect& rect);
// The page rectangle: (0, 0) to the crop box's width and height.
Rect page_rect(const mupdf::Document& doc, int page);

// `norm` of all page texts joined by one space.
std::string document_text(const mupdf::Document& doc);

}  // namespace ridara
