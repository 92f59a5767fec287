#pragma once
// Paths from UTF-8 text. A std::string becomes a Windows path through the ANSI
// code page, which garbles Polish letters; char8_t text is taken as UTF-8 on every
// system. (A path's .string() is UTF-8 on both.)
#include <filesystem>
#include <string>
#include <string_view>

namespace ridara {

inline std::filesystem::path utf8_path(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace ridara
