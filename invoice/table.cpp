/*
 * Finds the rows of a printed goods table from the places where item names stand, and gathers the
 * words and column headings that go with each row. Page lines are first split into cells, and
 * cells into words, once per page and only when asked for. Names are added first; they are then
 * merged and sorted into rows, and a row's number holds only until another name is added. Each row
 * owns one or more horizontal bands, which may run on to the next page, and its words are those
 * inside the bands that are not part of the name. Headings are looked for above the first row of a
 * page and, failing that, on earlier pages.
 */
#include "invoice/table.h"

#include "core/text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ridara {
namespace {

// A gap (or a space) wider than this part of the character height parts two cells.
constexpr float kCellGap = 0.8f;
// A row begins this part of its name's height above the name.
constexpr float kRowMargin = 0.25f;
// The header row is looked for within this many name heights above the first row,
constexpr float kHeaderReach = 8;
// and reaches this many of its own heights above its lowest label.
constexpr float kHeaderHeight = 2.5f;
// No header cell's line is longer ("Cena jednostkowa netto po rabacie").
constexpr size_t kLongestLabel = 40;
// Lines of one header cell stand at most this part of their height apart.
constexpr float kStackGap = 0.7f;

// A flat or inverted box counts as 0.001 high, so the limits scaled by a height stay positive.
float height(const Rect& r) { return std::max(r.y1 - r.y0, 0.001f); }
float middle_y(const Rect& r) { return (r.y0 + r.y1) / 2; }
Rect unite(const Rect& a, const Rect& b) {
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}
// Surrogates and values outside Unicode have no valid UTF-8 form, so they become U+FFFD before the
// text is encoded.
char32_t code_point(int c) {
    return c >= 0 && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF) ? char32_t(c) : U'\uFFFD';
}
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The cells of one printed line: split where a wide space or a wide gap stands.
void line_cells(int page, const PageLayout& layout, const LayoutLine& line, std::vector<Cell>& out) {
    Cell cell;
    cell.page = page;
    const LayoutChar* prev = nullptr;
    // An empty cell is dropped, so two splits in a row add nothing and every stored cell has at
    // least one character; table_end() relies on that when it takes chars.front(). The page is set
    // again because the reset clears it.
    auto flush = [&] {
        if (std::any_of(cell.text.begin(), cell.text.end(), [](char32_t c) { return !is_space(c); }))
            out.push_back(std::move(cell));
        cell = Cell{};
        cell.page = page;
    };
    for (const LayoutChar& ch : line.chars) {
        if (!overlaps(ch.box, layout.page)) continue;
        const char32_t c = code_point(ch.c);
        const float h = height(ch.box);
        // For a character 10 high the limit is 8: a space 3 wide stays inside the cell, one 9 wide
        // splits it.
        const bool wide_space = is_space(c) && ch.box.x1 - ch.box.x0 > kCellGap * h;
        if (wide_space || (prev && ch.box.x0 - prev->box.x1 > kCellGap * h)) flush();
        // Set for a wide space too, so the next gap is measured from that space's right edge and
        // not from the letter before it.
        prev = &ch;
        if (wide_space) continue;
        if (is_space(c) && cell.text.empty()) continue;
        cell.box = cell.text.empty() ? ch.box : unite(cell.box, ch.box);
        // Text and chars grow together, so text[i] was printed by chars[i]; token positions are
        // used as indexes into both. The pointers lead into the page layout, which must outlive
        // the cell.
        cell.text += c;
        cell.chars.push_back(&ch);
    }
    flush();
}

bool has_digit(std::u32string_view text) {
    return std::any_of(text.begin(), text.end(), [](char32_t c) { return c >= U'0' && c <= U'9'; });
}

// Words that end a goods table: its summary line.
bool summary_word(std::u32string_view word) {
    // A cheap test on the first letter spares most cells the conversion and lowering below. A new
    // summary word needs its first letter here in both cases.
    if (word.empty() || std::u32string_view(U"RrPpOoSsŁł").find(word[0]) == std::u32string_view::npos) return false;
    std::string w = lower(encode_utf8(word));
    if (w.ends_with(":")) w.pop_back();
    return w == "razem" || w == "podsumowanie" || w == "ogółem" || w == "suma" || w == "łącznie";
}

}  // namespace

