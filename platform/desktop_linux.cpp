#ifndef _WIN32
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/desktop.h"
#include "platform/failure.h"
#include "platform/platform.h"


namespace ridara::platform {

namespace {

std::string identity_value;

// Tcl/Tk entry points, resolved at run time so that the platform library does
// not pull Tk into every program that links it.
struct TkApi {
    void (*find_executable)(const char*);
    void* (*create_interp)();
    int (*init)(void*);
    int (*tk_init)(void*);
    const char* (*set_var)(void*, const char*, const char*, const char*, int);
    int (*eval)(void*, const char*, int, int);
    void (*delete_interp)(void*);
};

bool load_tk(TkApi& api) {
    void* tcl = dlopen("libtcl8.6.so", RTLD_NOW | RTLD_GLOBAL);
    if (!tcl) tcl = dlopen("libtcl8.6.so.0", RTLD_NOW | RTLD_GLOBAL);
    void* tk = dlopen("libtk8.6.so", RTLD_NOW | RTLD_GLOBAL);
    if (!tk) tk = dlopen("libtk8.6.so.0", RTLD_NOW | RTLD_GLOBAL);
    if (!tcl || !tk) return false;
    auto sym = [](void* lib, const char* name) { return dlsym(lib, name); };
    api.find_executable = reinterpret_cast<decltype(api.find_executable)>(sym(tcl, "Tcl_FindExecutable"));
    api.create_interp = reinterpret_cast<decltype(api.create_interp)>(sym(tcl, "Tcl_CreateInterp"));
    api.init = reinterpret_cast<decltype(api.init)>(sym(tcl, "Tcl_Init"));
    api.tk_init = reinterpret_cast<decltype(api.tk_init)>(sym(tk, "Tk_Init"));
    api.set_var = reinterpret_cast<decltype(api.set_var)>(sym(tcl, "Tcl_SetVar2"));
    api.eval = reinterpret_cast<decltype(api.eval)>(sym(tcl, "Tcl_EvalEx"));
    api.delete_interp = reinterpret_cast<decltype(api.delete_interp)>(sym(tcl, "Tcl_DeleteInterp"));
    return api.find_executable && api.create_interp && api.init && api.tk_init && api.set_var && api.eval &&
           api.delete_interp;
}

// The Tk form of the box; returns false when no display or no Tk is reachable.
bool tk_box(const std::string& caption, const std::string& text) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return false;
    TkApi api{};
    if (!load_tk(api)) return false;
    std::string exe;
    try {
        exe = executable_path().string();
    } catch (const std::exception&) {
    }
    api.find_executable(exe.empty() ? nullptr : exe.c_str());
    void* interp = api.create_interp();
    constexpr int global = 1;  // TCL_GLOBAL_ONLY
    api.set_var(interp, "argv0", nullptr, exe.empty() ? "ridara" : exe.c_str(), global);
    api.set_var(interp, "argv", nullptr, "", global);
    api.set_var(interp, "argc", nullptr, "0", global);
    bool shown = false;
    if (api.init(interp) == 0 && api.tk_init(interp) == 0) {
        api.set_var(interp, "caption", nullptr, caption.c_str(), global);
        api.set_var(interp, "text", nullptr, text.c_str(), global);
        const char* script =
            "wm withdraw .\n"
            "tk_messageBox -parent . -icon error -type ok -title $caption -message $text\n"
            "destroy .\n";
        shown = api.eval(interp, script, -1, 0x20000 /* TCL_EVAL_GLOBAL */) == 0;
    }
    api.delete_interp(interp);
    return shown;
}

}  // namespace

void message_box(const std::string& caption, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    tk_box(caption, text);
}

void set_app_identity(const std::string& identity) { identity_value = identity; }

const std::string& app_identity() { return identity_value; }

void add_library_directory(const std::filesystem::path& dir) {
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0)
        throw std::system_error(errno, std::generic_category(), dir.string());
    if (!S_ISDIR(st.st_mode))
        throw std::system_error(ENOTDIR, std::generic_category(), dir.string());
    const char* old = std::getenv("LD_LIBRARY_PATH");
    std::string value = dir.string();
    // An empty element would mean the working directory: never add one.
    if (old && *old) value += std::string(":") + old;
    if (setenv("LD_LIBRARY_PATH", value.c_str(), 1) != 0)
        throw std::system_error(errno, std::generic_category(), "LD_LIBRARY_PATH");
}

std::optional<std::string> environment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

char path_list_separator() { return ':'; }

namespace {

bool on_search_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string list = path;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string dir = list.substr(start, end - start);
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

std::filesystem::path documents_dir() {
    const char* home = std::getenv("HOME");
    return home && home[0] == '/' ? std::filesystem::path(home) : std::filesystem::path();
}

namespace {

constexpr int kOpenerWaitMilliseconds = 3000;

// The status of xdg-open, or 0 when it is still running after the wait (it then
// runs the file manager itself, which may stay open for as long as the user likes).
int opener_status(pid_t opener) {
    for (int waited = 0; waited < kOpenerWaitMilliseconds; waited += 50) {
        int status = 0;
        pid_t done = waitpid(opener, &status, WNOHANG);
        if (done == opener) return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
        if (done < 0 && errno != EINTR) return 0;
        usleep(50 * 1000);
    }
    return 0;
}

}  // namespace

void open_folder(const std::filesystem::path& dir) {
    if (!on_search_path("xdg-open")) throw SystemFailure("brak programu xdg-open");
    // xdg-open runs in a grandchild, so that nothing waits for a file manager that
    // it may become and no zombie stays behind; the child waits a moment for its
    // status and hands it on.
    std::string d = dir.string();
    char* argv[] = {const_cast<char*>("xdg-open"), d.data(), nullptr};
    pid_t child = fork();
    if (child < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (child == 0) {
        pid_t grandchild = fork();
        if (grandchild == 0) {
            execvp("xdg-open", argv);
            _exit(127);
        }
        _exit(grandchild < 0 ? 127 : opener_status(grandchild));
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    if (code == 127) throw SystemFailure("nie można uruchomić programu xdg-open");
    // xdg-open's own codes: 3 a needed tool is missing, 4 the action failed.
    if (code == 3 || code == 4) throw SystemFailure("brak menedżera plików, który otworzy folder (xdg-open: kod " + std::to_string(code) + ")");
    if (code != 0) throw SystemFailure("xdg-open zakończył się kodem " + std::to_string(code));
}

}  // namespace ridara::platform
#endif
