#pragma once
// UTF-8 text where it meets the system: paths, the command line and the console.
// Inside the program every text is UTF-8 on every system; a path's .string() would
// be the ANSI code page's bytes on Windows, which lose Polish letters.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ridara::platform {

// UTF-8 text <-> path, the same on every system.
std::filesystem::path utf8_to_path(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

// The program's arguments as UTF-8, the program's own name first (as argv). Windows
// hands main() the ANSI code page's bytes, so there they come from the wide command
// line and argc/argv are not used.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// Standard output and error pass their bytes unchanged ("\n" stays "\n") and a
// console shows them as UTF-8. Nothing to do outside Windows.
void use_utf8_console();

}  // namespace ridara::platform