// The order of the tests decides headings that match several: "Cena jednostkowa netto" is a price
// before "jedn" or "netto" is tried, and "Wartość brutto" is gross before "wart" can make it net.
// "Cena brutto" yields other, so it cannot pass for the price column.
Column column_kind(std::string_view header) {
    const std::string t = lower(norm(header));
    const bool vat = contains(t, "vat");
    if (t.starts_with("lp") || t.starts_with("l.p") || t == "nr" || t == "poz." || t == "poz") return Column::ordinal;
    if (contains(t, "nazwa") || contains(t, "towar") || contains(t, "usług") || contains(t, "uslug") ||
        contains(t, "opis"))
        return Column::name;
    if (contains(t, "ilo")) return Column::quantity;
    if (contains(t, "cena")) return contains(t, "brutto") ? Column::other : Column::price;
    if (contains(t, "rabat") || contains(t, "upust")) return Column::discount;
    if (contains(t, "j.m") || t == "jm" || t == "jm." || contains(t, "jedn")) return Column::unit;
    if (contains(t, "brutto")) return Column::gross;
    if (contains(t, "kwota") || contains(t, "podat") || (vat && contains(t, "wart"))) return Column::vat;
    if (contains(t, "stawka") || contains(t, "%") || t == "vat" || t == "st. vat") return Column::rate;
    if (contains(t, "netto") || contains(t, "wart")) return Column::net;
    return Column::other;
}

// Cells stay sorted by left edge, whatever order they are added in, because at() compares
// neighbours only.
void Columns::add(Column kind, float x0, float x1) {
    auto at = std::find_if(cells_.begin(), cells_.end(), [&](const HeaderCell& c) { return c.x0 > x0; });
    cells_.insert(at, HeaderCell{kind, x0, x1});
}

bool Columns::has(Column kind) const {
    return std::any_of(cells_.begin(), cells_.end(), [&](const HeaderCell& c) { return c.kind == kind; });
}

bool Columns::usable() const { return has(Column::quantity) && has(Column::price) && has(Column::net); }

Column Columns::at(float x) const {
    for (size_t i = 0; i + 1 < cells_.size(); ++i) {
        const HeaderCell &a = cells_[i], &b = cells_[i + 1];
        // Headings at 10–40 and 60–90 part at 50, the middle of the gap. If they overlap, as 10–50
        // and 40–80 do, the border is the mean of their centres, 45. Anything left of the first
        // heading or right of the last belongs to that heading.
        const float bound = a.x1 <= b.x0 ? (a.x1 + b.x0) / 2 : (a.x0 + a.x1 + b.x0 + b.x1) / 4;
        if (x < bound) return a.kind;
    }
    return cells_.empty() ? Column::other : cells_.back().kind;
}

Table::Table(Printout& printout) : printout_(printout), pages_(size_t(printout.pages())) {}

Table::Page& Table::read(int page) {
    Page& p = pages_.at(size_t(page));
    if (p.read) return p;
    p.read = true;
    const PageLayout& layout = printout_.page(page);
    for (const LayoutBlock& block : layout.blocks)
        for (const LayoutLine& line : block.lines) line_cells(page, layout, line, p.cells);
    // -1 means not worked out yet; label() replaces it with 0 or 1.
    p.labels.assign(p.cells.size(), -1);
    for (Cell& cell : p.cells) {
        // Only the first word counts, so "Razem netto" is a summary cell; with no blank the whole
        // text is taken.
        const size_t end = cell.text.find_first_of(U" \u00A0\t");
        cell.summary = summary_word(std::u32string_view(cell.text).substr(0, end));
    }
    return p;
}

// Whether a cell names a column and holds no digit: worked out for the cells
// near a table's top only, once.
bool Table::label(Page& page, const Cell& cell) {
    // The index comes from the cell's address, so the cell must be the element of page.cells
    // itself, not a copy.
    signed char& known = page.labels[size_t(&cell - page.cells.data())];
    if (known < 0)
        known = cell.text.size() <= kLongestLabel && !has_digit(cell.text) &&
                column_kind(encode_utf8(cell.text)) != Column::other;
    return known > 0;
}

