/*
 * Works on code points by decoding UTF-8 to UTF-32, changing the text there and encoding it again.
 * Casing takes a further step through UTF-16, the form ICU's string functions use, with
 * convert_case doing the shared work for lower, upper and casefold. Invalid input never raises an
 * error in decoding: it turns into U+FFFD, so text that passes through these helpers may differ
 * from its source bytes. one_line instead walks the original bytes, so that it can show the
 * invalid ones.
 */
#include "core/text.h"

#include "core/failure.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <vector>

namespace ridara {

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// ICU gives each character's category as one bit, so a single mask tests all letter and number
// categories together.
bool is_letter_or_number(char32_t c) { return (U_GET_GC_MASK(UChar32(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0; }

bool is_letter(char32_t c) { return (U_GET_GC_MASK(UChar32(c)) & U_GC_L_MASK) != 0; }

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    int32_t i = 0, n = int32_t(text.size());
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    while (i < n) {
        UChar32 c;
        // Advances i past what it read and sets c negative for an ill-formed sequence.
        U8_NEXT(s, i, n, c);
        out.push_back(c < 0 ? U'\uFFFD' : char32_t(c));
    }
    return out;
}

// The lead byte tells the length and each later byte carries six bits: U+0105 becomes C4 85. The
// value is not checked, so callers pass valid code points.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

std::string encode_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) append_utf8(out, c);
    return out;
}

std::string norm(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pending_space = false;
    for (char32_t c : decode_utf8(text)) {
        if (is_space(c)) {
            // A space is only noted here and written before the next visible character. Leading
            // whitespace is dropped because out is still empty, trailing whitespace because
            // nothing follows it: "  a \t b " gives "a b".
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out.push_back(' ');
        pending_space = false;
        append_utf8(out, c);
    }
    return out;
}

std::string strip(std::string_view text) {
    std::u32string u = decode_utf8(text);
    // For text that is all whitespace b reaches e, and the result is empty.
    size_t b = 0, e = u.size();
    while (b < e && is_space(u[b])) ++b;
    while (e > b && is_space(u[e - 1])) --e;
    return encode_utf8(std::u32string_view(u).substr(b, e - b));
}

std::string without(std::string_view text, char c) {
    std::string out;
    out.reserve(text.size());
    for (char x : text)
        if (x != c) out.push_back(x);
    return out;
}

namespace {

std::u16string to_u16(std::string_view s) {
    std::u16string out;
    for (char32_t c : decode_utf8(s)) {
        if (c >= 0x10000) {
            // 0xD7C0 is 0xD800 less 0x10000 >> 10, which takes off the 0x10000 offset in one step.
            // U+1F600 gives D7C0 + 7D = D83D, then DC00 | 200 = DE00.
            out.push_back(char16_t(0xD7C0 + (c >> 10)));
            out.push_back(char16_t(0xDC00 | (c & 0x3FF)));
        } else {
            out.push_back(char16_t(c));
        }
    }
    return out;
}

std::string from_u16(const std::u16string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        // Joins a surrogate pair, consuming the second unit through ++i: D83D DE00 gives 10000 +
        // F400 + 200 = U+1F600. Encoding the halves separately would produce invalid UTF-8.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size()) c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        append_utf8(out, c);
    }
    return out;
}

template <class F>
std::string convert_case(std::string_view text, F f) {
    std::u16string src = to_u16(text);
    // Case mapping can lengthen text, to at most three UTF-16 units for one; "ß" in upper case is
    // "SS". The extra 4 keeps the buffer non-empty for empty text.
    std::u16string dst(src.size() * 3 + 4, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = f(reinterpret_cast<UChar*>(dst.data()), int32_t(dst.size()), reinterpret_cast<const UChar*>(src.data()),
                  int32_t(src.size()), &status);
    if (U_FAILURE(status)) throw Failure(std::string("case conversion failed: ") + u_errorName(status));
    // ICU returns the length written; the unused rest of the buffer is cut off.
    dst.resize(size_t(n));
    return from_u16(dst);
}

}  // namespace

std::string lower(std::string_view text) {
    return convert_case(text, [](UChar* d, int32_t dc, const UChar* s, int32_t sn, UErrorCode* st) {
        // The empty locale name selects ICU's root rules, so the result does not depend on the
        // machine's language; "I" becomes "i" on a Turkish system too.
        return u_strToLower(d, dc, s, sn, "", st);
    });
}

std::string upper(std::string_view text) {
    return convert_case(text, [](UChar* d, int32_t dc, const UChar* s, int32_t sn, UErrorCode* st) {
        return u_strToUpper(d, dc, s, sn, "", st);
    });
}

std::string casefold(std::string_view text) {
    return convert_case(text, [](UChar* d, int32_t dc, const UChar* s, int32_t sn, UErrorCode* st) {
        // Folding is meant for comparing, not display: "ß" and "SS" both become "ss".
        return u_strFoldCase(d, dc, s, sn, U_FOLD_CASE_DEFAULT, st);
    });
}

size_t length(std::string_view text) { return decode_utf8(text).size(); }

std::string first_chars(std::string_view text, size_t n) {
    std::u32string u = decode_utf8(text);
    // The size test matters, since resize would pad a shorter text with null characters.
    if (u.size() > n) u.resize(n);
    return encode_utf8(u);
}

}  // namespace ridara

namespace ridara {

std::string one_line(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    int32_t i = 0, n = int32_t(text.size());
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    while (i < n) {
        // Kept so that the bytes of this character can be copied or escaped after i has moved on.
        int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, n, c);
        // The order of the tests counts: the named escapes come before the general control range,
        // and so does the negative value for invalid bytes, which would also pass c < 0x20.
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0) {
            for (int32_t k = start; k < i; ++k) out += {'\\', 'x', kHex[s[k] >> 4], kHex[s[k] & 15]};
        } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            // Two digits suffice up to U+009F. The code point is written, not its bytes: U+0085,
            // stored as C2 85, becomes \x85.
            out += {'\\', 'x', kHex[(c >> 4) & 15], kHex[c & 15]};
        } else if (c == 0x2028 || c == 0x2029) {
            out += c == 0x2028 ? "\\u2028" : "\\u2029";
        } else {
            out.append(text.substr(size_t(start), size_t(i - start)));
        }
    }
    return out;
}

}  // namespace ridara
