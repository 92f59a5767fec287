// The product file `zelvo-ridara` itself on a private X server: it installs into a
// fresh cache folder, opens the window with its arguments made absolute and ends
// with 0 when the window is closed; a failure shows the start-up failure message.
// The test speaks to the programs' Tk interpreters with `send` and closes the main
// window as a window manager does, with WM_DELETE_WINDOW.
#include <gtest/gtest.h>
// gtest before Xlib: Xlib's macros (None, Bool) would break gtest's own names.
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/pidfd.h>
#include <sys/wait.h>
#include <tcl.h>
#include <tk.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/support.h"
#include "xvfb.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ridara::testing::read_file;
using ridara::testing::TempDir;
using ridara::testing::write_file;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The launcher started in `cwd` with XDG_CACHE_HOME set; its standard error goes to a file.
class Launcher {
public:
    Launcher(const fs::path& cwd, const std::string& cache, const std::vector<std::string>& args, const fs::path& err) {
        std::vector<std::string> env_text{"XDG_CACHE_HOME=" + cache};
        for (char** e = environ; *e; ++e)
            if (!std::string(*e).starts_with("XDG_CACHE_HOME=")) env_text.push_back(*e);
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> words{PRODUCT};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);

        std::string dir = cwd.string(), out = err.string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int rc = posix_spawn(&pid_, PRODUCT, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("cannot start " PRODUCT);
        pidfd_ = pidfd_open(pid_, 0);
    }
    ~Launcher() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            wait(10s);
        }
        if (pidfd_ >= 0) close(pidfd_);
    }
    int pidfd() const { return pidfd_; }
    bool ended() {
        pollfd p{pidfd_, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }
    // The exit status, or -1 when it still runs after `timeout`.
    int wait(std::chrono::milliseconds timeout) {
        pollfd p{pidfd_, POLLIN, 0};
        if (poll(&p, 1, int(timeout.count())) != 1) return -1;
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
};

// A private X server, the test's own Tk interpreter for `send`, and an Xlib
// connection that wakes the waits when windows or root properties change.
class Screen {
public:
    Screen() {
        setenv("DISPLAY", server_.display().c_str(), 1);
        Tcl_FindExecutable(nullptr);
        interp_ = Tcl_CreateInterp();
        if (Tcl_Init(interp_) != TCL_OK || Tk_Init(interp_) != TCL_OK) throw std::runtime_error(result());
        eval("wm withdraw .");
        x_ = XOpenDisplay(nullptr);
        if (!x_) throw std::runtime_error("XOpenDisplay");
        XSelectInput(x_, DefaultRootWindow(x_), PropertyChangeMask | SubstructureNotifyMask);
        XFlush(x_);
    }
    ~Screen() {
        XCloseDisplay(x_);
        Tcl_DeleteInterp(interp_);
    }

    std::string eval(const std::string& script) {
        if (Tcl_EvalEx(interp_, script.c_str(), -1, TCL_EVAL_GLOBAL) != TCL_OK) throw std::runtime_error(result());
        return result();
    }
    std::string send(const std::string& app, const std::string& script) {
        Tcl_Obj* words[] = {Tcl_NewStringObj("send", -1), Tcl_NewStringObj("--", -1),
                            Tcl_NewStringObj(app.c_str(), -1), Tcl_NewStringObj(script.c_str(), -1)};
        for (auto* w : words) Tcl_IncrRefCount(w);
        int rc = Tcl_EvalObjv(interp_, 4, words, TCL_EVAL_GLOBAL);
        for (auto* w : words) Tcl_DecrRefCount(w);
        if (rc != TCL_OK) throw std::runtime_error("send: " + result());
        return result();
    }
    // Polls `done` whenever the display reports a change, until the deadline or
    // until the launcher ends.
    bool wait_until(const std::function<bool()>& done, Launcher& launcher, std::chrono::milliseconds timeout) {
        auto deadline = Clock::now() + timeout;
        for (;;) {
            try {
                if (done()) return true;
            } catch (const std::exception&) {
                // a window that is not there yet
            }
            if (launcher.ended()) return false;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            pollfd fds[] = {{ConnectionNumber(x_), POLLIN, 0}, {launcher.pidfd(), POLLIN, 0}};
            poll(fds, 2, int(std::min<long>(left.count(), 1000)));
            while (XPending(x_)) {
                XEvent ev;
                XNextEvent(x_, &ev);
            }
        }
    }
    bool wait_for_interp(const std::string& app, Launcher& launcher, std::chrono::milliseconds timeout) {
        return wait_until([&] { return eval("expr {{" + app + "} in [winfo interps]}") == "1"; }, launcher, timeout);
    }
    // What a window manager does when the user clicks the close box.
    void close_window(const std::string& app) {
        Window wrapper = std::stoul(send(app, "wm frame ."), nullptr, 16);
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = wrapper;
        ev.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = long(XInternAtom(x_, "WM_DELETE_WINDOW", False));
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(x_, wrapper, False, NoEventMask, &ev);
        XFlush(x_);
    }

private:
    std::string result() const { return Tcl_GetStringResult(interp_); }

    ridara::testing::Xvfb server_;
    Tcl_Interp* interp_ = nullptr;
    ::Display* x_ = nullptr;
};

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class ProductTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { screen = std::make_unique<Screen>(); }
    static void TearDownTestSuite() { screen.reset(); }
    static inline std::unique_ptr<Screen> screen;

    TempDir cache, work;
    fs::path err = work / "stderr.txt";
};