const std::vector<Word>& Table::page_words(int page) {
    Page& p = read(page);
    if (p.words_read) return p.words;
    p.words_read = true;
    for (size_t c = 0; c < p.cells.size(); ++c) {
        const Cell& cell = p.cells[c];
        for (const PrintedToken& t : printed_tokens(cell.text)) {
            // The box starts as that of the token's first character and grows over the rest. The
            // cell is kept by index, along with the token's range in it.
            Word w{page, c, cell.chars[t.begin]->box, t, cell.text.substr(t.begin, t.end - t.begin)};
            for (size_t i = t.begin; i < t.end; ++i) w.box = unite(w.box, cell.chars[i]->box);
            p.words.push_back(std::move(w));
        }
    }
    return p.words;
}

// Characters with no printed place are skipped, and a name that runs over a page break is anchored
// by its part on the first page. If nothing was printed, page stays -1 and add_name() drops the
// anchor.
Anchor Table::anchor(const std::vector<Printout::Placed>& name) const {
    Anchor a;
    a.page = -1;
    for (const auto& p : name) {
        if (!p.ch) continue;
        if (a.page < 0) {
            a.page = p.page;
            a.left = p.ch->box.x0;
            a.top = p.ch->box.y0;
        }
        if (p.page != a.page) continue;
        a.top = std::min(a.top, p.ch->box.y0);
        // The height of the tallest character, not of the whole name, so a wrapped name does not
        // widen the margins taken from it.
        a.height = std::max(a.height, height(p.ch->box));
        a.chars.insert(p.ch);
    }
    return a;
}

void Table::add_name(const std::string& name, size_t line) {
    ordered_ = false;
    const std::string& text = printout_.text();
    if (name.empty()) return;
    // Stepping by one also finds overlapping matches; rows() sorts out those that lie inside a
    // longer name.
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        Anchor a = anchor(printout_.places(at, at + name.size()));
        if (a.page < 0) continue;
        a.lines.push_back(line);
        anchors_.push_back(std::move(a));
    }
}

const std::vector<Anchor>& Table::rows() {
    if (ordered_) return anchors_;
    ordered_ = true;
    auto within = [](const Anchor& inner, const Anchor& outer) {
        return std::all_of(inner.chars.begin(), inner.chars.end(), [&](auto* c) { return outer.chars.contains(c); });
    };
    std::vector<Anchor> kept;
    for (size_t i = 0; i < anchors_.size(); ++i) {
        // A name found inside a longer one is no row of its own: "Śruba M8" goes where "Śruba M8
        // ocynk" is printed. Only a strictly larger set wins, since equal sets would otherwise
        // remove each other.
        bool inside = false;
        for (size_t j = 0; j < anchors_.size() && !inside; ++j)
            inside = j != i && anchors_[j].chars.size() > anchors_[i].chars.size() && within(anchors_[i], anchors_[j]);
        if (inside) continue;
        auto same = std::find_if(kept.begin(), kept.end(), [&](const Anchor& k) { return k.chars == anchors_[i].chars; });
        if (same == kept.end()) {
            kept.push_back(anchors_[i]);
        } else {
            // Two invoice lines with the same name find the same places, so each place becomes one
            // row that lists both lines.
            for (size_t l : anchors_[i].lines)
                if (std::find(same->lines.begin(), same->lines.end(), l) == same->lines.end()) same->lines.push_back(l);
        }
    }
    // bands() takes the entries before and after a row as its printed neighbours, which holds only
    // in this order.
    std::stable_sort(kept.begin(), kept.end(), [](const Anchor& a, const Anchor& b) {
        if (a.page != b.page) return a.page < b.page;
        if (a.top != b.top) return a.top < b.top;
        return a.left < b.left;
    });
    anchors_ = std::move(kept);
    return anchors_;
}

