#include "invoice/figures.h"

#include "core/dates.h"
#include "core/decimal.h"
#include "core/failure.h"
#include "core/pattern.h"
#include "core/text.h"
#include "invoice/printed.h"
#include "invoice/table.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

namespace ridara {
namespace {

constexpr std::string_view kRowFigures = "Niezgodna ilość, cena lub wartość netto na PDF dla ";
constexpr std::string_view kRowRate = "Niezgodna stawka VAT na PDF dla ";

// The labels a printout pairs its due date with, in any letter case: the label,
// an optional colon, a space or none, and the date.
constexpr std::string_view kDueLabels = "(?:Termin płatności|Termin zapłaty):? ?(\\d{2}-\\d{2}-\\d{4})";
// A cell that begins with the label: the label alone, its date beside or below
// it, or the label and its date.
constexpr std::string_view kDueLabelCell = "^(?:Termin płatności|Termin zapłaty):? ?(?:(\\d{2}-\\d{2}-\\d{4})|$)";
// Lines of a wrapped label stand at most this part of their height apart.
constexpr float kStackGap = 0.7f;

// What a line's row must show.
struct Figures {
    Decimal quantity, price, net, rate, gross;
    Decimal ordinal;  // the line's place in the export, from 1
    Decimal number;   // its line number, when it is a whole number
};

Figures figures_of(const FsLine& line, size_t place) {
    Figures f{line.quantity(),   line.net_unit_price(), line.net_value(), line.vat_rate(),
              line.gross_value(), Decimal((long long)place + 1), Decimal(-1)};
    const std::string_view number = line.number();
    if (!number.empty() && number.size() < 10 && std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        f.number = Decimal::parse(number);
    return f;
}

bool is_number(const Word* w) { return w->token.number && !w->token.percent; }

// A unit price printed with fewer decimals (two at least) proves the export's
// price when it is that price rounded half up.
bool price_matches(const Word* w, const Decimal& price) {
    if (!is_number(w)) return false;
    if (w->token.value == price) return true;
    return w->token.decimals >= 2 && price.rounded(w->token.decimals, Decimal::Rounding::HalfAwayFromZero) == w->token.value;
}

// A rate as printed: the number (with its percent sign, or bare where the
// column says it is the rate), or a reverse-charge mark for AE.
bool rate_matches(const Word* w, const Decimal& rate, bool bare) {
    if (rate.negative()) return reverse_charge_mark(w->text);
    return w->token.number && (w->token.percent || bare) && w->token.value == rate;
}

// The row read by its columns: every figure in its own column.
bool column_figures(const std::vector<const Word*>& words, const Columns& columns, const Figures& f) {
    bool quantity = false, price = false, net = false;
    for (const Word* w : words) {
        const Column kind = columns.at((w->box.x0 + w->box.x1) / 2);
        quantity = quantity || (kind == Column::quantity && is_number(w) && w->token.value == f.quantity);
        price = price || (kind == Column::price && price_matches(w, f.price));
        net = net || (kind == Column::net && is_number(w) && w->token.value == f.net);
    }
    return quantity && price && net;
}

bool column_rate(const std::vector<const Word*>& words, const Columns& columns, const Figures& f) {
    const bool rate_column = columns.has(Column::rate);
    for (const Word* w : words) {
        const Column kind = columns.at((w->box.x0 + w->box.x1) / 2);
        if (rate_column ? kind == Column::rate && rate_matches(w, f.rate, true)
                        : kind != Column::name && rate_matches(w, f.rate, false))
            return true;
    }
    return false;
}

// Without a header: the words of the row that may hold figures, that is all
// but the description lines under the name (printed at its left edge), the row's
// ordinal number (the first word of the name's line, left of the name, that
// numbers the row or the line) and the gross value printed last after the rate.
std::vector<const Word*> figure_words(Table& table, const Anchor& row, const std::vector<const Word*>& words,
                                      const Figures& f) {
    std::vector<const Word*> out;
    const Word* first = nullptr;
    for (const Word* w : words) {
        const Cell& cell = table.cell(*w);
        const bool below_name = cell.box.y0 > row.top + 0.5f * row.height;
        if (below_name && std::fabs(cell.box.x0 - row.left) <= 0.5f * row.height) continue;
        const bool on_name_line = w->box.y0 < row.top + row.height && w->box.y1 > row.top;
        if (on_name_line && (!first || w->box.x0 < first->box.x0)) first = w;
        out.push_back(w);
    }
    if (first && is_number(first) && first->token.decimals == 0 && first->box.x1 <= row.left &&
        (first->token.value == f.ordinal || first->token.value == f.number))
        std::erase(out, first);
    const Word* last = nullptr;
    for (const Word* w : out)
        if (w->token.number && (!last || w->box.x0 > last->box.x0)) last = w;
    if (last && is_number(last) && last->token.value == f.gross &&
        std::any_of(out.begin(), out.end(), [&](const Word* w) { return w->box.x1 <= last->box.x0 && rate_matches(w, f.rate, false); }))
        std::erase(out, last);
    return out;
}

// Quantity, net unit price and net value, each printed as a word of its own.
bool free_figures(const std::vector<const Word*>& words, const Figures& f) {
    for (const Word* q : words) {
        if (!is_number(q) || q->token.value != f.quantity) continue;
        for (const Word* p : words) {
            if (p == q || !price_matches(p, f.price)) continue;
            for (const Word* n : words)
                if (n != q && n != p && is_number(n) && n->token.value == f.net) return true;
        }
    }
    return false;
}

bool free_rate(const std::vector<const Word*>& words, const Figures& f) {
    return std::any_of(words.begin(), words.end(), [&](const Word* w) { return rate_matches(w, f.rate, false); });
}

enum class Shown { nothing, figures, all };

Shown shown_in_row(Table& table, size_t row, const Figures& f) {
    const std::vector<const Word*> words = table.words(row);
    if (const Columns* columns = table.columns(row)) {
        if (!column_figures(words, *columns, f)) return Shown::nothing;
        return column_rate(words, *columns, f) ? Shown::all : Shown::figures;
    }
    const std::vector<const Word*> candidates = figure_words(table, table.rows()[row], words, f);
    if (!free_figures(candidates, f)) return Shown::nothing;
    return free_rate(candidates, f) ? Shown::all : Shown::figures;
}

}  // namespace

// Every line's quantity, net unit price, net value and rate must be printed in
// a row of its own: the row of one of the places where its product's name
// stands, taken in the order of the lines.
void check_figures(const GoodsTable& goods, const std::vector<Record>& lines, const std::vector<std::string>& full_names,
                   Printout& printout) {
    Table table(printout);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string code(FsLine(lines[i]).product_code());
        table.add_name(full_names.at(i), i);
        // The name as exported, where the full one is not printed in one piece.
        if (goods.at(code) != full_names[i]) table.add_name(goods.at(code), i);
    }
    const std::vector<Anchor>& rows = table.rows();
    std::vector<bool> used(rows.size(), false);
    for (size_t i = 0; i < lines.size(); ++i) {
        const FsLine line(lines[i]);
        const Figures f = figures_of(line, i);
        Shown best = Shown::nothing;
        for (size_t r = 0; r < rows.size() && best != Shown::all; ++r) {
            if (used[r] || std::find(rows[r].lines.begin(), rows[r].lines.end(), i) == rows[r].lines.end()) continue;
            const Shown shown = shown_in_row(table, r, f);
            if (shown == Shown::all) used[r] = true;
            best = std::max(best, shown);
        }
        const std::string code(line.product_code());
        require(best != Shown::nothing, std::string(kRowFigures) + code);
        require(best == Shown::all, std::string(kRowRate) + code);
    }
}

namespace {

float middle(const Rect& r) { return (r.y0 + r.y1) / 2; }
bool across(const Rect& a, const Rect& b) { return std::min(a.x1, b.x1) > std::max(a.x0, b.x0); }
bool part_of(const std::vector<const Cell*>& parts, const Cell& c) {
    return std::find(parts.begin(), parts.end(), &c) != parts.end();
}

// The nearest cell under `box` that overlaps it across, its top from `from` to
// `to` line heights `h` below the box's bottom; `parts` (the label's own) aside.
const Cell* cell_below(const std::vector<Cell>& cells, const Rect& box, float h, float from, float to,
                       const std::vector<const Cell*>& parts) {
    const Cell* below = nullptr;
    for (const Cell& c : cells) {
        if (part_of(parts, c) || !across(box, c.box) || c.box.y0 < box.y1 + from * h || c.box.y0 > box.y1 + to * h)
            continue;
        if (!below || c.box.y0 < below->box.y0) below = &c;
    }
    return below;
}

// The nearest cell right of `box` whose middle lies within the box's lines.
const Cell* cell_beside(const std::vector<Cell>& cells, const Rect& box, float h, const std::vector<const Cell*>& parts) {
    const Cell* beside = nullptr;
    for (const Cell& c : cells) {
        if (part_of(parts, c) || c.box.x0 < box.x1 - 0.1f * h || middle(c.box) < box.y0 || middle(c.box) > box.y1) continue;
        if (!beside || c.box.x0 < beside->box.x0) beside = &c;
    }
    return beside;
}

// A due-date label as cells print it: one cell, or "Termin" with the rest of
// the label on the line below, as a narrow cell wraps it.
struct DueLabel {
    Rect box;
    std::vector<const Cell*> parts;
    std::string text;  // `norm` applied, its lines joined by a space
};

DueLabel due_label(const std::vector<Cell>& cells, const Cell& first, float h) {
    DueLabel label{first.box, {&first}, norm(encode_utf8(first.text))};
    if (casefold(label.text) != "termin") return label;
    if (const Cell* rest = cell_below(cells, first.box, h, -0.5f, kStackGap, label.parts)) {
        label.parts.push_back(rest);
        label.box = Rect{std::min(first.box.x0, rest->box.x0), first.box.y0, std::max(first.box.x1, rest->box.x1),
                         std::max(first.box.y1, rest->box.y1)};
        label.text += " " + norm(encode_utf8(rest->text));
    }
    return label;
}

// The dates that the cells of a page pair with a due-date label: in the
// label's own cell after it, or, for a label alone, in the cell beside it and
// in the cell below it (a header cell's).
void dates_of_labels(const std::vector<Cell>& cells, std::set<std::string>& dates) {
    static const Pattern label_cell{std::string(kDueLabelCell), true};
    static const Pattern date{"^(\\d{2}-\\d{2}-\\d{4})"};
    for (const Cell& l : cells) {
        if (l.text.empty() || (l.text[0] != U'T' && l.text[0] != U't')) continue;
        const float h = l.box.y1 - l.box.y0;
        const DueLabel label = due_label(cells, l, h);
        const auto m = label_cell.search(label.text);
        if (!m) continue;
        if (m->groups.at(1).first != std::string::npos) {
            dates.insert(m->group(label.text, 1));
            continue;
        }
        const Cell* beside = cell_beside(cells, label.box, h, label.parts);
        for (const Cell* c : {beside, cell_below(cells, label.box, h, -0.2f, 3, label.parts)}) {
            if (!c) continue;
            const std::string text = norm(encode_utf8(c->text));
            if (auto d = date.search(text)) dates.insert(d->group(text, 1));
        }
    }
}

void labelled_in_cells(Printout& printout, std::set<std::string>& dates) {
    static const Pattern anywhere{"\\bTermin\\b", true};
    if (!anywhere.search(printout.text())) return;
    Table table(printout);
    for (int page = 0; page < printout.pages(); ++page) dates_of_labels(table.cells(page), dates);
}

}  // namespace

// The due date, where the printout pairs it with its label, must be the export's.
void check_due_label(std::string_view search, const Date& due, Printout& printout) {
    static const Pattern labelled{std::string(kDueLabels), true};
    std::set<std::string> dates;
    for (const auto& m : labelled.find_all(search)) dates.insert(m.group(search, 1));
    labelled_in_cells(printout, dates);
    if (dates.empty()) return;  // no label: the date printed anywhere was enough
    require(dates == std::set<std::string>{dd_mm_yyyy(due)}, kDueDateMismatch);
}

}  // namespace ridara
