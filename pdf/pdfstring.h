#pragma once
// PDF text strings: the bytes of a text string for a UTF-8 text.
#include <string>
#include <string_view>

namespace ridara {

// PDFDocEncoding when every character has a code there, else UTF-16BE with the
// byte order mark FE FF. A PDFDocEncoded text that would itself begin with the
// bytes FE FF (or EF BB BF) is written as UTF-16BE too, so that no reader takes
// it for a Unicode string. Invalid UTF-8 bytes become U+FFFD.
std::string pdf_text_string(std::string_view utf8);

}  // namespace ridara