// Where the table ends on a page below `below`: the top of its summary line, or
// the page's end (+infinity). The name of `skip` is no summary line.
float Table::table_end(int page, float below, const Anchor* skip) {
    float end = std::numeric_limits<float>::infinity();
    const Page& p = read(page);
    for (const Cell& cell : p.cells) {
        // Skipping cells at or below the end found so far leaves the topmost summary cell,
        // whatever order the cells come in.
        if (cell.box.y0 <= below || cell.box.y0 >= end) continue;
        if (skip && skip->chars.contains(cell.chars.front())) continue;
        if (cell.summary) end = cell.box.y0;
    }
    return end;
}

std::vector<Band> Table::bands(size_t row) {
    const auto& anchors = rows();
    const Anchor& a = anchors.at(row);
    const float inf = std::numeric_limits<float>::infinity();
    auto same_line = [&](size_t other) {
        return other < anchors.size() && anchors[other].page == a.page && std::fabs(anchors[other].top - a.top) < 0.5f * a.height;
    };
    // A name with its top at 100 and height 10 gets a first band from 97.5 to 112.5.
    const float top = a.top - kRowMargin * a.height;
    float line_bottom = a.top + (1 + kRowMargin) * a.height;
    // Names that share a printed line part it between them, left to right.
    const float from = row > 0 && same_line(row - 1) ? a.left : -inf;
    // The lines below a shared line go to the last name on it, so the others get just their part
    // of that line.
    if (same_line(row + 1)) return {Band{a.page, top, line_bottom, from, anchors[row + 1].left}};
    float end = table_end(a.page, a.top, &a);
    if (row + 1 < anchors.size() && anchors[row + 1].page == a.page)
        end = std::min(end, anchors[row + 1].top - kRowMargin * anchors[row + 1].height);
    line_bottom = std::min(line_bottom, end);
    std::vector<Band> out{Band{a.page, top, line_bottom, from, inf}};
    // What lies between the name's line and the next row or the summary is taken at full width.
    // With the next name at 140 and 10 high, this band runs from 112.5 to 137.5.
    if (end > line_bottom) out.push_back(Band{a.page, line_bottom, end, -inf, inf});
    // A next row or a summary line on this page makes the end finite, and then the row cannot
    // continue overleaf.
    if (!std::isinf(end) || a.page + 1 >= printout_.pages()) return out;
    // The table goes on at the top of the next page, below its header if it repeats one.
    const int next = a.page + 1;
    float bottom = table_end(next, -inf, nullptr);
    if (row + 1 < anchors.size() && anchors[row + 1].page == next)
        bottom = std::min(bottom, anchors[row + 1].top - kRowMargin * anchors[row + 1].height);
    if (std::isinf(bottom)) return out;  // a page without a row or a table's end: no table
    // Must run before header_bottom is read, so that a repeated header is not taken for words of
    // the row.
    find_header(next, bottom);
    out.push_back(Band{next, pages_[size_t(next)].header_bottom, bottom, -inf, inf});
    return out;
}

std::vector<const Word*> Table::words(size_t row) {
    const Anchor& a = rows().at(row);
    std::vector<const Word*> out;
    for (const Band& band : bands(row))
        for (const Word& w : page_words(band.page)) {
            // The middle of a word decides, and the lower edge is excluded, so a word on the
            // border of two touching bands falls into one of them only.
            const float m = middle_y(w.box);
            if (m < band.top || m >= band.bottom || w.box.x0 < band.from || w.box.x0 >= band.to) continue;
            const Cell& c = cell(w);
            // One shared character is enough to count a word as part of the name. The pointers
            // returned lead into the page's word list, which is filled once.
            bool own = false;
            for (size_t i = w.token.begin; i < w.token.end && !own; ++i) own = a.chars.contains(c.chars[i]);
            if (!own) out.push_back(&w);
        }
    return out;
}

