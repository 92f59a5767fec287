#pragma once
// What the launcher needs from the operating system: the user's cache folder,
// private folders and files, a rename that never replaces, absolute paths and the
// device-name test, the environment, and one child process run to its end.
// Paths are std::filesystem paths; texts are UTF-8. A path with a NUL inside is
// refused as a name the system cannot hold (not cut short there). Failures raise
// std::runtime_error whose text names the operation, the path and the system's
// description of the error, e.g. "mkdir /home/u/.cache/Zelvo: Permission denied".
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/utf8.h"

namespace ridara::platform {

// The system's description of an error number (errno; on Windows a GetLastError
// code, US English preferred, otherwise "error N").
std::string system_message(int code);

// The user's cache folder: Windows %LocalAppData%, elsewhere $XDG_CACHE_HOME when
// it is an absolute path, else $HOME/.cache.
std::filesystem::path user_cache_dir();

// The user's settings folder: Windows %AppData%, elsewhere $XDG_CONFIG_HOME when
// it is an absolute path, else $HOME/.config.
std::filesystem::path user_settings_dir();

// Creates the folder and its missing parents, each new one for the owner only
// (0700); an existing folder is accepted.
void create_private_directories(const std::filesystem::path& path);

// Creates one folder for the owner only (0700). Returns false when the name is
// taken; any other problem raises.
bool create_private_directory(const std::filesystem::path& path, std::nothrow_t);

// Gives the folder `from` the name `to`; fails when `to` exists, even as an empty folder.
void rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// A file created exclusively (it must not exist yet) and open for writing only.
// `mode` is the POSIX permission set; Windows ignores it.
class NewFile {
public:
    NewFile(const std::filesystem::path& path, unsigned mode);
    ~NewFile();  // closes when close() was not called; the result is lost then
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    void write(const unsigned char* data, std::size_t size);
    void close();

private:
    std::filesystem::path path_;
#ifdef _WIN32
    void* handle_;
#else
    int fd_;
#endif
};

// The argument made absolute against the working directory (Windows
// GetFullPathNameW), then cleaned lexically; the empty argument gives the working
// directory. Links are not resolved and existence is not tested.
std::filesystem::path absolute_path(std::string_view argument);

// True when the system's full-path conversion turns this path element into a
// device path (\\.\...), as Windows does with some reserved names that carry an
// extension. Never true where no such names exist.
bool is_device_element(std::string_view element);

// Sets a variable of this process's environment, which its children inherit.
// Returns false when the system refuses.
bool set_environment(const std::string& name, const std::string& value);

// The command line whose standard Windows splitting (CommandLineToArgvW and the C
// runtime) gives back exactly `words`, the program path first.
std::string quote_command_line(const std::vector<std::string>& words);

// How a child process ended.
struct ChildEnd {
    std::uint32_t status = 0;  // the exit status, taken as unsigned 32-bit
    int signal = 0;            // POSIX: the signal that ended it, else 0
};

// Starts `program` with `arguments` in the folder `dir`, with this process's
// environment and standard input, output and error on the null device, and waits
// until it ends. On Windows the command line is quoted for CommandLineToArgvW.
// Failing to start raises std::runtime_error naming the program.
ChildEnd run_and_wait(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                      const std::filesystem::path& dir);

}  // namespace ridara::platform
