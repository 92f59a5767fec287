#pragma once
// The failures this program raises itself, one family whatever the layer:
//
//   Failure                          a failure whose text is the product's own (Polish)
//   ├── RequirementFailure           (core) a refusal: exactly one fixed Polish message
//   └── platform::SystemFailure      the system or an outside program failed; its text is theirs
//       ├── platform::FileFailure    a file operation, with the path and the system's error code
//       │   ├── platform::NoSpace         the file system has no room left
//       │   ├── platform::NotRegularFile  a FIFO, a device, a socket or a folder where a file was wanted
//       │   └── platform::FileTooLarge    a file past its reader's limit
//       ├── platform::ProcessTimeout       a child that outlived its time limit
//       ├── platform::OutputLimitExceeded  a child that wrote more than its bound
//       ├── JavaServiceError         (pdf) a Java helper's "ERR" reply to one request
//       ├── ZipError                 (launcher) a damaged or unreadable payload archive
//       └── TclError                 (shell) a Tcl command that failed
//
// A handler that passes the product's texts on and puts a word of context before
// the others catches SystemFailure first. Every FileFailure has its Polish reason()
// for the product's own messages. The batch runner formats them all the same way:
// the text is what(). Outside the family stay the standard library's exceptions
// (std::bad_alloc, std::filesystem::filesystem_error from its file calls and, for a
// plain system error, from ours), which callers tell apart by their error code.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace ridara {

class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& message) : std::runtime_error(message) {}
};

namespace platform {

class SystemFailure : public Failure {
public:
    using Failure::Failure;
};

// A failed file operation: what() reads as a std::filesystem::filesystem_error's
// would (the operation, the system's text, the path); reason() is the product's
// Polish description of the cause.
class FileFailure : public SystemFailure {
public:
    FileFailure(const std::string& operation, const std::filesystem::path& path, std::error_code code)
        : SystemFailure(std::filesystem::filesystem_error(operation, path, code).what()), path_(path), code_(code) {}
    const std::filesystem::path& path1() const { return path_; }
    std::error_code code() const { return code_; }
    virtual std::string_view reason() const = 0;

private:
    std::filesystem::path path_;
    std::error_code code_;
};

// The file system has no room left for what was being written (POSIX ENOSPC or
// EDQUOT, Windows ERROR_DISK_FULL or ERROR_HANDLE_DISK_FULL).
inline constexpr std::string_view kNoSpaceReason = "brak miejsca na dysku";
class NoSpace : public FileFailure {
public:
    using FileFailure::FileFailure;
    std::string_view reason() const override { return kNoSpaceReason; }
};

// A path that is no regular file once links are followed (a FIFO, a device, a
// socket, a folder).
inline constexpr std::string_view kNotRegularFile = "to nie jest zwykły plik (np. potok, urządzenie lub folder)";
class NotRegularFile : public FileFailure {
public:
    using FileFailure::FileFailure;
    std::string_view reason() const override { return kNotRegularFile; }
};

// A file larger than the reader's limit.
inline constexpr std::string_view kFileTooLarge = "plik jest zbyt duży";
class FileTooLarge : public FileFailure {
public:
    using FileFailure::FileFailure;
    std::string_view reason() const override { return kFileTooLarge; }
};

}  // namespace platform
}  // namespace ridara
