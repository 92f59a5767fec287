#pragma once
// Structured text of one PDF page, read as if the page were unrotated, with
// the character boxes the text operations work with. Internal to pdftext.
#include "core/mupdf.h"
#include "invoice/pdftext.h"

namespace ridara::stext {

enum class Mode {
    // Ligatures and whitespace kept, characters outside the clipping area
    // (never larger than the page) dropped, unmapped glyphs as their CID.
    layout,
    // No option: ligatures expanded, whitespace as spaces, no clipping,
    // unmapped glyphs as U+FFFD.
    plain,
};

// The page rectangle and the matrix that runs the page unrotated.
struct Space {
    Rect rect;
    fz_matrix run_ctm;
};
Space page_space(const mupdf::Page& page);

// A page's structured text; every character's quad already holds its
// corrected character box (see box()).
class Text {
public:
    Text(const mupdf::Document& doc, int page, Mode mode);
    ~Text();
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;

    const fz_stext_page* get() const { return text_; }
    const Rect& page_rect() const { return rect_; }

private:
    fz_stext_page* text_ = nullptr;
    Rect rect_;
};

inline Rect box(const fz_stext_char* ch) {
    return {ch->quad.ul.x, ch->quad.ul.y, ch->quad.lr.x, ch->quad.lr.y};
}

}  // namespace ridara::stext
