// The real program `ridara`, started from a copy of the application directory on
// the test's X server. The test talks to its window with Tk's `send` and closes it
// as a window manager does, with a WM_DELETE_WINDOW client message.
#include <gtest/gtest.h>
// gtest before Xlib: Xlib's macros (None, Bool) would break gtest's own names.
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/pidfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tcl.h>
#include <tk.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/support.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ridara::testing::read_file;
using ridara::testing::write_file;

namespace {

using Clock = std::chrono::steady_clock;
using Env = std::map<std::string, std::optional<std::string>>;  // nullopt removes the variable

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A base directory beside a hard-linked copy of the application directory, as the
// launcher's install directory sits in its base directory with START.log.
class Install {
public:
    Install() {
        fs::create_directories(SHELL_TEST_WORK);
        std::random_device rd;
        do base_ = fs::path(SHELL_TEST_WORK) / ("base-" + std::to_string(rd()));
        while (!fs::create_directory(base_));
        fs::copy(ridara::testing::app_dir(), app(), fs::copy_options::recursive | fs::copy_options::create_hard_links);
    }
    ~Install() {
        std::error_code ec;
        fs::permissions(log(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(base_, ec);
    }
    fs::path base() const { return base_; }
    fs::path app() const { return base_ / "app"; }
    fs::path log() const { return base_ / "START.log"; }

private:
    fs::path base_;
};

// One run of the program; its own output, before any redirection, goes to `output`.
class Stage {
public:
    Stage(const Install& install, const std::vector<std::string>& args, const Env& changes, const fs::path& output) {
        std::map<std::string, std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            auto eq = entry.find('=');
            if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        for (const auto& [name, value] : changes) {
            if (value)
                env[name] = *value;
            else
                env.erase(name);
        }
        std::vector<std::string> env_text;
        for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);

        std::string exe = (install.app() / "ridara").string();
        std::vector<std::string> words{exe};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);

        std::string dir = install.app().string(), out = output.string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("cannot start " + exe);
        pidfd_ = pidfd_open(pid_, 0);
        if (pidfd_ < 0) throw std::runtime_error("pidfd_open");
    }
    ~Stage() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            wait(0s);
        }
        if (pidfd_ >= 0) close(pidfd_);
    }

    int pidfd() const { return pidfd_; }
    bool ended() {
        pollfd p{pidfd_, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }
    // The exit status, or -1 when the program is still running after `timeout`.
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

// The test's own Tk interpreter, for `send`, and an Xlib connection for the
// client message and for waiting on changes of the interpreter registry.
class Display {
public:
    Display() {
        Tcl_FindExecutable(nullptr);
        interp_ = Tcl_CreateInterp();
        if (Tcl_Init(interp_) != TCL_OK || Tk_Init(interp_) != TCL_OK) throw std::runtime_error(result());
        eval("wm withdraw .");
        x_ = XOpenDisplay(nullptr);
        if (!x_) throw std::runtime_error("XOpenDisplay");
        XSelectInput(x_, DefaultRootWindow(x_), PropertyChangeMask | SubstructureNotifyMask);
        XFlush(x_);
    }
    ~Display() {
        XCloseDisplay(x_);
        Tcl_DeleteInterp(interp_);
    }

    std::string eval(const std::string& script) {
        if (Tcl_EvalEx(interp_, script.c_str(), -1, TCL_EVAL_GLOBAL) != TCL_OK) throw std::runtime_error(result());
        return result();
    }

    // Evaluates `script` in the program's interpreter and returns its result.
    std::string send(const std::string& script) {
        Tcl_Obj* words[] = {Tcl_NewStringObj("send", -1), Tcl_NewStringObj("--", -1), Tcl_NewStringObj("ridara", -1),
                            Tcl_NewStringObj(script.c_str(), -1)};
        for (auto* w : words) Tcl_IncrRefCount(w);
        int rc = Tcl_EvalObjv(interp_, 4, words, TCL_EVAL_GLOBAL);
        for (auto* w : words) Tcl_DecrRefCount(w);
        if (rc != TCL_OK) throw std::runtime_error("send: " + result());
        return result();
    }

    // Waits until `done` holds, re-checking whenever the display reports a new
    // top-level window or a changed root property (such as the interpreter
    // registry); false when the program ends first or the time runs out.
    bool wait_until(const std::function<bool()>& done, Stage& stage, std::chrono::milliseconds timeout) {
        auto deadline = Clock::now() + timeout;
        while (true) {
            if (done()) return true;
            if (stage.ended()) return false;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            pollfd fds[] = {{ConnectionNumber(x_), POLLIN, 0}, {stage.pidfd(), POLLIN, 0}};
            poll(fds, 2, int(left.count()));
            while (XPending(x_)) {
                XEvent ev;
                XNextEvent(x_, &ev);
            }
        }
    }

    // Waits until the program's interpreter "ridara" is registered on the display.
    bool wait_for_program(Stage& stage, std::chrono::milliseconds timeout) {
        return wait_until([this] { return eval("expr {{ridara} in [winfo interps]}") == "1"; }, stage, timeout);
    }

    // What a window manager does when the user clicks the close box.
    void close_window() {
        Window wrapper = std::stoul(send("wm frame ."), nullptr, 16);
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

    Tcl_Interp* interp_ = nullptr;
    ::Display* x_ = nullptr;
};

class BootTest : public ::testing::Test {
protected:
    Stage run(const std::vector<std::string>& args, const Env& env) {
        return Stage(install, args, env, install.base() / "output.txt");
    }
    std::string output() { return read_file(install.base() / "output.txt"); }
    std::string start_log() { return read_file(install.log()); }
    Env with_root() { return {{"ZELVO_ROOT", install.base().string()}}; }

    Install install;
    Display display;
};

TEST_F(BootTest, StartLogHoldsOnlyTheLatestStartAndAMissingZelvoRootFails) {
    write_file(install.log(), "stale output of an earlier start\n");
    {
        Stage failed = run({}, {{"ZELVO_ROOT", std::nullopt}});
        EXPECT_EQ(failed.wait(60s), 1);
        std::string log = start_log();
        EXPECT_TRUE(contains(log, "Start aplikacji nie powiódł się")) << log;
        EXPECT_TRUE(contains(log, "ZELVO_ROOT")) << log;
        EXPECT_FALSE(contains(log, "stale")) << log;
    }

    std::string pdf = (ridara::testing::example_dir() / "FS_12_2024.pdf").string();
    Stage stage = run({pdf}, with_root());
    ASSERT_TRUE(display.wait_for_program(stage, 60s)) << output();
    EXPECT_EQ(start_log(), "") << "the failed start's report is gone";
    std::string app = install.app().string();
    EXPECT_EQ(display.send("set env(TCL_LIBRARY)"), app + "/tcl/tcl8.6");
    EXPECT_EQ(display.send("set env(TK_LIBRARY)"), app + "/tcl/tk8.6");
    EXPECT_EQ(display.send("string range $env(PATH) 0 " + std::to_string(app.size())), app + ":");
    EXPECT_EQ(display.send("winfo class ."), "Zelvo.eInvoiceRidara");
    EXPECT_EQ(display.send("pwd"), app);
    EXPECT_EQ(display.send("set app::dest"), install.base().string() + "/OUT");
    EXPECT_EQ(display.send(".body.list get 0 end"), "{FS_12_2024.pdf     ·     " + pdf.substr(0, pdf.rfind('/')) + "}");

    // Both output streams land in the start log, each line at once and in UTF-8.
    display.send("puts {na standardowe wyjście}; puts stderr {na standardowe wyjście błędów}");
    const std::string expected = "na standardowe wyjście\nna standardowe wyjście błędów\n";
    EXPECT_EQ(start_log(), expected);

    display.close_window();
    EXPECT_EQ(stage.wait(60s), 0);
    EXPECT_EQ(start_log(), expected);
}

TEST_F(BootTest, AFailingEventHandlerIsReportedInTheStartLog) {
    write_file(install.base() / "file", "x");
    Stage stage = run({}, {{"ZELVO_ROOT", (install.base() / "file").string()}});
    ASSERT_TRUE(display.wait_for_program(stage, 60s)) << output();
    // "Otwórz folder" on a destination below a file: the folder cannot be created.
    EXPECT_EQ(display.send("after 0 {.body.row2.open invoke}; update; winfo exists .body.row2.open"), "1");
    std::string log = start_log();
    EXPECT_TRUE(contains(log, "Błąd w obsłudze zdarzenia")) << log;
    EXPECT_TRUE(contains(log, (install.base() / "file" / "OUT").string())) << log;
    display.close_window();
    EXPECT_EQ(stage.wait(60s), 0);
}

TEST_F(BootTest, AStartLogThatCannotBeOpenedGivesTheMessageAndStatusOne) {
    fs::create_directory(install.log());  // a folder in its place cannot be opened, not even by root

    // Without a display the message goes to standard error only.
    {
        Stage stage = run({}, {{"ZELVO_ROOT", install.base().string()}, {"DISPLAY", std::nullopt}});
        EXPECT_EQ(stage.wait(60s), 1);
        EXPECT_TRUE(contains(output(), install.log().string())) << output();
    }

    Stage stage = run({}, with_root());
    ASSERT_TRUE(display.wait_for_program(stage, 60s)) << output();
    EXPECT_EQ(display.send("wm title .__tk__messagebox"), "Zelvo");
    EXPECT_EQ(display.send(".__tk__messagebox.bitmap cget -image"), "::tk::icons::error");
    EXPECT_TRUE(contains(display.send(".__tk__messagebox.msg cget -text"), install.log().string()));
    EXPECT_EQ(display.send("winfo exists .body"), "0") << "no main window";
    display.send("after 0 {.__tk__messagebox.ok invoke}");
    EXPECT_EQ(stage.wait(60s), 1);
    EXPECT_TRUE(fs::is_directory(install.log()));
}

TEST_F(BootTest, AReadOnlyStartLogGivesStatusOne) {
    if (geteuid() == 0) GTEST_SKIP() << "root may write a read-only file";
    write_file(install.log(), "");
    fs::permissions(install.log(), fs::perms::owner_read);
    Stage stage = run({}, {{"ZELVO_ROOT", install.base().string()}, {"DISPLAY", std::nullopt}});
    EXPECT_EQ(stage.wait(60s), 1);
    EXPECT_TRUE(contains(output(), install.log().string())) << output();
}

TEST_F(BootTest, ABatchOnTheExampleShowsItsLinesTaggedAndTheSummary) {
    fs::path example = ridara::testing::example_dir();
    fs::path copy = install.base() / "kopia_FS_19_2024.epp";
    fs::copy_file(example / "faktura_FS_19_2024.epp", copy);
    fs::path out = install.base() / "wynik";
    Stage stage = run({}, with_root());
    ASSERT_TRUE(display.wait_for_program(stage, 60s)) << output();

    display.send("app::add [list {" + (example / "faktura_FS_19_2024.epp").string() + "} {" + copy.string() + "} {" +
                 (example / "FS_19_2024.pdf").string() + "}]; set app::dest {" + out.string() + "}; app::start");
    EXPECT_EQ(display.send(".body.start cget -text"), "Trwa konwersja i walidacja…");
    display.close_window();  // refused while the batch runs
    ASSERT_TRUE(display.wait_until([&] { return display.send("winfo exists .__tk__messagebox") == "1"; }, stage, 60s))
        << start_log();
    EXPECT_EQ(display.send("wm title .__tk__messagebox"), "Zelvo");
    EXPECT_EQ(display.send(".__tk__messagebox.msg cget -text"), "Poczekaj na koniec walidacji.");
    display.send("after 0 {.__tk__messagebox.ok invoke}");

    // Waits inside the program until the end marker has been taken.
    display.send(
        "set app::ticks 0\n"
        "while {[.body.start cget -state] ne {normal} && [incr app::ticks] < 6000} {\n"
        "    after 100 {set app::tick 1}; vwait app::tick\n"
        "}");
    std::string lines = display.send(
        "set lines {}\n"
        "for {set i 1} {$i < [.body.log index end]} {incr i} {\n"
        "    set text [.body.log get $i.0 \"$i.0 lineend\"]\n"
        "    if {$text ne {}} {lappend lines \"[.body.log tag names $i.0] $text\"}\n"
        "}\n"
        "join $lines \\n");
    EXPECT_EQ(lines,
              "ok OK   FS_19_2024_ZUGFeRD   S · 847.80 PLN\n"
              "bad BŁĄD FS 19/2024  Powtórzony numer w partii\n"
              "ok Zapisano 1   •   Pominięto 1");
    EXPECT_TRUE(fs::is_regular_file(out / "FS_19_2024_ZUGFeRD.pdf"));
    EXPECT_EQ(display.send(".body.start cget -text"), "Konwertuj i sprawdź");

    display.close_window();
    EXPECT_EQ(stage.wait(60s), 0);
}

}  // namespace
