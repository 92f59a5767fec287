#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/launch.h"
#include "platform/failure.h"

extern char** environ;

namespace ridara::platform {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& operation, const fs::path& path, int code) {
    throw SystemFailure(operation + " " + path_to_utf8(path) + ": " + system_message(code));
}

// The system takes a name up to its first NUL, so a name with one inside would
// quietly become a shorter one: refuse it as the system refuses a name it cannot
// hold, with the NUL shown in the text rather than cutting it short.
void refuse_nul(const std::string& operation, const fs::path& path) {
    const std::string& text = path.native();
    if (text.find('\0') == std::string::npos) return;
    std::string shown;
    for (char c : text) shown += c ? std::string(1, c) : std::string("\\0");
    throw SystemFailure(operation + " " + shown + ": " + system_message(EINVAL));
}

// Lexical cleaning of an absolute path: no ".", "..", repeated or trailing "/".
fs::path clean(const fs::path& path) {
    fs::path normal = path.lexically_normal();
    std::string text = normal.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return fs::path(text);
}

}  // namespace

std::string system_message(int code) { return std::strerror(code); }

fs::path user_cache_dir() {
    // A relative value is to be ignored, as if it were not set.
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && xdg[0] == '/') return fs::path(xdg);
    const char* home = std::getenv("HOME");
    if (!home || !*home) throw SystemFailure("neither $XDG_CACHE_HOME nor $HOME are defined");
    return fs::path(home) / ".cache";
}

fs::path user_settings_dir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return fs::path(xdg);
    const char* home = std::getenv("HOME");
    if (!home || !*home) throw SystemFailure("neither $XDG_CONFIG_HOME nor $HOME are defined");
    return fs::path(home) / ".config";
}

bool create_private_directory(const fs::path& path, std::nothrow_t) {
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    if (errno == EEXIST) return false;
    fail("mkdir", path, errno);
}

void create_private_directories(const fs::path& path) {
    refuse_nul("mkdir", path);
    // Worked on one copy of the text, level by level: a name of thousands of levels
    // must not cost a path object, or a recursion, per level.
    std::string text = path.native();
    const std::size_t root = path.root_path().native().size();
    while (text.size() > root && text.back() == '/') text.pop_back();
    if (text.empty()) fail("mkdir", path, ENOENT);
    // Runs `call` on the folder that ends at `end`: the byte there is NUL meanwhile.
    auto at = [&](std::size_t end, auto call) {
        char saved = text[end];
        text[end] = '\0';
        int code = call(text.c_str());
        text[end] = saved;
        return code;
    };
    auto examine = [](const char* name) {  // 0 a folder, -1 missing, else the error
        struct stat st;
        if (::stat(name, &st) != 0) return -1;
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    };

    // Up to the first folder that exists; a file there ends it.
    std::vector<std::size_t> missing;  // where the folders to make end, deepest first
    for (std::size_t end = text.size(); end > root;) {
        int state = at(end, examine);
        if (state == 0) break;
        if (state > 0) fail("mkdir", fs::path(text.substr(0, end)), state);
        missing.push_back(end);
        while (end > root && text[end - 1] != '/') --end;
        while (end > root && text[end - 1] == '/') --end;
    }
    for (auto end = missing.rbegin(); end != missing.rend(); ++end) {
        int code = at(*end, [&](const char* name) {
            if (::mkdir(name, 0700) == 0) return 0;
            int error = errno;
            // Another process may have made it in the meantime.
            return error == EEXIST && examine(name) == 0 ? 0 : error;
        });
        if (code != 0) fail("mkdir", fs::path(text.substr(0, *end)), code);
    }
}

void rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    int code = errno;
    if (code == EINVAL || code == ENOSYS) {
        // A file system without the flag: rename(2) still refuses a non-empty target.
        struct stat st;
        if (::lstat(to.c_str(), &st) == 0) code = EEXIST;
        else if (::rename(from.c_str(), to.c_str()) == 0) return;
        else code = errno;
    }
    throw SystemFailure("rename " + path_to_utf8(from) + " " + path_to_utf8(to) + ": " + system_message(code));
}

NewFile::NewFile(const fs::path& path, unsigned mode) : path_(path) {
    refuse_nul("open", path);
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(mode));
    if (fd_ < 0) fail("open", path, errno);
    // The process's umask must not widen or narrow what the archive asked for.
    if (::fchmod(fd_, mode_t(mode)) != 0) {
        int code = errno;
        ::close(fd_);
        fd_ = -1;
        fail("chmod", path, code);
    }
}

NewFile::~NewFile() {
    if (fd_ >= 0) ::close(fd_);
}

void NewFile::write(const unsigned char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("write", path_, errno);
        }
        data += n;
        size -= std::size_t(n);
    }
}

void NewFile::close() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail("close", path_, errno);
}

fs::path absolute_path(std::string_view argument) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) throw SystemFailure("getwd: " + system_message(ec.value()));
    if (argument.empty()) return clean(cwd);
    fs::path path = utf8_to_path(argument);
    return clean(path.is_absolute() ? path : cwd / path);
}

bool is_device_element(std::string_view) { return false; }

bool set_environment(const std::string& name, const std::string& value) {
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

ChildEnd run_and_wait(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& dir) {
    std::string exe = program.string();
    std::vector<std::string> words{exe};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid = -1;
    int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw SystemFailure("start " + exe + ": " + system_message(rc));

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw SystemFailure("wait " + exe + ": " + system_message(errno));
    }
    ChildEnd end;
    if (WIFEXITED(status)) end.status = std::uint32_t(WEXITSTATUS(status));
    else if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    return end;
}

}  // namespace ridara::platform
#endif