TEST_F(ProductTest, InstallsOpensTheWindowWithAbsoluteArgumentsAndEndsWithZero) {
    fs::copy_file(ridara::testing::example_dir() / "FS_12_2024.pdf", work / "FS_12_2024.pdf");
    Launcher launcher(work.path(), cache.path().string(), {"FS_12_2024.pdf"}, err);
    ASSERT_TRUE(screen->wait_for_interp("ridara", launcher, 120s)) << read_file(err);

    fs::path base = cache / "Zelvo" / "Ridara";
    auto top = names_in(base);
    ASSERT_EQ(top.size(), 2u) << "the install directory and START.log";
    EXPECT_TRUE(top[0].starts_with("0.4-") && top[0].size() == 15) << top[0];
    EXPECT_EQ(top[1], "START.log");
    EXPECT_EQ(screen->send("ridara", "pwd"), (base / top[0]).string());
    EXPECT_EQ(screen->send("ridara", "set env(ZELVO_ROOT)"), fs::path(PRODUCT).parent_path().string());
    EXPECT_EQ(screen->send("ridara", ".body.list get 0 end"),
              "{FS_12_2024.pdf     ·     " + work.path().string() + "}");

    screen->close_window("ridara");
    EXPECT_EQ(launcher.wait(60s), 0);
    EXPECT_EQ(read_file(err), "") << "nothing to report";
}

TEST_F(ProductTest, AFailureShowsTheStartupFailureMessageAndEndsWithOne) {
    write_file(work / "not-a-folder", "");
    Launcher launcher(work.path(), (work / "not-a-folder").string(), {}, err);
    // The box comes from the launcher's own Tk interpreter, named after its program.
    ASSERT_TRUE(screen->wait_until(
        [&] { return screen->send("zelvo-ridara", "winfo ismapped .__tk__messagebox") == "1"; }, launcher, 60s))
        << read_file(err);
    const std::string text = "Błąd uruchamiania programu\nmkdir " + (work / "not-a-folder").string() + ": Not a directory";
    EXPECT_EQ(screen->send("zelvo-ridara", "wm title .__tk__messagebox"), "Zelvo Ridara 0.4");
    EXPECT_EQ(screen->send("zelvo-ridara", ".__tk__messagebox.msg cget -text"), text);
    EXPECT_EQ(screen->send("zelvo-ridara", ".__tk__messagebox.bitmap cget -image"), "::tk::icons::error");
    screen->send("zelvo-ridara", "after 0 {.__tk__messagebox.ok invoke}");
    EXPECT_EQ(launcher.wait(60s), 1);
    EXPECT_TRUE(contains(read_file(err), text)) << read_file(err);
}

}  // namespace
