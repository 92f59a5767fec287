#pragma once
// File-system operations whose safe form differs between the systems.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace ridara::platform {

// Creates the folder accessible to the current user only. Returns false when the
// name is taken; any other problem raises std::filesystem::filesystem_error.
bool create_private_directory(const std::filesystem::path& path);

// Gives `from` the additional name `to` without ever replacing an existing file:
// a hard link on POSIX systems (the old name goes with its folder), a rename on
// Windows. Raises std::filesystem::filesystem_error when `to` exists or the file
// system refuses.
void publish_file(const std::filesystem::path& from, const std::filesystem::path& to);

// The file system has no room left for what was being written (POSIX ENOSPC or
// EDQUOT, Windows ERROR_DISK_FULL or ERROR_HANDLE_DISK_FULL).
class NoSpace : public std::filesystem::filesystem_error {
public:
    using std::filesystem::filesystem_error::filesystem_error;
};

// Writes `bytes` into a file created at `path`, which must not exist yet (a link
// of that name is not followed: it makes the creation fail), and flushes it to the
// disk. On any failure the new file is removed again; a lack of room raises
// NoSpace, everything else std::filesystem::filesystem_error.
void write_new_file(const std::filesystem::path& path, std::string_view bytes);

// The path itself (not what it points to) is a symbolic link, or on Windows any
// reparse point such as a junction.
bool is_link(const std::filesystem::path& path);

// A path that is no regular file once links are followed (a FIFO, a device, a
// socket, a folder).
inline constexpr std::string_view kNotRegularFile = "to nie jest zwykły plik (np. potok, urządzenie lub folder)";
class NotRegularFile : public std::filesystem::filesystem_error {
public:
    using std::filesystem::filesystem_error::filesystem_error;
};
// A file larger than the reader's limit.
class FileTooLarge : public std::filesystem::filesystem_error {
public:
    using std::filesystem::filesystem_error::filesystem_error;
};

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

}  // namespace ridara::platform
