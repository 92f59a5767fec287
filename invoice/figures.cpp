#include "invoice/figures.h"

#include "core/dates.h"
#include "core/decimal.h"
#include "core/failure.h"
#include "core/pattern.h"
#include "core/text.h"
#include "invoice/printed.h"

#include <array>
#include <set>
#include <string>

namespace ridara {
namespace {

constexpr std::string_view kRowFigures = "Niezgodna ilość, cena lub wartość netto na PDF dla ";
constexpr std::string_view kRowRate = "Niezgodna stawka VAT na PDF dla ";
constexpr std::string_view kDueDate = "Niezgodny termin zapłaty";

// The labels a printout pairs its due date with: the label, an optional colon,
// one space and the date.
constexpr std::string_view kDueLabels = "(?:Termin płatności|Termin zapłaty):? (\\d{2}-\\d{2}-\\d{4})";

Decimal decimal(const Record& record, size_t position) { return Decimal::parse(field(record, position)); }

// The readings of the numbers printed in a row, and whether its rate is there.
struct Row {
    std::vector<PrintedNumber> numbers;
    std::vector<std::u32string> cells;
};

Row read_row(Printout& printout, const std::vector<Printout::Placed>& name) {
    Row row;
    row.cells = row_cells(printout, name);
    int run = 0;
    for (const auto& cell : row.cells) {
        auto numbers = printed_numbers(cell, run);
        row.numbers.insert(row.numbers.end(), numbers.begin(), numbers.end());
    }
    return row;
}

bool apart(const PrintedNumber& a, const PrintedNumber& b) { return a.run != b.run || a.last < b.first || b.last < a.first; }

// Quantity, net unit price and net value, each printed as a number of its own.
bool figures_printed(const Row& row, const std::array<Decimal, 3>& figures) {
    std::array<std::vector<const PrintedNumber*>, 3> candidates;
    for (size_t f = 0; f < figures.size(); ++f)
        for (const auto& n : row.numbers)
            if (!n.percent && n.value == figures[f]) candidates[f].push_back(&n);
    for (const PrintedNumber* a : candidates[0])
        for (const PrintedNumber* b : candidates[1]) {
            if (!apart(*a, *b)) continue;
            for (const PrintedNumber* c : candidates[2])
                if (apart(*a, *c) && apart(*b, *c)) return true;
        }
    return false;
}

// A rate is printed as "23%" or "23 %"; the reverse charge's rate as "np".
bool rate_printed(const Row& row, const Decimal& rate) {
    if (rate.negative()) {
        for (const auto& cell : row.cells)
            if (has_word(cell, U"np")) return true;
        return false;
    }
    for (const auto& n : row.numbers)
        if (n.percent && n.value == rate) return true;
    return false;
}

}  // namespace

// Every line's quantity, net unit price, net value and rate must be printed in
// the row where its product's name stands: around one of the places where the
// name occurs in the document text, on the same lines of text or between them.
void check_figures(const GoodsTable& goods, const std::vector<Record>& lines, const std::vector<std::string>& full_names,
                   Printout& printout) {
    const std::string& text = printout.text();
    for (size_t i = 0; i < lines.size(); ++i) {
        const Record& line = lines[i];
        const std::string& code = field(line, line_field::kProductCode);
        const std::array<Decimal, 3> figures = {decimal(line, line_field::kQuantity),
                                                decimal(line, line_field::kNetUnitPrice),
                                                decimal(line, line_field::kNetValue)};
        const Decimal rate = decimal(line, line_field::kVatRate);
        bool figures_seen = false, rate_seen = false;
        // The full name first; the name as exported where the full one is not
        // printed in one piece (its lines apart in the text).
        for (const std::string* name : {&full_names.at(i), &goods.at(code)}) {
            for (size_t at = text.find(*name); at != std::string::npos && !(figures_seen && rate_seen);
                 at = text.find(*name, at + 1)) {
                const Row row = read_row(printout, printout.places(at, at + name->size()));
                if (!figures_printed(row, figures)) continue;
                figures_seen = true;
                rate_seen = rate_seen || rate_printed(row, rate);
            }
        }
        require(figures_seen, std::string(kRowFigures) + code);
        require(rate_seen, std::string(kRowRate) + code);
    }
}

// The due date, where the printout pairs it with its label, must be the export's.
void check_due_label(std::string_view search, const Record& header) {
    static const Pattern labelled{std::string(kDueLabels)};
    std::set<std::string> dates;
    for (const auto& m : labelled.find_all(search)) dates.insert(m.group(search, 1));
    if (dates.empty()) return;  // no label: the date printed anywhere was enough
    const std::string due = dd_mm_yyyy(parse_yyyymmdd(first_chars(field(header, header_field::kDueDate), 8)));
    require(dates == std::set<std::string>{due}, kDueDate);
}

}  // namespace ridara
