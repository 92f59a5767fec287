#include "invoice/printed.h"

#include "core/text.h"

namespace ridara {
namespace {

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Digits beyond any figure of an invoice (a reference number, a code): not read
// as a number, so that they never overflow the decimal type.
constexpr size_t kMaxDigits = 24;
bool is_digit_byte(char c) { return c >= '0' && c <= '9'; }

// Separators between groups of thousands within one printed number.
bool is_group_space(char32_t c) { return c == U' ' || c == U'\u00A0' || c == U'\u202F' || c == U'\u2009'; }

// Whether the digits that end at `end` (exclusive) in the document text could be
// the leading groups of a number that continues after the separator at `end`.
bool leads_a_number(std::string_view text, size_t end) {
    size_t begin = end;
    while (begin > 0 && is_digit_byte(text[begin - 1])) --begin;
    if (begin == end) return false;
    if (end - begin > 3) return false;  // no group of thousands
    // Digits after a decimal comma or point end a number of their own.
    if (begin >= 2 && (text[begin - 1] == ',' || text[begin - 1] == '.') && is_digit_byte(text[begin - 2])) return false;
    return true;
}

bool stands_alone(std::string_view text, size_t at) {
    if (at == 0) return true;
    char before = text[at - 1];
    if (is_digit_byte(before)) return false;
    if (at < 2) return true;
    if (before == '.' || before == ',' || before == '\'') return !is_digit_byte(text[at - 2]);
    if (before == ' ') return !leads_a_number(text, at - 1);
    return true;
}

Decimal value_of(std::u32string_view digits, std::u32string_view decimals, bool negative) {
    std::string text = negative ? "-" : "";
    for (char32_t c : digits) text += char(c);
    if (!decimals.empty()) {
        text += '.';
        for (char32_t c : decimals) text += char(c);
    }
    return Decimal::parse(text);
}

}  // namespace

bool amount_printed(std::string_view text, std::string_view amount, std::initializer_list<std::string_view> suffixes) {
    // The text without its spaces, and where each of its bytes stood.
    std::string compact;
    std::vector<size_t> origin;
    compact.reserve(text.size());
    origin.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ') continue;
        compact.push_back(text[i]);
        origin.push_back(i);
    }
    for (std::string_view suffix : suffixes) {
        const std::string wanted = std::string(amount) + std::string(suffix);
        for (size_t at = compact.find(wanted); at != std::string::npos; at = compact.find(wanted, at + 1))
            if (stands_alone(text, origin[at])) return true;
    }
    return false;
}

std::vector<PrintedNumber> printed_numbers(std::u32string_view text, int& first_run) {
    std::vector<PrintedNumber> out;
    size_t i = 0;
    while (i < text.size()) {
        if (!is_digit(text[i]) || (i > 0 && is_digit(text[i - 1]))) {
            ++i;
            continue;
        }
        // A run: digit groups parted by single group spaces, then an optional decimal comma.
        bool negative = i > 0 && text[i - 1] == U'-' && (i < 2 || !is_letter_or_number(text[i - 2]));
        if (i > 1 && text[i - 1] == U',' && is_digit(text[i - 2])) {  // decimals of a number before
            ++i;
            continue;
        }
        std::vector<std::u32string_view> groups;
        size_t j = i;
        while (j < text.size() && is_digit(text[j])) ++j;
        groups.push_back(text.substr(i, j - i));
        // Only a group of exactly three digits after one group space continues it.
        while (j + 1 < text.size() && is_group_space(text[j]) && is_digit(text[j + 1])) {
            size_t k = j + 1;
            while (k < text.size() && is_digit(text[k])) ++k;
            if (k - (j + 1) != 3) break;
            groups.push_back(text.substr(j + 1, 3));
            j = k;
        }
        std::u32string_view decimals;
        if (j + 1 < text.size() && text[j] == U',' && is_digit(text[j + 1])) {
            size_t start = ++j;
            while (j < text.size() && is_digit(text[j])) ++j;
            decimals = text.substr(start, j - start);
        }
        size_t after = j;
        if (after < text.size() && is_group_space(text[after])) ++after;
        const bool percent = after < text.size() && text[after] == U'%';

        const int run = first_run++;
        const int n = int(groups.size());
        for (int a = 0; a < n; ++a) {
            if (a > 0 && groups[a].size() != 3) continue;  // a later group never leads
            for (int b = a; b < n; ++b) {
                if (b > a && groups[a].size() > 3) break;  // a long group takes no thousands
                std::u32string digits;
                for (int g = a; g <= b; ++g) digits += groups[g];
                const bool last = b == n - 1;
                if (digits.size() + (last ? decimals.size() : 0) > kMaxDigits) continue;
                out.push_back(PrintedNumber{value_of(digits, last ? decimals : std::u32string_view(), negative && a == 0),
                                            run, a, b, last && percent});
            }
        }
        i = j;
    }
    return out;
}

bool has_word(std::u32string_view text, std::u32string_view word) {
    const std::string wanted = casefold(encode_utf8(word));
    size_t i = 0;
    while (i < text.size()) {
        if (!is_letter(text[i])) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < text.size() && is_letter(text[j])) ++j;
        if (j - i == word.size() && casefold(encode_utf8(text.substr(i, j - i))) == wanted) return true;
        i = j;
    }
    return false;
}

}  // namespace ridara
