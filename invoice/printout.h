#pragma once
// The printout as the line checks read it: the layout of each page as it is
// shown, read at most once per invoice, the document text with the place of
// every character, and a text block's name column.
#include "core/mupdf.h"
#include "invoice/pdftext.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ridara {

class Printout {
public:
    // `first_page` is the layout of page 0, when it has been read already.
    Printout(const mupdf::Document& doc, PageLayout first_page);
    explicit Printout(const mupdf::Document& doc);

    int pages() const { return int(layouts_.size()); }
    // The layout of a page as it is shown (see turn_upright).
    const PageLayout& page(int number);

    // The document text (`norm` of all page texts joined by one space), built
    // from these layouts, with the page and character of each of its characters.
    struct Placed {
        int page = -1;                       // -1: a space or line break put in between
        const LayoutChar* ch = nullptr;
    };
    const std::string& text();
    // The characters behind the bytes [begin, end) of text().
    std::vector<Placed> places(size_t begin, size_t end);

private:
    void place();

    const mupdf::Document& doc_;
    std::vector<std::unique_ptr<PageLayout>> layouts_;
    std::vector<bool> upright_;
    bool placed_ = false;
    std::string text_;
    std::vector<size_t> starts_;   // byte offset in text_ of each character
    std::vector<Placed> chars_;
};

// Turns the layout of a page whose text runs mostly down or up so that it reads
// left to right, with the page's rectangle turned alongside; upright pages stay.
void turn_upright(PageLayout& layout);

// The part of a text block that lies in the column of the first character of
// its line `first_line`: from that line on, the lines that begin at that
// character's left edge, one below the other without a gap, each up to the
// first wide gap (the start of the next column). `norm` applied.
std::string column_text(const PageLayout& page, const LayoutBlock& block, size_t first_line = 0);

}  // namespace ridara