namespace {

// The columns that header lines name; the lines of one cell stand one above
// the other and are read together ("Wartość" over "netto").
Columns header_columns(std::vector<const Cell*> head, float& bottom) {
    // Going from top to bottom lets each line be compared with the bottom of the cell collected so
    // far.
    std::sort(head.begin(), head.end(), [](const Cell* a, const Cell* b) { return a->box.y0 < b->box.y0; });
    struct Merged {
        Rect box;
        std::string text;
    };
    std::vector<Merged> merged;
    for (const Cell* c : head) {
        auto into = std::find_if(merged.begin(), merged.end(), [&](const Merged& m) {
            const bool across = std::min(m.box.x1, c->box.x1) > std::max(m.box.x0, c->box.x0);
            // With "Wartość" ending at 50 and "netto", 10 high, starting at 53, the gap of 3 is
            // under the limit of 7 and they merge into one net heading. A slight overlap, down to
            // minus half a height, is accepted too.
            const float gap = c->box.y0 - m.box.y1;
            return across && gap > -0.5f * height(c->box) && gap < kStackGap * height(c->box);
        });
        if (into == merged.end()) {
            merged.push_back(Merged{c->box, encode_utf8(c->text)});
        } else {
            into->box = unite(into->box, c->box);
            into->text += " " + encode_utf8(c->text);
        }
    }
    Columns columns;
    for (const Merged& m : merged) {
        // Headings of kind other are added as well; without them their width would fall to the
        // neighbouring columns.
        columns.add(column_kind(m.text), m.box.x0, m.box.x1);
        bottom = std::max(bottom, m.box.y1);
    }
    return columns;
}

}  // namespace

// The header row above `table_top`: the lowest line that names a column, with
// the lines of its cells above and below it (a cell's text may wrap).
void Table::find_header(int page, float table_top) {
    Page& p = read(page);
    if (p.header_read) return;
    // Set before the search, so the first call decides for the page, even when it finds nothing;
    // later calls with another table_top change nothing.
    p.header_read = true;
    const Cell* lowest = nullptr;
    std::vector<const Cell*> labels;
    for (const Cell& c : p.cells) {
        if (c.box.y1 > table_top + 0.1f * height(c.box) || c.box.y0 < table_top - kHeaderReach * height(c.box)) continue;
        if (label(p, c) && (!lowest || c.box.y1 > lowest->box.y1)) lowest = &c;
    }
    if (!lowest) return;
    // For a table top at 200 and a lowest label at 180–190, the header band starts at 155.
    const float band_top = lowest->box.y0 - kHeaderHeight * height(lowest->box);
    for (const Cell& c : p.cells)
        if (c.box.y0 >= band_top && c.box.y1 <= table_top + 0.1f * height(c.box) && label(p, c)) labels.push_back(&c);
    std::vector<const Cell*> head;
    for (const Cell& c : p.cells) {
        if (c.box.y0 < band_top || c.box.y1 > table_top + 0.1f * height(c.box) || has_digit(c.text)) continue;
        // A cell that names no known column still counts if it shares some height with a label,
        // since it heads a column of its own. Other text in the band is left out.
        const bool beside_label = std::any_of(labels.begin(), labels.end(), [&](const Cell* l) {
            return std::min(l->box.y1, c.box.y1) > std::max(l->box.y0, c.box.y0);
        });
        if (label(p, c) || beside_label) head.push_back(&c);
    }
    float bottom = 0;
    Columns columns = header_columns(head, bottom);
    // Without quantity, price and net the page keeps its columns and header_bottom as they were,
    // and columns() goes on to an earlier page.
    if (!columns.usable()) return;
    p.columns = std::move(columns);
    p.header_bottom = bottom;
}

const Columns* Table::columns(size_t row) {
    const auto& anchors = rows();
    const int page = anchors.at(row).page;
    for (int q = page; q >= 0; --q) {
        // A page's header stands above its first row.
        auto first = std::find_if(anchors.begin(), anchors.end(), [&](const Anchor& a) { return a.page == q; });
        // The anchors are sorted, so the first one on the page is its topmost row. A page with no
        // row is not searched here, but may have columns already if bands() looked there.
        if (first != anchors.end()) find_header(q, first->top);
        if (pages_[size_t(q)].columns.usable()) return &pages_[size_t(q)].columns;
    }
    // Null tells the caller that neither the row's page nor an earlier one gave a usable header.
    return nullptr;
}

}  // namespace ridara
