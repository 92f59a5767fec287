#pragma once
// How printouts write numbers: amounts with a decimal comma and spaces between
// thousands, rates with a percent sign. Used to find an export figure on the
// printout as a whole number of its own, never as the tail of a longer one.
#include "core/decimal.h"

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

// One way to read a printed number of a row: a value and the run of digit
// groups it takes, so that two figures can be told to be printed apart.
struct PrintedNumber {
    Decimal value;
    int run = 0;             // which run of digits (within the cells given)
    int first = 0, last = 0;  // the digit groups of the run it takes
    bool percent = false;    // directly followed by a percent sign: a rate
};

// Every reading of the numbers in a piece of text (one cell of a row): digits
// with an optional decimal comma, thousands in groups of three after a space, a
// no-break space or a thin space. "2 250,00" reads as 2250,00, and also as 2 and
// 250,00, since a space may as well part two columns. Runs are numbered from
// `first_run` on, and the next free run number is returned through it.
std::vector<PrintedNumber> printed_numbers(std::u32string_view text, int& first_run);

// Whether a word of the text is `word` in any case (letters only, bounded by non-letters).
bool has_word(std::u32string_view text, std::u32string_view word);

}  // namespace ridara
