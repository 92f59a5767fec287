#pragma once
// File-system operations whose safe form differs between the systems.
#include <filesystem>
#include <string>

namespace ridara::platform {

// Creates the folder accessible to the current user only. Returns false when the
// name is taken; any other problem raises std::filesystem::filesystem_error.
bool create_private_directory(const std::filesystem::path& path);

// Gives `from` the additional name `to` without ever replacing an existing file:
// a hard link on POSIX systems (the old name goes with its folder), a rename on
// Windows. Raises std::filesystem::filesystem_error when `to` exists or the file
// system refuses.
void publish_file(const std::filesystem::path& from, const std::filesystem::path& to);

// A path as UTF-8 text for the command line of a Java program. Java on Windows
// reads its arguments in the ANSI code page, which loses letters such as "Ł"
// outside it; there an existing path with letters beyond ASCII is given in its
// short (8.3) form when the file system has one. Elsewhere the path as it is.
std::string java_argument(const std::filesystem::path& path);

}  // namespace ridara::platform
