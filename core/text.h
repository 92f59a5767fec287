#pragma once
// Unicode text helpers over UTF-8 strings: the one place for whitespace,
// casing, general categories and code-point counting.
#include <string>
#include <string_view>

namespace ridara {

// The whitespace set of `norm`: U+0009..U+000D, U+001C..U+001F, U+0020, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_space(char32_t c);
// The same set as a PCRE2 character class body, for patterns that need it.
inline constexpr std::string_view kSpaceClass =
    "\\t-\\r\\x{1C}-\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}";

// Unicode general categories L or N.
bool is_letter_or_number(char32_t c);
// Unicode general category L.
bool is_letter(char32_t c);

// Every run of whitespace becomes one space; whitespace at both ends is removed.
std::string norm(std::string_view text);
// Whitespace (as `norm` defines it) removed at both ends.
std::string strip(std::string_view text);
// Every occurrence of the byte `c` (an ASCII character) removed.
std::string without(std::string_view text, char c);

// Full Unicode lower-casing, upper-casing and case folding (root locale).
std::string lower(std::string_view text);
std::string upper(std::string_view text);
std::string casefold(std::string_view text);

// Code points: decoding (invalid UTF-8 yields U+FFFD per bad byte), encoding, counting.
std::u32string decode_utf8(std::string_view text);
std::string encode_utf8(std::u32string_view text);
void append_utf8(std::string& out, char32_t c);
size_t length(std::string_view text);
// The first `n` code points of the text.
std::string first_chars(std::string_view text, size_t n);

}  // namespace ridara

namespace ridara {

// The text as one visible line: control characters (U+0000..U+001F, U+007F..U+009F)
// and the line and paragraph separators U+2028 and U+2029 become escapes (\n, \r,
// \t, \x1B, \u2028), and so does every byte that is no valid UTF-8 (\xFF).
// Everything else, backslashes included, is kept as it is.
std::string one_line(std::string_view text);

}  // namespace ridara
