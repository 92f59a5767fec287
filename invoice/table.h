#pragma once
// The goods table of a printout read as a person reads it: pieces of printed
// lines up to a wide gap (cells), their words, the columns that a header row
// names, and the row of each printed product name.
#include "invoice/printed.h"
#include "invoice/printout.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ridara {

enum class Column { other, ordinal, name, quantity, unit, price, discount, net, rate, vat, gross };

// The kind of column a header cell's text names ("Lp.", "Ilość", "Cena netto",
// "Wartość netto", "VAT %", "Kwota VAT", ...), in any letter case.
Column column_kind(std::string_view header);

// A piece of one printed line up to a wide gap: a table cell, or part of one.
struct Cell {
    int page = 0;
    Rect box;
    std::u32string text;
    std::vector<const LayoutChar*> chars;  // one per character of text
    bool summary = false;  // begins a table's summary line ("Razem", ...)
};

// A word of a cell, with its box.
struct Word {
    int page = 0;
    size_t cell = 0;
    Rect box;
    PrintedToken token;
    std::u32string text;
};

// The columns of one page's table, by the header cells' horizontal extents.
class Columns {
public:
    Columns() = default;
    void add(Column kind, float x0, float x1);
    // Usable when quantity, net unit price and net value each have a column.
    bool usable() const;
    bool has(Column kind) const;
    // The column of a word centred at x: the header cell nearest to it, parted
    // from its neighbours halfway between them.
    Column at(float x) const;
    bool empty() const { return cells_.empty(); }

private:
    struct HeaderCell {
        Column kind;
        float x0, x1;
    };
    std::vector<HeaderCell> cells_;  // by left edge
};

// Where a product name is printed: its characters on the page it starts on.
struct Anchor {
    int page = 0;
    float top = 0, left = 0, height = 0;
    std::set<const LayoutChar*> chars;
    std::vector<size_t> lines;  // the export lines whose name this is
};

// A piece of a row on one page: the words whose middle lies in [top, bottom)
// and whose left edge lies in [from, to).
struct Band {
    int page = 0;
    float top = 0, bottom = 0;
    float from = 0, to = 0;
};

class Table {
public:
    explicit Table(Printout& printout);

    // Adds the places where `name`, the name of export line `line`, stands in
    // the document text.
    void add_name(const std::string& name, size_t line);
    // Orders the rows: names inside longer names are dropped, the same place
    // named twice is one row; then each row reaches down to the next name, the
    // table's end ("Razem", "Podsumowanie", ...) or the page's end, continuing
    // onto the next page.
    const std::vector<Anchor>& rows();

    std::vector<Band> bands(size_t row);
    // The words of a row's bands, its name's own characters left out.
    std::vector<const Word*> words(size_t row);
    // The columns that apply to a row: its page's header, or the last one before.
    const Columns* columns(size_t row);

    const Cell& cell(const Word& w) const { return pages_.at(size_t(w.page)).cells[w.cell]; }
    // The cells of a page, read as it is shown.
    const std::vector<Cell>& cells(int page) { return read(page).cells; }

private:
    struct Page {
        bool read = false, words_read = false;
        std::vector<Cell> cells;
        std::vector<Word> words;
        std::vector<signed char> labels;  // per cell: -1 not yet known, else whether it names a column
        bool header_read = false;
        Columns columns;     // its own header, when it has a usable one
        float header_bottom = 0;
    };
    Page& read(int page);
    const std::vector<Word>& page_words(int page);
    bool label(Page& page, const Cell& cell);
    float table_end(int page, float below, const Anchor* skip);
    void find_header(int page, float table_top);
    Anchor anchor(const std::vector<Printout::Placed>& name) const;

    Printout& printout_;
    std::vector<Page> pages_;
    std::vector<Anchor> anchors_;
    bool ordered_ = false;
};

}  // namespace ridara
