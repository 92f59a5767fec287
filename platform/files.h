#pragma once
// File-system operations whose safe form differs between the systems.
#include "platform/failure.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace ridara::platform {

// Creates the folder accessible to the current user only. Returns false when the
// name is taken; any other problem raises std::filesystem::filesystem_error.
bool create_private_directory(const std::filesystem::path& path);

// Gives `from` the additional name `to` without ever replacing an existing file:
// a hard link on POSIX systems (the old name goes with its folder), a rename on
// Windows. Raises std::filesystem::filesystem_error when `to` exists or the file
// system refuses.
void publish_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes `bytes` into a file created at `path`, which must not exist yet (a link
// of that name is not followed: it makes the creation fail), and flushes it to the
// disk. On any failure the new file is removed again; a lack of room raises
// NoSpace, everything else std::filesystem::filesystem_error.
void write_new_file(const std::filesystem::path& path, std::string_view bytes);

// The path itself (not what it points to) is a symbolic link, or on Windows any
// reparse point such as a junction.
bool is_link(const std::filesystem::path& path);

// Reads a whole regular file of at most `limit` bytes. The file is opened so that
// a FIFO never blocks and is examined through the open handle, so what is read is
// what was examined. Raises NotRegularFile, FileTooLarge or
// std::filesystem::filesystem_error.
std::string read_regular_file(const std::filesystem::path& path, std::uintmax_t limit);

// An exclusive lock that lives in a file and ends with its holder: when the
// object goes, or when the process ends in any way (kill -9 included).
class FileLock {
public:
    // Creates the lock file `path`, which must not exist yet, holding the lock from
    // the moment the name appears. Raises std::filesystem::filesystem_error.
    explicit FileLock(const std::filesystem::path& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // Releases the lock (the file stays).
    void release();

private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// True when the lock file `path` exists and no living process holds its lock.
bool lock_abandoned(const std::filesystem::path& path);

// The path made absolute against the working directory, "." and ".." taken out
// lexically; links are not followed and the path need not exist. On Windows the
// system's conversion (GetFullPathNameW): a network path (\\server\share\...) and
// the \\?\ forms keep their root, which the standard library's would turn into a
// path on the current drive.
std::filesystem::path full_path(const std::filesystem::path& path);

// Paths at least this long go to the system in their extended-length form on
// Windows: the names made inside them (work folders, LOG copies) must stay clear of
// the classic limit of 260 characters.
inline constexpr std::size_t kLongPath = 150;

// A full path in the form every file call takes whatever its length: on Windows
// the extended-length form (\\?\C:\..., \\?\UNC\server\share\...) from kLongPath
// characters on; otherwise, and on other systems, the path itself.
std::filesystem::path long_path(const std::filesystem::path& path);

// The path names one place whatever the working folder: on Windows a drive with its
// root (C:\...), a network share (\\server\share\...) or an extended form (\\?\...),
// where the standard library takes a share for a relative path.
bool is_absolute_path(const std::filesystem::path& path);

// The path is on a network share (\\server\share\... or \\?\UNC\...); never outside Windows.
bool is_network_path(const std::filesystem::path& path);

// The usual form of a path, for messages and for other programs (Java takes no
// \\?\ form): the extended-length prefix taken off again.
std::filesystem::path ordinary_path(const std::filesystem::path& path);

// An input's path for reading and comparing: full, and on Linux with its links
// followed as far as they exist; on Windows in its long_path form, links left as
// they are (the standard library's canonical form would make a drive path of a
// network one).
std::filesystem::path resolved_path(const std::filesystem::path& path);

// Removes a file or an empty folder, as std::filesystem::remove does (false with
// no error when nothing is there); renames as std::filesystem::rename does. On
// Windows a file that another program holds open for a moment (a virus scanner,
// an indexer, a sync client opening each new file) makes them try again for about
// half a second in all before they give up.
bool remove(const std::filesystem::path& path, std::error_code& ec);
void rename(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

// The entries of a folder (not "." and ".."), in no fixed order; a failure sets
// `ec`. On Windows read with the system's own calls, which take the extended-length
// form (the standard library's folder reading does not).
std::vector<std::filesystem::path> list_folder(const std::filesystem::path& path, std::error_code& ec);

// The path itself (a link not followed) is a folder.
bool is_folder(const std::filesystem::path& path);

// Creates the folder and its missing parents with the usual access (unlike
// create_private_directory), as std::filesystem::create_directories does; a
// Windows network share and the extended-length forms are taken as roots.
void create_directories(const std::filesystem::path& path, std::error_code& ec);

// Paths for programs that read them in the system's ANSI code page, as the Java
// launcher reads its own path to find its libraries. True when that code page
// holds every character of `path` with no stand-in (always outside Windows).
bool ansi_holds(const std::filesystem::path& path);

// The folder tree `folder` (a program's runtime) under a path that the ANSI code
// page holds: on Windows %ProgramData%\Zelvo\<the user's SID>\<name>, the SID folder
// private to the user, made once of hard links (copies where the volume takes
// none) and kept. nullopt when it cannot be had: no such place in the code page, a
// SID folder that is not the user's own, a failure while it is made.
std::optional<std::filesystem::path> ansi_copy(const std::filesystem::path& folder, const std::string& name);

// The short 8.3 form of an existing path, when the volume keeps short names and
// the ANSI code page holds that form.
std::optional<std::filesystem::path> ansi_short_path(const std::filesystem::path& path);

// The error says that another program holds the file open (Windows sharing and
// lock violations); never on other systems, where open files do not lock.
bool in_use(const std::error_code& ec);

// Another program holds the file open in a way that refuses this one reading it
// (for_reading) or removing or replacing it. Never on other systems.
bool held_open(const std::filesystem::path& path, bool for_reading);

// The cause of a failed operation on `path` as exactly as it can be told: on
// Windows an access denial on a file that another program holds open (which is
// what replacing or removing such a file gives) becomes a sharing violation; `ec`
// itself otherwise.
std::error_code failure_cause(const std::filesystem::path& path, const std::error_code& ec);

}  // namespace ridara::platform
