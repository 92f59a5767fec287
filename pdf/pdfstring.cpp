/*
 * Decodes UTF-8 into code points, tries to give each a single byte, and re-encodes the whole text
 * as UTF-16BE once one has none; an empty optional signals that fallback.
 */
#include "pdf/pdfstring.h"

#include "core/text.h"

extern "C" {
#include <mupdf/fitz.h>
}

#include <optional>

namespace ridara {
namespace {

// The PDFDocEncoding byte of a code point; codes that the encoding leaves
// undefined (0 in MuPDF's table) have none.
std::optional<unsigned char> pdf_doc_byte(char32_t c) {
    // Without this, U+0000 would match an undefined slot of the table and get that slot's byte.
    if (c == 0) return std::nullopt;
    for (int b = 1; b < 256; ++b)
        if (fz_unicode_from_pdf_doc_encoding[b] == c) return static_cast<unsigned char>(b);
    return std::nullopt;
}

std::optional<std::string> pdf_doc_encoded(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        auto b = pdf_doc_byte(c);
        if (!b) return std::nullopt;
        out.push_back(static_cast<char>(*b));
    }
    // U+00FE U+00FF, for example, encodes to exactly the bytes FE FF.
    if (out.starts_with("\xFE\xFF") || out.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    return out;
}

void put_unit(std::string& out, unsigned unit) {
    out.push_back(static_cast<char>(unit >> 8));
    out.push_back(static_cast<char>(unit & 0xFF));
}

std::string utf16be(std::u32string_view text) {
    std::string out = "\xFE\xFF";
    for (char32_t c : text) {
        if (c >= 0x10000) {
            // Surrogate pair: U+1F600 leaves v = 0xF600, giving units D83D and DE00.
            const unsigned v = c - 0x10000;
            put_unit(out, 0xD800 + (v >> 10));
            put_unit(out, 0xDC00 + (v & 0x3FF));
        } else {
            put_unit(out, c);
        }
    }
    return out;
}

}  // namespace

std::string pdf_text_string(std::string_view utf8) {
    const std::u32string text = decode_utf8(utf8);
    // Empty text succeeds here too, giving no bytes and no byte order mark.
    if (auto doc = pdf_doc_encoded(text)) return *doc;
    return utf16be(text);
}

}  // namespace ridara
