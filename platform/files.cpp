#include "platform/files.h"

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ridara::platform {
namespace fs = std::filesystem;

#ifdef _WIN32

bool create_private_directory(const fs::path& path) {
    // A folder inside the user's own destination inherits the user's ACL.
    if (CreateDirectoryW(path.c_str(), nullptr)) return true;
    DWORD e = GetLastError();
    if (e == ERROR_ALREADY_EXISTS) return false;
    throw fs::filesystem_error("cannot create folder", path, std::error_code(int(e), std::system_category()));
}

void publish_file(const fs::path& from, const fs::path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), 0))
        throw fs::filesystem_error("cannot move file", from, to,
                                   std::error_code(int(GetLastError()), std::system_category()));
}

#else

bool create_private_directory(const fs::path& path) {
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    if (errno == EEXIST) return false;
    throw fs::filesystem_error("cannot create folder", path, std::error_code(errno, std::generic_category()));
}

void publish_file(const fs::path& from, const fs::path& to) {
    if (::link(from.c_str(), to.c_str()) != 0)
        throw fs::filesystem_error("cannot link file", from, to, std::error_code(errno, std::generic_category()));
}

#endif

}  // namespace ridara::platform
