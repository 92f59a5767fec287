#pragma once
// Whether a folder that the launcher runs programs from is the user's alone.
#include <filesystem>

namespace ridara::platform {

// Raises std::runtime_error, naming the folder and the reason, when the folder is a
// link (on Windows any reparse point) whose owner is not the current user, or when
// the folder it leads to belongs to another user or can be written by others: on
// POSIX systems a group or world write bit, on Windows an entry of its access list
// that lets everyone, all authenticated users or all users change it.
void require_own_folder(const std::filesystem::path& folder);

}  // namespace ridara::platform
