#include "shell/boot.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "platform/desktop.h"
#include "platform/platform.h"
#include "shell/app.h"
#include "shell/filelist.h"
#include "shell/report.h"

namespace fs = std::filesystem;

namespace ridara::shell {

namespace {

constexpr const char* kIdentity = "Zelvo.eInvoiceRidara";

void set_env(const std::string& name, const std::string& value) {
#ifdef _WIN32
    std::wstring n = utf8_path(name).wstring(), v = utf8_path(value).wstring();
    if (_wputenv_s(n.c_str(), v.c_str()) != 0 || !SetEnvironmentVariableW(n.c_str(), v.c_str()))
        throw std::system_error(int(GetLastError()), std::system_category(), name);
#else
    if (setenv(name.c_str(), value.c_str(), 1) != 0) throw std::system_error(errno, std::generic_category(), name);
#endif
}

std::string env(const char* name) { return platform::environment(name).value_or(""); }

// The application directory in front of PATH.
void prepend_search_path(const fs::path& dir) {
    std::string old = env("PATH");
    std::string value = path_to_utf8(dir);
#ifdef _WIN32
    value += ";" + old;
#else
    // On POSIX an empty element means the working directory: add none.
    if (!old.empty()) value += ":" + old;
#endif
    set_env("PATH", value);
}

// The folder of the PDF library: MuPDF lies beside the program.
fs::path pdf_library_dir(const fs::path& app_dir) { return app_dir; }

constexpr int kStartLogs = 9;  // START.log, then START-2.log ... for windows started beside it

// The start log, open for the life of the process. A running window keeps its log
// to itself (a lock on Linux, no write sharing on Windows): a window started beside
// it writes START-2.log and so on, and never cuts the first one's.
class StartLog {
public:
    // Opens (creates or empties) the first start log in `dir` that no running
    // window holds; false with `error` set when that fails.
    bool open(const fs::path& dir) {
        for (int n = 1; n <= kStartLogs; ++n) {
            fs::path path = dir / (n == 1 ? std::string("START.log") : "START-" + std::to_string(n) + ".log");
            bool held = false;
            if (open_one(path, held)) return true;
            if (!held) return false;
        }
        return false;
    }

    const std::string& error() const { return error_; }

    // Opens `path` for this process alone and empties it; `held` when another
    // window has it.
    bool open_one(const fs::path& path, bool& held) {
#ifdef _WIN32
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            DWORD code = GetLastError();
            held = code == ERROR_SHARING_VIOLATION;
            error_ = std::system_category().message(int(code)) + ": " + path_to_utf8(path);
            return false;
        }
        SetEndOfFile(h);
        fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
        if (fd_ < 0) CloseHandle(h);
#else
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            int code = errno;
            ::close(fd_);
            fd_ = -1;
            errno = code;
            held = code == EWOULDBLOCK;
        }
        if (fd_ >= 0 && ftruncate(fd_, 0) != 0) {
            int code = errno;
            ::close(fd_);
            fd_ = -1;
            errno = code;
        }
#endif
        if (fd_ < 0) {
            error_ = std::error_code(errno, std::generic_category()).message() + ": " + path_to_utf8(path);
            return false;
        }
        return true;
    }

    // Standard output and standard error write to the log from now on, each line at once.
    void redirect() {
        std::fflush(stdout);
        std::fflush(stderr);
#ifdef _WIN32
        _dup2(fd_, 1);
        _dup2(fd_, 2);
        SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));
        SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(2)));
        _close(fd_);
#else
        dup2(fd_, STDOUT_FILENO);
        dup2(fd_, STDERR_FILENO);
        ::close(fd_);
#endif
        fd_ = -1;
#ifdef _WIN32
        // The Windows C runtime takes _IOLBF as full buffering: no buffer at all
        // is the only way there that each line reaches the file at once.
        std::setvbuf(stdout, nullptr, _IONBF, 0);
#else
        std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
#endif
        std::setvbuf(stderr, nullptr, _IONBF, 0);
    }

    void close() {
        std::fflush(stdout);
        std::fflush(stderr);
    }

private:
    int fd_ = -1;
    std::string error_;
};

}  // namespace

int boot(int argc, char** argv) {
    fs::path app_dir;
    try {
        app_dir = fs::canonical(platform::executable_path()).parent_path();
        set_env("TCL_LIBRARY", path_to_utf8(app_dir / "tcl" / "tcl8.6"));
        set_env("TK_LIBRARY", path_to_utf8(app_dir / "tcl" / "tk8.6"));
        prepend_search_path(app_dir);
#ifndef _WIN32
        // The shipped fontconfig file adds the shipped fonts to the system's.
        if (fs::exists(app_dir / "fonts.conf")) set_env("FONTCONFIG_FILE", path_to_utf8(app_dir / "fonts.conf"));
#endif
        platform::add_library_directory(app_dir);
        if (pdf_library_dir(app_dir) != app_dir) platform::add_library_directory(pdf_library_dir(app_dir));
        platform::set_app_identity(kIdentity);
    } catch (...) {
        return 1;  // before the start log: nothing to report to
    }

    StartLog log;
    if (!log.open(app_dir.parent_path())) {
        platform::message_box("Zelvo", log.error());
        return 1;
    }
    log.redirect();

    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    try {
        main_window(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Start aplikacji nie powiódł się.\n%s\n", failure_report(e).c_str());
        log.close();
        return 1;
    } catch (...) {
        std::fprintf(stderr, "Start aplikacji nie powiódł się: nieznany błąd.\n");
        log.close();
        return 1;
    }
    log.close();
    return 0;
}

}  // namespace ridara::shell
