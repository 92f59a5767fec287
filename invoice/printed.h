#pragma once
// How printouts write numbers: amounts with a decimal comma and spaces between
// thousands, rates with a percent sign. Used to find an export figure on the
// printout as a whole number of its own, never as the tail of a longer one.
#include "core/decimal.h"

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace ridara {

// Whether `amount` (a `money` text with its point made a comma, such as
// "1230,00") directly followed by one of `suffixes` occurs in the document text
// once its spaces are removed, standing on its own: the printed number it starts
// has no digit before it, and no digit-group separator (a space, point, comma or
// apostrophe) that joins it to digits before it.
bool amount_printed(std::string_view text, std::string_view amount, std::initializer_list<std::string_view> suffixes);
// An amount as `amount_printed` looks for it: its `money` text with a decimal comma.
std::string decimal_comma(const Decimal& amount);

// One word of a table cell as printed: a number or any other word. A number is
// digits with an optional decimal comma or point, thousands in groups of three
// parted by one space, no-break, thin, narrow no-break or figure space, or, when
// the decimal part follows, by points before a decimal comma ("1.234,00"), commas
// before a decimal point ("1,234.50") or apostrophes ("1'234,00"); then "%", "zł"
// or a currency code, or a full stop, joined to it. A text with two readings
// makes no number: "1.234" (1.234 or 1234), nor do groups of points, commas or
// apostrophes without decimals ("1.234.567"); "1,234" is read with its decimal
// comma, as Polish printouts write. Digits inside a word (GTU_12, 26.51.12.0,
// 3x2,5) make no number.
struct PrintedToken {
    size_t begin = 0, end = 0;  // the characters of the cell it takes
    bool number = false;
    Decimal value;
    int decimals = 0;       // digits after the decimal comma or point
    bool percent = false;   // a "%" joined to it, or after one space
};

// The words of a cell, split at whitespace outside a number's groups.
std::vector<PrintedToken> printed_tokens(std::u32string_view cell);

// How a rate column marks the reverse charge: "oo", "o.o.", "np", "np." in any case.
bool reverse_charge_mark(std::u32string_view word);

}  // namespace ridara
