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
    std::string value = utf8_text(dir);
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

// The start log, open for the life of the process.
class StartLog {
public:
    // Opens (creates or empties) the file; false with `error` set when that fails.
    bool open(const fs::path& path) {
#ifdef _WIN32
        fd_ = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
#endif
        if (fd_ < 0) {
            error_ = std::error_code(errno, std::generic_category()).message() + ": " + utf8_text(path);
            return false;
        }
        return true;
    }

    const std::string& error() const { return error_; }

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
        set_env("TCL_LIBRARY", utf8_text(app_dir / "tcl" / "tcl8.6"));
        set_env("TK_LIBRARY", utf8_text(app_dir / "tcl" / "tk8.6"));
        prepend_search_path(app_dir);
#ifndef _WIN32
        // The shipped fontconfig file adds the shipped fonts to the system's.
        if (fs::exists(app_dir / "fonts.conf")) set_env("FONTCONFIG_FILE", utf8_text(app_dir / "fonts.conf"));
#endif
        platform::add_library_directory(app_dir);
        if (pdf_library_dir(app_dir) != app_dir) platform::add_library_directory(pdf_library_dir(app_dir));
        platform::set_app_identity(kIdentity);
    } catch (...) {
        return 1;  // before the start log: nothing to report to
    }

    StartLog log;
    if (!log.open(app_dir.parent_path() / "START.log")) {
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
