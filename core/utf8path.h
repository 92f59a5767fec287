#pragma once
// Paths from UTF-8 text and back, for the layers above platform/ (where the one
// conversion lives). A std::string becomes a Windows path through the ANSI code
// page, which garbles Polish letters; these take the text as UTF-8 on every system.
#include "platform/utf8.h"

#include <filesystem>
#include <string_view>

namespace ridara {

using platform::path_to_utf8;

inline std::filesystem::path utf8_path(std::string_view text) { return platform::utf8_to_path(text); }

}  // namespace ridara
