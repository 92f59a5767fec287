#pragma once
// File-system operations whose safe form differs between the systems.
#include <filesystem>

namespace ridara::platform {

// Creates the folder accessible to the current user only. Returns false when the
// name is taken; any other problem raises std::filesystem::filesystem_error.
bool create_private_directory(const std::filesystem::path& path);

// Gives `from` the additional name `to` without ever replacing an existing file:
// a hard link on POSIX systems (the old name goes with its folder), a rename on
// Windows. Raises std::filesystem::filesystem_error when `to` exists or the file
// system refuses.
void publish_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace ridara::platform
