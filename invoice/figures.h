#pragma once
// The figures of an invoice that reconciliation proves on the printout after its
// line checks: every line's quantity, net unit price, net value and VAT rate,
// printed in a row of the goods table of its own, and the due date that the
// printout pairs with its due-date label.
#include "core/dates.h"
#include "invoice/epp.h"
#include "invoice/printout.h"

#include <string>
#include <string_view>
#include <vector>

namespace ridara {

// Refuses, naming the product code, a line whose figures are not all printed
// in a row of its own: the row that begins at a place where its product's name
// stands (`full_names` holds each line's full name as the line checks took it
// from the printout), read by the columns of the table's header where it has
// one. Every line's product name is printed (the line checks made sure).
void check_figures(const GoodsTable& goods, const std::vector<Record>& lines, const std::vector<std::string>& full_names,
                   Printout& printout);

// The refusal of a due date that the printout does not show as the export's.
inline constexpr std::string_view kDueDateMismatch = "Niezgodny termin zapłaty";

// Refuses an export due date other than a date that the printout pairs with a
// due-date label: after it in `search` (the document text and the sorted first
// page), or in the cells: after it in its cell, or beside or below a cell that
// holds it alone, also where a narrow cell wraps it ("Termin" over "płatności").
// A printout without such a label passes.
void check_due_label(std::string_view search, const Date& due, Printout& printout);

}  // namespace ridara
