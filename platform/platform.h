#pragma once
// Operating-system concerns behind one small interface each. Linux has a real
// implementation; the Windows one is written against the Win32 API under _WIN32.
#include <filesystem>

namespace ridara::platform {

// The full path of the running executable.
std::filesystem::path executable_path();

}  // namespace ridara::platform
