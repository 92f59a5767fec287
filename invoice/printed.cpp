#include "invoice/printed.h"

#include "core/money.h"
#include "core/text.h"

#include <algorithm>

namespace ridara {
namespace {

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Digits beyond any figure of an invoice (a reference number, a code): not read
// as a number, so that they never overflow the decimal type.
constexpr size_t kMaxDigits = 24;
bool is_digit_byte(char c) { return c >= '0' && c <= '9'; }

// Separators between groups of thousands within one printed number.
bool is_group_space(char32_t c) {
    return c == U' ' || c == U'\u00A0' || c == U'\u2009' || c == U'\u202F' || c == U'\u2007';
}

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

namespace {

size_t digits_from(std::u32string_view text, size_t i) {
    while (i < text.size() && is_digit(text[i])) ++i;
    return i;
}

bool ends_word(std::u32string_view text, size_t i) { return i == text.size() || is_space(text[i]); }

bool joined(std::u32string_view text, size_t i, std::u32string_view suffix) {
    return text.substr(i, suffix.size()) == suffix && ends_word(text, i + suffix.size());
}

// Marks that group thousands only where a decimal part follows: a point before a
// decimal comma, a comma before a decimal point, an apostrophe before either.
bool is_group_mark(char32_t c) { return c == U'.' || c == U',' || c == U'\'' || c == U'\u2019'; }

// The digits of groups of exactly three after `j`, each after one `sep`: where
// they end (`j` itself when there are none).
size_t groups_from(std::u32string_view text, size_t j, char32_t sep, bool space, std::u32string& digits) {
    while (j + 1 < text.size() && (space ? is_group_space(text[j]) : text[j] == sep) && is_digit(text[j + 1])) {
        const size_t k = digits_from(text, j + 1);
        if (k - (j + 1) != 3) break;
        digits += text.substr(j + 1, 3);
        j = k;
    }
    return j;
}

// Whether a decimal part that `group` allows begins at `j`.
bool decimal_at(std::u32string_view text, size_t j, char32_t group) {
    if (j + 1 >= text.size() || !is_digit(text[j + 1]) || (text[j] != U',' && text[j] != U'.')) return false;
    if (group == U'.') return text[j] == U',';
    if (group == U',') return text[j] == U'.';
    return true;
}

// The integer part from `i`: the leading digits and their groups of thousands.
// Only a leading group of one to three digits, never a lone 0, leads groups.
size_t integer_part(std::u32string_view text, size_t i, std::u32string& digits, char32_t& group) {
    size_t j = digits_from(text, i);
    digits = text.substr(i, j - i);
    group = 0;
    if (digits.size() > 3) return j;
    const size_t spaced = groups_from(text, j, 0, true, digits);
    if (spaced != j) {
        group = U' ';
        return spaced;
    }
    if (j >= text.size() || !is_group_mark(text[j]) || digits == U"0") return j;
    std::u32string grouped = digits;
    const size_t k = groups_from(text, j, text[j], false, grouped);
    if (k == j || !decimal_at(text, k, text[j])) return j;  // "1.234" or "1,234" alone: no groups
    group = text[j];
    digits = std::move(grouped);
    return k;
}

// Whether "1.234" (one to three digits, no lone 0, a point and three digits, no
// groups) could be either 1.234 or 1234: it is read as neither.
bool ambiguous_point(const std::u32string& digits, char32_t group, char32_t mark, const std::u32string& decimals) {
    return mark == U'.' && group == 0 && decimals.size() == 3 && digits.size() <= 3 && digits != U"0";
}

// A number that starts at `i` and ends a word, or nothing (token.end == 0).
PrintedToken read_number(std::u32string_view text, size_t i) {
    PrintedToken t;
    t.begin = i;
    const bool negative = text[i] == U'-';
    std::u32string digits, decimals;
    char32_t group = 0, mark = 0;
    size_t j = integer_part(text, negative ? i + 1 : i, digits, group);
    if (digits.empty()) return PrintedToken{};
    if (decimal_at(text, j, group)) {
        mark = text[j];
        const size_t k = digits_from(text, j + 1);
        decimals = text.substr(j + 1, k - j - 1);
        j = k;
    }
    if (digits.size() + decimals.size() > kMaxDigits || ambiguous_point(digits, group, mark, decimals)) return PrintedToken{};
    if (group != 0 && group != U' ' && decimals.empty()) return PrintedToken{};
    if (j < text.size() && text[j] == U'%') {
        t.percent = true, ++j;
    } else if (j + 1 < text.size() && is_group_space(text[j]) && text[j + 1] == U'%') {
        t.percent = true, j += 2;
    } else {
        for (std::u32string_view suffix : {U"zł", U"PLN", U"EUR", U"."})
            if (joined(text, j, suffix)) {
                j += suffix.size();
                break;
            }
    }
    if (!ends_word(text, j)) return PrintedToken{};
    std::string plain = negative ? "-" : "";
    plain += encode_utf8(digits);
    if (!decimals.empty()) plain += "." + encode_utf8(decimals);
    t.end = j;
    t.number = true;
    t.value = Decimal::parse(plain);
    t.decimals = int(decimals.size());
    return t;
}

}  // namespace

std::vector<PrintedToken> printed_tokens(std::u32string_view cell) {
    std::vector<PrintedToken> out;
    size_t i = 0;
    while (i < cell.size()) {
        if (is_space(cell[i])) {
            ++i;
            continue;
        }
        PrintedToken t;
        if (is_digit(cell[i]) || (cell[i] == U'-' && i + 1 < cell.size() && is_digit(cell[i + 1]))) t = read_number(cell, i);
        if (t.end == 0) {  // a word
            t = PrintedToken{};
            t.begin = i;
            t.end = i;
            while (t.end < cell.size() && !is_space(cell[t.end])) ++t.end;
        }
        i = t.end;
        out.push_back(t);
    }
    return out;
}

bool reverse_charge_mark(std::u32string_view word) {
    const std::string folded = casefold(encode_utf8(word));
    return folded == "oo" || folded == "o.o." || folded == "np" || folded == "np.";
}

std::string decimal_comma(const Decimal& amount) {
    std::string text = money(amount);
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

}  // namespace ridara
