// The main window in this process, in a real Tk window on the test's X server,
// driven through its Tcl commands and widgets.
#include <gtest/gtest.h>
#include <tcl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/text.h"
#include "platform/signals.h"
#include "shell/app.h"
#include "shell/filelist.h"
#include "shell/report.h"
#include "support/child.h"
#include "support/support.h"
#include "xvfb.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ridara::shell::App;
using ridara::shell::AppOptions;
using ridara::shell::MessageIcon;
using ridara::testing::TempDir;
using ridara::testing::write_file;

namespace {

// What the window passed to its message callback. The default equality lets a test compare the
// whole vector of messages at once, so a box too many fails just as a wrong text does.
struct Message {
    MessageIcon icon;
    std::string title;
    std::string text;
    bool operator==(const Message&) const = default;
};

// One line of the log pane. The tags are kept as the text Tk returns, a Tcl list of names, so an
// untagged line has an empty string here.
struct Line {
    std::string text;
    std::string tags;
    bool operator==(const Line&) const = default;
};

// gtest finds these by argument-dependent lookup, so they must stay in the namespace of their
// types. A printed message leaves out the icon: two messages that differ in the icon alone look
// the same in a failure report.
std::ostream& operator<<(std::ostream& os, const Line& l) { return os << '[' << l.tags << "] " << l.text; }
std::ostream& operator<<(std::ostream& os, const Message& m) { return os << m.title << ": " << m.text; }

// Compared with ".body.log get 1.0 end-1c". A Tk text widget keeps a newline of its own at the
// end, and end-1c leaves that one out, so no trailing newline belongs here.
const std::string kInitialLog =
    "Gotowy. Wybierz eksport zbiorczy lub pojedyncze EPP i pasujące PDF-y.\n"
    "Potwierdzenia sprzedaży otrzymają oznaczenie TEST.";
// Stands between the file name and the folder in a list row: a middle dot with five blanks on
// either side. It has to match the rows of the window to the last blank, because entry() builds
// the expected rows from it.
const std::string kSeparator = "     \u00B7     ";

// Quotes the items as a Tcl list, so that paths with blanks or braces can be pasted into a script
// and come out as single elements: the one item "/x/a b" becomes {/x/a b}. The pointers refer to
// the caller's strings, which stay alive during the call. Tcl allocates the result, so it is
// copied and then given back with Tcl_Free.
std::string tcl_list(const std::vector<std::string>& items) {
    std::vector<const char*> argv;
    for (const auto& s : items) argv.push_back(s.c_str());
    char* merged = Tcl_Merge(int(argv.size()), argv.data());
    std::string out = merged;
    Tcl_Free(merged);
    return out;
}

// The reverse of tcl_list. Tcl_SplitList puts the pointer array and the strings into one block, so
// the items are copied first and a single Tcl_Free then releases everything. Text that is no valid
// list throws, which fails the test instead of giving a wrong count.
std::vector<std::string> split(const std::string& list) {
    int n = 0;
    const char** items = nullptr;
    if (Tcl_SplitList(nullptr, list.c_str(), &n, &items) != TCL_OK) throw std::runtime_error("not a list: " + list);
    std::vector<std::string> out(items, items + n);
    Tcl_Free(reinterpret_cast<char*>(items));
    return out;
}

// A batch runner that logs given lines once the test releases it.
class HeldRunner {
public:
    // The steps are sent as progress before the runner waits, the lines are logged after it was
    // released. A test can therefore look at the window in the middle of a batch with a known
    // progress.
    explicit HeldRunner(std::vector<std::string> lines, std::vector<std::pair<int, int>> steps = {})
        : lines_(std::move(lines)), steps_(std::move(steps)) {}
    // Takes the place of the real batch. It records its arguments under the mutex, sends the
    // steps, waits, then logs the lines and returns default counts. It does not look at any
    // request to stop, so a batch held here ends by release() alone.
    ridara::Counts operator()(const std::vector<std::string>& files, const std::string& dest,
                              const ridara::LogCallback& log, const ridara::ProgressCallback& progress) {
        std::unique_lock<std::mutex> lock(mutex_);
        files_ = files;
        dest_ = dest;
        ++calls_;
        for (auto [finished, total] : steps_) progress(finished, total);
        // Waiting gives up the mutex, so release(), files(), dest() and calls() can be used from
        // the test's thread while the batch is held. The predicate covers a release that came
        // before the wait as well as a spurious wake-up.
        released_.wait(lock, [this] { return open_; });
        for (const auto& line : lines_) log(line);
        return {};
    }
    // The gate stays open from here on: nothing sets open_ back to false. A release before the
    // start lets the first batch run straight through, and later batches of the same runner are
    // not held either.
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        released_.notify_all();
    }
    // Returns a copy taken under the lock, since the worker may write the member at the same
    // moment. The list is empty until the runner was called.
    std::vector<std::string> files() {
        std::lock_guard<std::mutex> lock(mutex_);
        return files_;
    }
    std::string dest() {
        std::lock_guard<std::mutex> lock(mutex_);
        return dest_;
    }
    int calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    std::vector<std::string> lines_;
    std::vector<std::pair<int, int>> steps_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool open_ = false;
    std::vector<std::string> files_;
    std::string dest_;
    int calls_ = 0;
};

// Fixture for one window at a time. A test prepares files and variables, sets held if the batch is
// to be faked, calls open() and then drives the window through eval(). The window's callbacks
// write into messages and opened, so those members have to outlive the window, which TearDown
// makes sure of.
class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both variables have to be set before open(), since a window takes its destination and
        // its remembered folders at the start. Pointing them into tmp gives a test an empty
        // settings folder, so nothing remembered by an earlier test or by the user's own settings
        // shows up.
        setenv("ZELVO_ROOT", (tmp / "root").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (tmp / "config").c_str(), 1);  // the remembered folders
    }
    void TearDown() override {
        if (held) held->release();  // a worker still waiting must end before the window goes
        // Members are destroyed in reverse order of declaration, which would take held, messages
        // and opened away before app. Resetting the window here ends its worker while everything
        // it refers to still exists.
        app.reset();
    }

    // Starts the window with recorders in place of the message box and the folder opener, so no
    // modal box can block the run. If the start-up throws, the exception reaches the caller and
    // app keeps its former value.
    void open(std::vector<std::string> args = {}, fs::path home = ridara::testing::app_dir()) {
        AppOptions options;
        options.home = home;
        options.args = std::move(args);
        options.message = [this](MessageIcon icon, const std::string& title, const std::string& text) {
            messages.push_back({icon, title, text});
        };
        options.open_folder = [this](const fs::path& dir) { opened.push_back(dir); };
        // Without held the option stays unset and the window runs its own batch. So held must be
        // assigned before open(); a runner created later would not be used. The lambda goes
        // through the member and does not copy the runner, which holds a mutex and cannot be
        // copied.
        if (held) options.run = [this](auto&... a) { return (*held)(a...); };
        app = std::make_unique<App>(std::move(options));
    }

    std::string eval(const std::string& script) { return app->eval(script); }

    // The listbox returns its rows as one Tcl list, which is split again here because rows contain
    // blanks. An empty list box gives an empty vector.
    std::vector<std::string> entries() { return split(eval(".body.list get 0 end")); }
    // The row the window is expected to show for a file. For /x/a.pdf that is "a.pdf", the
    // separator and "/x".
    std::string entry(const fs::path& file) { return file.filename().string() + kSeparator + file.parent_path().string(); }

    // The log pane line by line, each with the tags at its start.
    std::vector<Line> log_lines() {
        std::vector<Line> out;
        // The index has the form line.column, and stoi stops at the dot: "3.0" gives 3.
        int last = std::stoi(eval(".body.log index end-1c"));
        for (int i = 1; i <= last; ++i) {
            std::string at = std::to_string(i) + ".0";
            std::string text = eval(".body.log get " + at + " {" + at + " lineend}");
            // Text that ends with a newline leaves an empty line behind it, which is not a logged
            // line. Just the last line is dropped for this reason; an empty line further up is
            // kept and would show in the comparison.
            if (i == last && text.empty()) break;
            out.push_back({text, eval(".body.log tag names " + at)});
        }
        return out;
    }

    // Evaluates the <<Drop>> binding as tkdnd does on X11 for a drop at the centre
    // of `over`: on the body, %X %Y the pointer, %D the list of paths. The result
    // is the binding's.
    // tkdnd gives the drop itself no place (%X and %Y are 0): the last position tells.
    std::string drop(const std::vector<std::string>& paths, const std::string& over = ".body.list") {
        // Sends the position first, because the drop that follows carries 0 for both coordinates
        // and the window has to go by the last position it was told.
        position(over);
        // The binding's text is a script, so the percent fields are filled in as Tk would do it.
        // The outer list turns the path list into one quoted word: the paths a and b arrive as {a
        // b}, a single argument for the handler, and not as two.
        return eval("uplevel #0 [string map [list %D [list [list " + tcl_list(paths) +
                    "]] %W .body %X 0 %Y 0] [bind .body <<Drop>>]]");
    }
    // The action that the body answers to a drag over the centre of `over`.
    std::string position(const std::string& over) {
        // Geometry is settled when Tk is idle. Without this update the winfo values could still be
        // those from before the last change, and the centre would lie elsewhere.
        eval("update");
        // The centre is computed in root coordinates: the left edge plus half the width, the upper
        // edge plus half the height. A widget at 100 that is 300 wide gives 250.
        return eval("uplevel #0 [string map [list %X [expr {[winfo rootx " + over + "] + [winfo width " + over +
                    "] / 2}] %Y [expr {[winfo rooty " + over + "] + [winfo height " + over +
                    "] / 2}]] [bind .body <<DropPosition>>]]");
    }
    void set_dest(const std::string& text) {
        // Setting the variable through the C interface needs no quoting, so blanks and tabs in the
        // text arrive as they are. The destination field shows it too, since the variable is the
        // field's -textvariable.
        Tcl_SetVar2(app->interp(), "app::dest", nullptr, text.c_str(), TCL_GLOBAL_ONLY);
    }

    // The start button is disabled for as long as a batch runs, so its state stands for the
    // window's.
    bool idle() { return eval(".body.start cget -state") == "normal"; }
    void wait_idle(std::chrono::milliseconds timeout = 60s) {
        // Runs the event loop while waiting, as the worker's lines and its end mark are taken up
        // there; a plain sleep would wait in vain. A failed ASSERT leaves this helper alone, so
        // the calling test goes on with its next line.
        ASSERT_TRUE(app->process_until([this] { return idle(); }, timeout)) << "the batch did not end";
    }

    // Declared first and therefore destroyed last, so the temporary folder outlives the other
    // members.
    TempDir tmp;
    std::unique_ptr<App> app;
    std::unique_ptr<HeldRunner> held;
    std::vector<Message> messages;
    std::vector<fs::path> opened;
};

TEST_F(AppTest, StartsWithItsTextsColoursFontsAndSizes) {
    open();
    ASSERT_TRUE(app->dnd());
    // The update puts the window on screen, without which its size and the ismapped answers would
    // not be the final ones. The helper joins its arguments with " | ", so one script can check
    // several options: show a b gives "a | b".
    eval("update; proc show args {join $args { | }}");
    struct Case {
        const char* script;
        std::string expected;
    } cases[] = {
        {"wm title .", "Zelvo   /   zOdireri Ridara   0.4"},
        {"wm minsize .", "740 590"},
        {"lindex [split [wm geometry .] +] 0", "845x645"},
        {". cget -background", "#eff3f6"},
        {"option get .body.log font Font", "{Segoe UI} 10"},
        {"wm protocol . WM_DELETE_WINDOW", "app::close"},
        // The standard dialogs load from the application's Tk library.
        {"expr {[auto_load ::tk::MessageBox] && [auto_load ::tk::dialog::file::] && "
         "[auto_load ::tk::dialog::file::chooseDir::]}",
         "1"},
        {"show [image width app::icon] [image height app::icon]", "64 | 64"},
        {".head cget -background", "#132f43"},
        {"show [image width [.head.logo cget -image]] [image height [.head.logo cget -image]]", "46 | 46"},
        {"dict get [pack info .head.logo] -padx", "18 0"},
        {".head.title cget -text", "Zelvo   /   zOdireri Ridara"},
        {"show [.head.title cget -foreground] [.head.title cget -font]", "white | {Segoe UI} 18 bold"},
        {"show [dict get [pack info .head.title] -padx] [dict get [pack info .head.title] -pady]", "20 | 15"},
        {".head.std cget -text", "ZUGFeRD   •   EN 16931"},
        {"show [.head.std cget -foreground] [.head.std cget -background]", "#92e6d9 | #132f43"},
        {"show [.body cget -background] [pack info .body]",
         "#eff3f6 | -in . -anchor center -expand 1 -fill both -ipadx 0 -ipady 0 -padx 22 -pady 14 -side top"},
        {"show [.body.row1 cget -background] [dict get [pack info .body.row1] -pady]", "#eff3f6 | 4"},
        {".body.row1.label cget -text", "Przeciągnij EPP i PDF na listę"},
        {"show [.body.row1.label cget -foreground] [.body.row1.label cget -background]", "#132f43 | #eff3f6"},
        {"show [winfo class .body.row1.choose] [.body.row1.choose cget -text]", "TButton | Dodaj pliki…"},
        {"dict get [pack info .body.row1.choose] -padx", "8"},
        {"show [winfo class .body.row1.clear] [.body.row1.clear cget -text]", "TButton | Wyczyść"},
        {"show [.body.list cget -height] [.body.list cget -relief] [.body.list cget -borderwidth]", "6 | flat | 0"},
        {"show [.body.list cget -foreground] [.body.list cget -selectbackground]", "#132f43 | #007567"},
        {"show [dict get [pack info .body.list] -in] [dict get [pack info .body.list] -fill] "
         "[dict get [pack info .body.list] -expand] [dict get [pack info .body.listbox] -pady]",
         ".body.listbox | both | 1 | 5"},
        {"show [winfo class .body.listbar] [.body.list cget -yscrollcommand] [.body.listbar cget -command]",
         "TScrollbar | .body.listbar set | .body.list yview"},
        {"show [winfo class .body.logbar] [.body.log cget -yscrollcommand] [.body.logbar cget -command]",
         "TScrollbar | .body.logbar set | .body.log yview"},
        {"show [winfo ismapped .body.listbar] [winfo ismapped .body.logbar]", "1 | 1"},
        // tkdnd on X11 resolves only the top-level window's children: the body is the target.
        {"bind .body <<Drop>>", "app::drop_on_body %D"},
        {"expr {{text/uri-list} in [bind .body <<DropTargetTypes>>]}", "1"},
        {".body.row1.count cget -text", ""},
        {"show [winfo class .body.row3.bar] [.body.row3.bar cget -mode] [.body.row3.count cget -text]",
         "TProgressbar | determinate | "},
        {"::msgcat::mclocale", "pl"},
        {"namespace eval ::tk {::msgcat::mc &Cancel}", "&Anuluj"},
        {".body.row2.label cget -text", "Zapis do   "},
        {"show [winfo class .body.row2.dest] [.body.row2.dest cget -textvariable]", "TEntry | app::dest"},
        {"dict get [pack info .body.row2.dest] -expand", "1"},
        {"show [winfo class .body.row2.browse] [.body.row2.browse cget -text]", "TButton | Zmień…"},
        {"dict get [pack info .body.row2.browse] -padx", "5"},
        {"show [winfo class .body.row2.open] [.body.row2.open cget -text]", "TButton | Otwórz folder"},
        {"show [winfo class .body.start] [.body.start cget -text] [.body.start cget -state]",
         "Button | Konwertuj i sprawdź | normal"},
        {"show [.body.start cget -background] [.body.start cget -foreground] [.body.start cget -relief] "
         "[.body.start cget -font]",
         "#007567 | white | flat | {Segoe UI} 11 bold"},
        {"show [dict get [pack info .body.start] -fill] [dict get [pack info .body.start] -pady] "
         "[dict get [pack info .body.start] -ipady]",
         "x | 10 | 8"},
        {"show [.body.log cget -height] [.body.log cget -wrap] [.body.log cget -relief] [.body.log cget -padx] "
         "[.body.log cget -pady] [.body.log cget -state]",
         "7 | word | flat | 10 | 8 | disabled"},
        {"show [.body.log cget -background] [.body.log cget -foreground]", "#132f43 | white"},
        {"show [.body.log tag cget bad -foreground] [.body.log tag cget ok -foreground]", "#ffc2a8 | #acede7"},
        {"dict get [pack info .body.log] -expand", "1"},
        {".body.log get 1.0 end-1c", kInitialLog},
        {".body.log tag names 1.0", ""},
        {"set app::dest", (tmp / "root" / "OUT").string()},
    };
    // The values are compared as the text Tcl returns, for instance "18 0" for a padding that
    // differs on its two sides. A failure names the script, and the remaining cases still run.
    for (const auto& c : cases) EXPECT_EQ(eval(c.script), c.expected) << c.script;
    EXPECT_TRUE(entries().empty());
}

TEST_F(AppTest, TheDestinationIsOutInZelvoRootInNativeForm) {
    // The root is cleaned as a path before OUT is added: a trailing slash, a doubled slash and a
    // "." part go, so "/a//./b" gives "/a/b/OUT". A relative root stays relative here; refusing it
    // is left to the start of a batch.
    struct Case {
        const char* root;
        const char* dest;
    } cases[] = {{"/a/b", "/a/b/OUT"}, {"/a/b/", "/a/b/OUT"}, {"/a//./b", "/a/b/OUT"}, {"rel", "rel/OUT"}};
    for (const auto& c : cases) {
        setenv("ZELVO_ROOT", c.root, 1);
        // The root is taken at the start, so a new window is needed for each value.
        open();
        EXPECT_EQ(eval("set app::dest"), c.dest) << c.root;
        EXPECT_EQ(eval(".body.row2.dest get"), c.dest) << "the field shows it";
        // open() builds the new window before the assignment destroys the old one. Resetting first
        // keeps two windows from existing side by side.
        app.reset();
    }
}

TEST_F(AppTest, WithoutTkdndTheWindowIsPlain) {
    TempDir home;
    // Copies the images the window needs but no tkdnd folder. The start-up must get past the
    // images for the missing package to be what is tested.
    for (const char* name : {"Zelvo_Ridara.ico", "Zelvo_Ridara.png", "logo.png"})
        fs::copy_file(ridara::testing::app_dir() / name, home / name);
    open({}, home.path());
    EXPECT_FALSE(app->dnd());
    EXPECT_EQ(eval(".body.row1.label cget -text"), "Wybierz EPP i PDF");
    // Neither the body nor the list may keep a drop binding or announce drop types, or a drag
    // would be accepted with nothing behind it.
    for (const char* w : {".body", ".body.list"}) {
        EXPECT_EQ(eval(std::string("bind ") + w + " <<Drop>>"), "") << w;
        EXPECT_EQ(eval(std::string("bind ") + w + " <<DropTargetTypes>>"), "") << w;
    }
    EXPECT_EQ(eval(".body.start cget -text"), "Konwertuj i sprawdź");
}

// A tkdnd whose registration is refused a number of times, as Windows may refuse a
// list that is not on screen yet: refusals up to the number of retries end in a
// drop target; one more leaves a working window without drops.
TEST_F(AppTest, ARefusedDropRegistrationIsRetriedThenTheWindowGoesOnWithoutDrops) {
    // With three retries there are four attempts in all. Three refusals leave the fourth attempt
    // to succeed, four use them all up, and the window then shows the label of a window without
    // drops.
    struct Case {
        int refusals;
        bool dnd;
        const char* label;
    } cases[] = {{1, true, "Przeciągnij EPP i PDF na listę"},
                 {3, true, "Przeciągnij EPP i PDF na listę"},
                 {4, false, "Wybierz EPP i PDF"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusals);
        TempDir home;
        for (const char* name : {"Zelvo_Ridara.ico", "Zelvo_Ridara.png", "logo.png"})
            fs::copy_file(ridara::testing::app_dir() / name, home / name);
        fs::create_directory(home / "tkdnd");
        // A small package stands in for the real one: the index file tells Tcl which script to
        // source, and that script must provide the same version, 2.6, for the package to count as
        // loaded.
        write_file(home / "tkdnd" / "pkgIndex.tcl",
                   "package ifneeded tkdnd 2.6 [list source [file join $dir tkdnd.tcl]]\n");
        write_file(home / "tkdnd" / "tkdnd.tcl",
                   "namespace eval tkdnd { variable refusals " + std::to_string(c.refusals) +
                       "; variable registered {} }\n"
                       // three retries, soon after each other
                       "set ::app::drop_retries {1 1 1}\n"
                       "proc tkdnd::drop_target {what path types} {\n"
                       "  variable refusals\n"
                       "  if {$refusals > 0} {\n"
                       "    incr refusals -1\n"
                       "    error \"unable to register \\\"$path\\\" as a drop target: invalid window handle\"\n"
                       "  }\n"
                       "  lappend tkdnd::registered $path\n"
                       "}\n"
                       "package provide tkdnd 2.6\n");
        open({}, home.path());
        // The list has to be on screen before the outcome is looked at. Both waits run the event
        // loop, which the retries need to take place at all.
        ASSERT_TRUE(app->process_until([this] { return eval("winfo ismapped .body.list") == "1"; }, 10s));
        // Settled: registered, or given up.
        ASSERT_TRUE(app->process_until(
            [this] { return eval("llength $tkdnd::registered") == "1" || !app->dnd(); }, 10s));
        eval("update");
        EXPECT_EQ(app->dnd(), c.dnd);
        EXPECT_EQ(eval(".body.row1.label cget -text"), c.label);
        // The count also shows that a success is not followed by another registration: a second
        // one would make it 2.
        EXPECT_EQ(eval("llength $tkdnd::registered"), c.dnd ? "1" : "0");
        EXPECT_EQ(eval(".body.start cget -text"), "Konwertuj i sprawdź");
        // The window goes before the folder it was started from, which is removed at the end of
        // this round.
        app.reset();
    }
}

TEST_F(AppTest, MissingAssetOrZelvoRootFailsTheStartUp) {
    // Each asset missing or broken in turn, the others in place: the start-up
    // fails and its report names the file.
    struct Case {
        const char* asset;
        const char* content;  // nullptr: the file is missing
    } cases[] = {{"Zelvo_Ridara.ico", nullptr}, {"Zelvo_Ridara.ico", "not an icon"}, {"logo.png", nullptr},
                 {"logo.png", "not a PNG"}};
    for (const auto& c : cases) {
        TempDir home;
        // The comparison goes through std::string because comparing two char pointers would
        // compare addresses and not names.
        for (const char* name : {"Zelvo_Ridara.ico", "Zelvo_Ridara.png", "logo.png"})
            if (name != std::string(c.asset)) fs::copy_file(ridara::testing::app_dir() / name, home / name);
        if (c.content) write_file(home / c.asset, c.content);
        try {
            open({}, home.path());
            ADD_FAILURE() << "started with " << c.asset << (c.content ? " broken" : " missing");
        } catch (const std::exception& e) {
            // The path is looked for in the whole report, not in e.what(), so it may come from any
            // level the report covers.
            std::string report = ridara::shell::failure_report(e);
            // Looking for the full path and not just the name proves that the file in this start
            // folder was meant.
            EXPECT_NE(report.find((home / c.asset).string()), std::string::npos) << report;
        }
        app.reset();
    }
    // The images are all in place for this part, as open() goes back to the application's own
    // folder, so the variable is the one thing the start-up lacks.
    unsetenv("ZELVO_ROOT");
    try {
        open();
        FAIL() << "started without ZELVO_ROOT";
    } catch (const std::exception& e) {
        std::string text;
        try {
            // The reason sits in the nested exception. If nothing is nested, rethrow_if_nested
            // does nothing, text stays empty and the expectation below fails.
            std::rethrow_if_nested(e);
        } catch (const std::exception& inner) {
            text = inner.what();
        }
        EXPECT_NE(text.find("ZELVO_ROOT"), std::string::npos) << text;
    }
}

TEST_F(AppTest, AddTakesAFolderOneLevelDeepSortedByLowerCasedName) {
    fs::create_directories(tmp / "in" / "sub");
    for (const char* name : {"b.PDF", "A.epp", "notes.txt", "ą.pdf", "B2.epp", "sub/c.pdf"})
        write_file(tmp / "in" / name, "x");
    // A folder whose name ends in .pdf: it must not be listed, however well the name fits.
    fs::create_directories(tmp / "in" / "folder.pdf");
    open({(tmp / "in").string()});  // command-line arguments go through the same add
    // Sorted by lower-cased name, b.pdf comes before b2.epp because the dot is below the digit 2.
    // By the names as written, B2.epp would come before b.PDF. The name with ą follows the ASCII
    // ones, and sub/c.pdf is missing as it lies one level too deep.
    EXPECT_EQ(entries(), (std::vector<std::string>{entry(tmp / "in" / "A.epp"), entry(tmp / "in" / "b.PDF"),
                                                    entry(tmp / "in" / "B2.epp"), entry(tmp / "in" / "ą.pdf")}));
}

TEST_F(AppTest, AddSkipsDuplicatesUnacceptableNamesAndMissingFiles) {
    fs::create_directories(tmp / "d");
    // Faktura.pdf and FAKTURA.PDF are two files on a file system that tells case apart. The window
    // still counts them as one, and the first to be added stays.
    for (const char* name : {"x.PDF", "Faktura.pdf", "FAKTURA.PDF", ".pdf", "noext", "a.", "list.txt"})
        write_file(tmp / "d" / name, "x");
    open();
    std::string d = (tmp / "d").string();
    // The last path names x.PDF a second time with "//./" in it, so duplicates have to be found
    // after the path was cleaned. A file called just .pdf is refused like one without an
    // extension. The Tcl list command makes a single argument of all the paths.
    eval("app::add [list " + tcl_list({d + "/x.PDF", d + "/.pdf", d + "/noext", d + "/a.", d + "/list.txt",
                                 d + "/missing.pdf", d + "/Faktura.pdf", d + "/FAKTURA.PDF", d + "//./x.PDF"}) + "]");
    // A second call, because duplicates must be found against the rows already listed and not just
    // within one call.
    eval("app::add [list " + tcl_list({d + "/x.PDF", d + "/faktura.pdf"}) + "]");
    EXPECT_EQ(entries(), (std::vector<std::string>{entry(tmp / "d" / "x.PDF"), entry(tmp / "d" / "Faktura.pdf")}));

    eval("app::clear");
    EXPECT_TRUE(entries().empty());
    eval("app::add [list " + tcl_list({d + "/x.PDF"}) + "]");  // the cleared list forgets the earlier files
    EXPECT_EQ(entries().size(), 1u);
}

TEST_F(AppTest, DropPassesEveryElementOfThePathListIncludingBlanksAndUtf8) {
    fs::create_directories(tmp / "two words");
    write_file(tmp / "two words" / "FS 1 2024.pdf", "x");
    write_file(tmp / "two words" / "żółw.epp", "x");
    write_file(tmp / "two words" / "ó.pdf", "x");
    open();
    // The three names cover different cases of quoting and encoding: blanks, a letter beyond
    // U+00FF (ż is U+017C) and a name whose only accented letter, ó at U+00F3, would also fit into
    // one byte.
    std::string blanks = (tmp / "two words" / "FS 1 2024.pdf").string();
    std::string utf8 = (tmp / "two words" / "żółw.epp").string();
    std::string latin = (tmp / "two words" / "ó.pdf").string();  // all of it below U+0100
    EXPECT_EQ(drop({blanks, utf8, latin}), "") << "the drop names no action";
    // The rows keep the order of the drop. The sorting by name applies to the contents of a
    // folder, not to files named one by one.
    EXPECT_EQ(entries(), (std::vector<std::string>{entry(blanks), entry(utf8), entry(latin)}));
    EXPECT_EQ(eval(".body.row1.count cget -text"), "3 pliki: 1 EPP, 2 PDF");
}

TEST_F(AppTest, TheBodyTakesDropsOnlyOverTheList) {
    write_file(tmp / "a.pdf", "x");
    open();
    struct Case {
        const char* over;
        // The list's scrollbar counts as part of the list. Elsewhere in the body the answer is a
        // refusal, although the body itself is the registered target.
        const char* action;
    } cases[] = {{".body.list", "copy"}, {".body.listbar", "copy"}, {".body.log", "refuse_drop"},
                 {".body.row2.dest", "refuse_drop"}, {".body.start", "refuse_drop"}};
    for (const auto& c : cases) EXPECT_EQ(position(c.over), c.action) << c.over;
    // drop() gives the position over the log first and then a drop without a place, so this fails
    // if the window takes the drop by itself without going by the last position.
    drop({(tmp / "a.pdf").string()}, ".body.log");
    EXPECT_TRUE(entries().empty()) << "a drop beside the list adds nothing";
    // A drag icon under the pointer, a window of another client as GTK draws it:
    // the list beneath it still takes the drop.
    eval("toplevel .icon -width 40 -height 40 -background blue; wm overrideredirect .icon 1; "
         "wm geometry .icon +[expr {[winfo rootx .body.list] + [winfo width .body.list] / 2 - 20}]"
         "+[expr {[winfo rooty .body.list] + [winfo height .body.list] / 2 - 20}]; update");
    // Makes sure that the 40 by 40 window, moved by 20 to be centred, really covers the point.
    // Otherwise the next check would pass without an icon in the way and prove nothing.
    ASSERT_EQ(eval("winfo containing [expr {[winfo rootx .body.list] + [winfo width .body.list] / 2}] "
                   "[expr {[winfo rooty .body.list] + [winfo height .body.list] / 2}]"),
              ".icon");
    EXPECT_EQ(position(".body.list"), "copy");
    drop({(tmp / "a.pdf").string()});
    EXPECT_EQ(entries().size(), 1u);
}

TEST_F(AppTest, StartWithoutFilesOrWithABlankDestinationWarns) {
    write_file(tmp / "a.pdf", "x");
    struct Case {
        // One condition fails in each case: no files with a usable destination, then a file with a
        // destination of blanks and with an empty one. The message is the same for all three.
        bool with_file;
        const char* dest;
    } cases[] = {{false, "/tmp/out"}, {true, "   "}, {true, ""}};
    for (const auto& c : cases) {
        messages.clear();
        open(c.with_file ? std::vector<std::string>{(tmp / "a.pdf").string()} : std::vector<std::string>{});
        // Set after open(), because the start-up fills in the default destination and would
        // overwrite it.
        Tcl_SetVar2(app->interp(), "app::dest", nullptr, c.dest, TCL_GLOBAL_ONLY);
        eval("app::start");
        EXPECT_EQ(messages, (std::vector<Message>{{MessageIcon::warning, "Dane", "Dodaj dokumenty i wybierz katalog."}}))
            << c.dest;
        // The untouched log shows that the refusal comes before the window turns to its busy
        // state, which empties the log.
        EXPECT_EQ(eval(".body.log get 1.0 end-1c"), kInitialLog);
        EXPECT_EQ(eval(".body.start cget -state"), "normal");
        app.reset();
    }
}

TEST_F(AppTest, PdfFilesOnlyGiveTheSingleBadLineAndReturnToIdle) {
    // No runner was set, so this goes through the window's own batch.
    open({(ridara::testing::example_dir() / "FS_12_2024.pdf").string()});
    Tcl_SetVar2(app->interp(), "app::dest", nullptr, (tmp / "out").c_str(), TCL_GLOBAL_ONLY);
    eval("app::start");
    // No events were processed since the start, so the busy text, the disabled button and the
    // emptied log must be set by the start command itself and not by a later poll.
    EXPECT_EQ(eval(".body.start cget -state"), "disabled");
    EXPECT_EQ(eval(".body.start cget -text"), "Trwa konwersja i walidacja…");
    EXPECT_EQ(eval(".body.log get 1.0 end-1c"), "");
    wait_idle();
    // The whole pane is compared: a closing summary or a second line would fail here.
    EXPECT_EQ(log_lines(), (std::vector<Line>{{"BŁĄD  Dodaj EPP", "bad"}}));
    EXPECT_EQ(eval(".body.start cget -text"), "Konwertuj i sprawdź");
}

TEST_F(AppTest, BatchLinesArriveInOrderTaggedByTheirFirstWord) {
    write_file(tmp / "a.epp", "x");
    // The second entry holds a newline and becomes two lines in the pane, both tagged as bad. The
    // summary starts with neither OK nor BŁĄD and takes the ok tag.
    held = std::make_unique<HeldRunner>(std::vector<std::string>{
        "OK   FS_1_2024_ZUGFeRD   S · 1.00 PLN", "BŁĄD FS 2/2024  Suma się nie zgadza\nwiersz 2",
        "BŁĄD a.epp Zły plik", "Zapisano 1   •   Pominięto 2"});
    open({(tmp / "a.epp").string()});
    // Blanks and a tab around the destination, and a blank inside it: the outer ones have to go,
    // the inner one has to stay.
    set_dest("  " + (tmp / "out dir").string() + " \t ");
    eval("app::start");
    held->release();
    wait_idle();
    // Read once the window is idle again, when the runner has surely been called.
    EXPECT_EQ(held->files(), (std::vector<std::string>{(tmp / "a.epp").string()}));
    EXPECT_EQ(held->dest(), (tmp / "out dir").string()) << "the destination reaches run without its blanks";
    EXPECT_EQ(eval("set app::dest"), (tmp / "out dir").string()) << "and the field shows it so";
    EXPECT_EQ(log_lines(), (std::vector<Line>{{"OK   FS_1_2024_ZUGFeRD   S · 1.00 PLN", "ok"},
                                              {"BŁĄD FS 2/2024  Suma się nie zgadza", "bad"},
                                              {"wiersz 2", "bad"},
                                              {"BŁĄD a.epp Zły plik", "bad"},
                                              {"Zapisano 1   •   Pominięto 2", "ok"}}));
}

TEST_F(AppTest, WhileBusyTheWindowRefusesToCloseAndKeepsItsList) {
    write_file(tmp / "a.epp", "x");
    write_file(tmp / "b.pdf", "x");
    held = std::make_unique<HeldRunner>(std::vector<std::string>{"Zapisano 0   •   Pominięto 0"});
    open({(tmp / "a.epp").string()});
    // Replaces Tk's dialog by a procedure that notes its options and returns b.pdf at once. The
    // choose command then runs to its end without anyone at the screen.
    eval("proc ::tk_getOpenFile args {set ::dialog $args; return " + tcl_list({(tmp / "b.pdf").string()}) + "}");
    eval("app::start");

    eval("app::close");
    EXPECT_EQ(messages, (std::vector<Message>{{MessageIcon::information, "Zelvo", "Poczekaj na koniec walidacji."}}));
    EXPECT_TRUE(app->window_exists());
    // Clearing, dropping, choosing and starting are tried in turn while the batch is held. The
    // list must come out unchanged, and the call count further down shows that the second start
    // did not run either.
    eval("app::clear");
    drop({(tmp / "b.pdf").string()});
    eval("app::choose");
    EXPECT_NE(eval("set ::dialog").find("-multiple 1"), std::string::npos) << "the dialog still opens";
    eval("app::start");
    EXPECT_EQ(entries(), (std::vector<std::string>{entry(tmp / "a.epp")}));

    held->release();
    wait_idle();
    EXPECT_EQ(held->calls(), 1);
    messages.clear();
    eval("app::choose");  // idle again: the chosen file is added
    EXPECT_EQ(entries().size(), 2u);
    eval("app::close");
    EXPECT_TRUE(messages.empty());
    // The window is gone but the App object is still there, which is why it can be asked. The
    // object itself goes in TearDown.
    EXPECT_FALSE(app->window_exists());
}

TEST_F(AppTest, ChooseOffersTheTwoFileTypes) {
    open();
    eval("proc ::tk_getOpenFile args {set ::dialog $args; return {}}");
    eval("app::choose");
    auto args = split(eval("set ::dialog"));
    // Options and values alternate in the list, so the value is the element after the option's
    // name. The ASSERT keeps the step behind it from going past the end.
    auto at = std::find(args.begin(), args.end(), "-filetypes");
    ASSERT_NE(at, args.end());
    EXPECT_EQ(*(at + 1), "{Dokumenty {*.epp *.pdf}} {Wszystkie {*.*}}");
    EXPECT_EQ(std::find(args.begin(), args.end(), "-title"), args.end());
    EXPECT_TRUE(entries().empty()) << "cancelling adds nothing";
}

// "Zmień…" opens in the destination folder when it exists, else in the home folder;
// never in the working folder, the hidden install folder. "Dodaj pliki…" never opens
// in the destination, where our own results are.
TEST_F(AppTest, TheDialogsOpenInTheDestinationOrTheHomeFolder) {
    fs::create_directories(tmp / "out");
    fs::create_directories(tmp / "home");
    // Set before the window is opened, and to a folder in tmp, so that the expected home folder is
    // not the one of whoever runs the tests.
    setenv("HOME", (tmp / "home").c_str(), 1);
    open();
    eval("proc ::tk_getOpenFile args {set ::dialog $args; return {}}");
    eval("proc ::tk_chooseDirectory args {set ::dialog $args; return {}}");
    struct Case {
        // The folder given here is the one expected from browse. It is the destination, with its
        // blanks cut off, if that is a full path to an existing folder; a missing one, the
        // relative OUT and an empty one lead to the home folder.
        std::string dest, dir;
    } cases[] = {{(tmp / "out").string(), (tmp / "out").string()},
                 {"  " + (tmp / "out").string() + " ", (tmp / "out").string()},
                 {(tmp / "missing").string(), (tmp / "home").string()},
                 {"OUT", (tmp / "home").string()},
                 {"", (tmp / "home").string()}};
    for (const auto& c : cases) {
        for (const char* command : {"app::choose", "app::browse"}) {
            set_dest(c.dest);
            eval(command);
            auto args = split(eval("set ::dialog"));
            auto at = std::find(args.begin(), args.end(), "-initialdir");
            ASSERT_NE(at, args.end()) << command;
            // For choose the answer is the home folder in all the cases, since no file was added
            // in this session and the destination must not count.
            EXPECT_EQ(*(at + 1), command == std::string("app::browse") ? c.dir : (tmp / "home").string())
                << command << " with " << c.dest;
        }
    }
}

TEST_F(AppTest, BrowseReplacesTheDestinationOnlyWhenAFolderIsChosen) {
    open();
    std::string before = eval("set app::dest");
    // An empty answer is how Tk reports a cancelled dialog. It must not reach the destination, or
    // cancelling would clear the field.
    eval("proc ::tk_chooseDirectory args {return {}}");
    eval("app::browse");
    EXPECT_EQ(eval("set app::dest"), before);
    // The path has a blank, so a handler that took the answer for a list would cut it up. The
    // braces keep it one word in the script.
    eval("proc ::tk_chooseDirectory args {return {/x/y z}}");
    eval("app::browse");
    EXPECT_EQ(eval("set app::dest"), "/x/y z");
}

TEST_F(AppTest, OpenoutCreatesTheFolderWithItsParentsAndOpensIt) {
    open();
    // Neither a nor b exists yet, so the parents have to be made as well. The blanks added at the
    // end must not become part of the folder's name.
    fs::path dest = tmp / "a" / "b" / "OUT";
    set_dest(dest.string() + "  ");
    eval("app::openout");
    EXPECT_TRUE(fs::is_directory(dest));
    EXPECT_EQ(opened, (std::vector<fs::path>{dest}));
    eval("app::openout");  // an existing folder is accepted
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_TRUE(messages.empty());
}

TEST_F(AppTest, OpenoutTellsWhyAFolderCannotBeMadeOrOpened) {
    write_file(tmp / "file", "x");
    open();
    // The path leads through a regular file, so creating the folder fails whatever rights the user
    // has. The opener must not be called afterwards.
    set_dest((tmp / "file" / "OUT").string());
    eval("app::openout");
    EXPECT_EQ(messages, (std::vector<Message>{{MessageIcon::error, "Zelvo",
                                               "Nie można utworzyć folderu " + (tmp / "file" / "OUT").string() +
                                                   ": część ścieżki jest plikiem, a nie folderem."}}));
    EXPECT_TRUE(opened.empty());
}

// The real opener: xdg-open that finds no file manager (its status 3), or none at all.
TEST_F(AppTest, OpenoutWithoutAFileManagerSaysSo) {
    fs::create_directories(tmp / "bin");
    // A shell script stands in for xdg-open. Its first line names the shell by its full path, so
    // it still runs when PATH holds nothing but this folder.
    write_file(tmp / "bin" / "xdg-open", "#!/bin/sh\nexit 3\n");
    fs::permissions(tmp / "bin" / "xdg-open", fs::perms::owner_all);
    // Copied into a string at once, because the pointer from getenv need not stay valid after
    // setenv.
    std::string old_path = std::getenv("PATH");
    // Set up by hand and not by open(), which would put in the recorder for opened folders. With
    // open_folder left unset the window uses its own opener.
    AppOptions options;
    options.home = ridara::testing::app_dir();
    options.message = [this](MessageIcon icon, const std::string& title, const std::string& text) {
        messages.push_back({icon, title, text});
    };
    app = std::make_unique<App>(std::move(options));
    fs::path dest = tmp / "OUT";
    set_dest(dest.string());
    struct Case {
        std::string path, reason;
    } cases[] = {{(tmp / "bin").string(), "brak menedżera plików, który otworzy folder (xdg-open: kod 3)"},
                 {(tmp / "none").string(), "brak programu xdg-open"}};
    for (const auto& c : cases) {
        messages.clear();
        // PATH is changed for the one command and put back straight after it. The second folder
        // does not exist, so no xdg-open can be found there.
        setenv("PATH", c.path.c_str(), 1);
        eval("app::openout");
        setenv("PATH", old_path.c_str(), 1);
        EXPECT_EQ(messages, (std::vector<Message>{{MessageIcon::error, "Zelvo",
                                                   "Nie można otworzyć folderu " + dest.string() + ": " + c.reason +
                                                       "."}}));
    }
}

// A relative destination would land in the working folder, the install folder:
// refused before anything runs or is made.
TEST_F(AppTest, ARelativeDestinationIsRefusedAndNothingIsWritten) {
    write_file(tmp / "a.epp", "x");
    fs::create_directories(tmp / "cwd");
    fs::path old_cwd = fs::current_path();
    // An empty working folder of the test's own, so that anything written by a relative path would
    // show up in the check at the end.
    fs::current_path(tmp / "cwd");
    held = std::make_unique<HeldRunner>(std::vector<std::string>{"Zapisano 0   •   Pominięto 0"});
    open({(tmp / "a.epp").string()});
    const Message refusal{MessageIcon::warning, "Dane",
                          "Katalog zapisu musi być pełną ścieżką, a nie względną. Wybierz go przyciskiem „Zmień…”."};
    // A tilde is not expanded, so "~/OUT" counts as relative like the others. Blanks around the
    // name make no difference.
    for (const char* dest : {"OUT", " OUT ", "./x/OUT", "~/OUT", ".."}) {
        for (const char* command : {"app::start", "app::openout"}) {
            messages.clear();
            set_dest(dest);
            eval(command);
            EXPECT_EQ(messages, (std::vector<Message>{refusal})) << command << " " << dest;
            EXPECT_TRUE(idle());
        }
    }
    // The working folder is put back before the final checks, so later tests do not run in a
    // folder that is removed with tmp.
    fs::current_path(old_cwd);
    EXPECT_EQ(held->calls(), 0);
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(fs::is_empty(tmp / "cwd")) << "nothing written in the working folder";
    EXPECT_EQ(eval(".body.log get 1.0 end-1c"), kInitialLog);
}

TEST_F(AppTest, AFailingHandlerIsReportedOnStandardErrorAndTheWindowGoesOn) {
    open();
    // The answer is an open brace followed by text, which is no valid list, so the handler fails
    // as soon as it splits it. The backslash keeps the brace out of Tcl's count of braces in the
    // procedure's body.
    eval("proc ::tk_getOpenFile args {return \\{unbalanced}");
    ::testing::internal::CaptureStderr();
    // The button is pressed from the event loop and not directly by eval. A direct call would hand
    // the error back to the test, whereas here it has to go through the window's handler for
    // background errors.
    eval("after 0 {.body.row1.choose invoke}; update");
    std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("Błąd w obsłudze zdarzenia"), std::string::npos) << report;
    EXPECT_NE(report.find("unmatched open brace"), std::string::npos) << report;
    EXPECT_TRUE(app->window_exists());
}

// A line that cannot be shown must not take the rest of the queue with it: the
// later lines and the end marker still arrive.
TEST_F(AppTest, AnItemThatFailsInThePollLosesNothingAfterIt) {
    write_file(tmp / "a.epp", "x");
    held = std::make_unique<HeldRunner>(std::vector<std::string>{"OK   a", "BŁĄD zepsuty", "Zapisano 1   •   Pominięto 1"});
    open({(tmp / "a.epp").string()});
    set_dest((tmp / "out").string());
    // The widget's command is renamed and a procedure takes its name. It fails if the arguments
    // contain "zepsuty" and passes everything else on unchanged, so one line of the three cannot
    // be shown.
    eval("rename .body.log ::log_widget");
    eval("proc .body.log args {if {[string match *zepsuty* $args]} {error {cannot show}}; ::log_widget {*}$args}");
    eval("app::start");
    // The lines are shown by the event loop, which does not run until wait_idle. Standard error
    // can therefore be captured after the release without losing the report.
    held->release();
    ::testing::internal::CaptureStderr();
    wait_idle();
    eval("update");  // the background error handler runs when idle
    std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("cannot show"), std::string::npos) << report;
    // The broken line is missing while the one behind it is there. That the button is ready again
    // shows that the end mark was taken up too.
    EXPECT_EQ(log_lines(), (std::vector<Line>{{"OK   a", "ok"}, {"Zapisano 1   •   Pominięto 1", "ok"}}));
    EXPECT_EQ(eval(".body.start cget -text"), "Konwertuj i sprawdź");
}

// WCAG contrast of two Tk colours.
double contrast(App& app, const std::string& a, const std::string& b) {
    auto luminance = [&](const std::string& colour) {
        // Tk gives a channel in 16 bits, from 0 to 65535, also for named colours such as white.
        // Dividing brings it to the range from 0 to 1.
        auto rgb = split(app.eval("winfo rgb . " + colour));
        double weights[] = {0.2126, 0.7152, 0.0722}, sum = 0;
        for (int i = 0; i < 3; ++i) {
            double c = std::stod(rgb[i]) / 65535.0;
            // Undoes the sRGB curve, as luminance is a sum of linear light. Very dark values lie
            // on the straight part of the curve and are simply divided.
            c = c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
            sum += weights[i] * c;
        }
        return sum;
    };
    double la = luminance(a), lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. White on
    // black gives 1.05 / 0.05 = 21, two equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST_F(AppTest, DuringABatchTheProgressAdvancesAndIdleControlsAreDisabled) {
    write_file(tmp / "a.epp", "x");
    // The runner reports 1 of 3 and 2 of 3 and then holds. The window must stand at "2 / 3" until
    // the release, and as 3 of 3 is not sent, it still does so after the batch.
    held = std::make_unique<HeldRunner>(std::vector<std::string>{"Zapisano 3   •   Pominięto 0"},
                                        std::vector<std::pair<int, int>>{{1, 3}, {2, 3}});
    open({(tmp / "a.epp").string()});
    set_dest((tmp / "out").string());
    eval("proc show args {join $args { | }}");
    eval("app::start");
    const char* controls[] = {".body.row1.clear", ".body.row1.choose", ".body.row2.browse"};
    for (const char* w : controls) EXPECT_EQ(eval(std::string(w) + " instate disabled"), "1") << w;
    EXPECT_EQ(eval(".body.row2.open instate disabled"), "0") << "the folder can still be opened";
    // WCAG asks for a contrast of at least 4.5 to 1 for normal text. The text of the disabled
    // button tells the user that the batch is running, so it is held to that.
    EXPECT_GE(contrast(*app, eval(".body.start cget -disabledforeground"), eval(".body.start cget -background")), 4.5)
        << "the busy text is readable";
    // The progress comes from the worker's thread and is shown by the event loop, so it has to be
    // waited for. The ASSERT stops the test if it does not arrive.
    ASSERT_TRUE(app->process_until([this] { return eval(".body.row3.count cget -text") == "2 / 3"; }, 10s));
    EXPECT_EQ(eval("show [.body.row3.bar cget -value] [.body.row3.bar cget -maximum]"), "2 | 3");
    EXPECT_FALSE(idle());
    held->release();
    wait_idle();
    for (const char* w : controls) EXPECT_EQ(eval(std::string(w) + " instate disabled"), "0") << w;
    EXPECT_EQ(eval(".body.row3.count cget -text"), "2 / 3") << "the last progress stays after the batch";
}

TEST(CountText, NamesTheFilesWithThePolishPluralAndTheKinds) {
    // Makes up paths with the wanted number of files of either kind; they need not exist, as the
    // text depends on the names alone. The EPP names are in capitals, so the kind must be told
    // without regard to case.
    auto files = [](int epp, int pdf) {
        std::vector<std::string> out;
        for (int i = 0; i < epp; ++i) out.push_back("/x/" + std::to_string(i) + ".EPP");
        for (int i = 0; i < pdf; ++i) out.push_back("/x/" + std::to_string(i) + ".pdf");
        return out;
    };
    // One file takes "plik". Numbers ending in 2 to 4 take "pliki" unless they end in 12 to 14,
    // and the others take "plików". So 22 and 124 give "pliki", but 12, 14 and 112 give "plików".
    struct Case {
        int epp, pdf;
        const char* text;
    } cases[] = {{0, 0, ""},
                 {1, 0, "1 plik: 1 EPP, 0 PDF"},
                 {1, 1, "2 pliki: 1 EPP, 1 PDF"},
                 {0, 4, "4 pliki: 0 EPP, 4 PDF"},
                 {1, 4, "5 plików: 1 EPP, 4 PDF"},
                 {2, 10, "12 plików: 2 EPP, 10 PDF"},
                 {1, 13, "14 plików: 1 EPP, 13 PDF"},
                 {2, 20, "22 pliki: 2 EPP, 20 PDF"},
                 {1, 111, "112 plików: 1 EPP, 111 PDF"},
                 {3, 121, "124 pliki: 3 EPP, 121 PDF"}};
    for (const auto& c : cases) EXPECT_EQ(ridara::shell::count_text(files(c.epp, c.pdf)), c.text);
}

// At the minimum size every row is whole, and a long list and log scroll to their ends.
TEST_F(AppTest, AtTheMinimumSizeTheRowsAreWholeAndTheListScrollsToItsEnd) {
    fs::create_directories(tmp / "many");
    for (int i = 0; i < 30; ++i) write_file(tmp / "many" / ("f" + std::to_string(100 + i) + ".pdf"), "x");
    open({(tmp / "many").string()});
    for (int i = 0; i < 40; ++i) eval("app::log_line {linia " + std::to_string(i) + "} ok");
    eval("wm geometry . 740x590; update");
    eval("proc show args {join $args { | }}");
    EXPECT_EQ(eval(".body.row1.count cget -text"), "30 plików: 0 EPP, 30 PDF");
    int bottom = std::stoi(eval("winfo height ."));
    for (const char* w : {".body.row1", ".body.listbox", ".body.row2", ".body.start", ".body.row3", ".body.logbox"}) {
        std::string name = w;
        // Both values are screen coordinates; their difference is the row's place inside the
        // window, wherever the window stands.
        int y = std::stoi(eval("winfo rooty " + name)) - std::stoi(eval("winfo rooty ."));
        int h = std::stoi(eval("winfo height " + name));
        // The list and the log may give up height when space is short, so half of what a row asked
        // for is enough here. The start button and the destination row must keep their full
        // height, which is checked separately below.
        EXPECT_GE(h, std::stoi(eval("winfo reqheight " + name)) / 2) << name << " squeezed";
        EXPECT_LE(y + h, bottom) << name << " cut at the bottom";
    }
    EXPECT_GE(std::stoi(eval("winfo height .body.start")), std::stoi(eval("winfo reqheight .body.start")));
    EXPECT_GE(std::stoi(eval("winfo height .body.row2")), std::stoi(eval("winfo reqheight .body.row2")));
    // A scrollbar answers with two fractions, the start and the end of the visible part. An end
    // below 1 means that rows follow beneath.
    EXPECT_LT(std::stod(split(eval(".body.listbar get"))[1]), 1.0) << "the list has more than it shows";
    eval(".body.listbar set 0 1; .body.list yview moveto 1; update");
    // Tk gives an empty box for a row that is not visible, so any text here means that the last
    // row is on screen.
    EXPECT_NE(eval(".body.list bbox end"), "") << "the last row can be reached";
    EXPECT_GT(std::stod(split(eval(".body.logbar get"))[0]), 0.0) << "the log has more than it shows, and shows its end";
}

// Percent-encodes a path as a file URI, byte by byte, as file managers do.
std::string file_uri(const std::string& path) {
    std::string out = "file://";
    // The characters are taken as unsigned, since isalnum is undefined for negative values and the
    // bytes of Polish letters are above 127.
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/-._~", c)) {
            out += char(c);
        } else {
            char hex[4];
            // Two digits a byte: a blank becomes %20, and ż, the bytes C5 BC, becomes %C5%BC. The
            // buffer holds the percent sign, the two digits and the closing zero.
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// Real XDND drags from another X client, under a window manager: from a Tk source
// (Debian's tkdnd 2.6) and from a GTK 3 source, which draws its drag icon under the
// pointer; one file whose path holds blanks and Polish letters, and 500 files in one
// drop (tkdnd 2.6 as a target cut such a drop and delivered the rest with the next).
TEST_F(AppTest, RealDragsFromTkAndGtkSourcesDropExactlyTheirFiles) {
    fs::path folder = tmp / "Faktury grudzień";
    fs::create_directories(folder);
    std::vector<fs::path> one{folder / "FS 19 żółw.pdf"}, many;
    // The numbers run from 1000 to 1499, all with four digits, so the order by name is the same as
    // the order of creation. The expected rows hold either way.
    for (int i = 0; i < 500; ++i) many.push_back(folder / ("FS " + std::to_string(1000 + i) + " łódź.pdf"));
    for (const auto& f : one) write_file(f, "x");
    for (const auto& f : many) write_file(f, "x");
    // twm places windows where they ask to be, without asking the user.
    write_file(tmp / "twmrc", "RandomPlacement\nUsePPosition \"on\"\nNoTitle\n");
    ridara::testing::Child wm("/usr/bin/twm", {"-f", (tmp / "twmrc").string()}, {}, tmp.path(), tmp / "twm.log",
                              ridara::testing::Capture::OutputAndError);
    open();
    // At the corner of the screen the window, 845 wide at its start, leaves the place around 1040,
    // 130 free, where the drag begins.
    eval("wm geometry . +0+0; update");
    ASSERT_TRUE(app->process_until([this] { return eval("winfo ismapped .body.list") == "1"; }, 10s));

    struct Case {
        const char* source;
        const std::vector<fs::path>* files;
    } cases[] = {{"tk", &one}, {"tk", &many}, {"gtk", &one}, {"gtk", &many}};
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + std::to_string(c.files->size()));
        // Emptied before a drag, so that files left over from the drop before it would show as
        // surplus rows.
        eval("app::clear");
        std::vector<std::string> uris, expected;
        for (const auto& f : *c.files) {
            uris.push_back(file_uri(f.string()));
            expected.push_back(entry(f));
        }
        // A log of its own for each run, since the wait below looks for "ready" and would find the
        // word of an earlier source in a shared file.
        std::string log = (tmp / ("source" + std::to_string(++run) + ".log")).string();
        std::unique_ptr<ridara::testing::Child> source;
        if (std::string(c.source) == "tk") {
            std::vector<std::string> args{(fs::path(SHELL_TEST_SOURCE) / "drag_source.tcl").string(), "1000", "100"};
            args.insert(args.end(), uris.begin(), uris.end());
            source = std::make_unique<ridara::testing::Child>(
                "/usr/bin/wish8.6", args, ridara::testing::EnvChanges{{"TCLLIBPATH", "/usr/lib/tkdnd2.6"}},
                tmp.path(), log, ridara::testing::Capture::OutputAndError);
        } else {
            std::string list;
            for (const auto& u : uris) list += u + "\n";
            // The GTK source gets its URIs through a file, one on a line, and the Tk source as
            // arguments.
            write_file(tmp / "uris.txt", list);
            source = std::make_unique<ridara::testing::Child>(
                GTK_DRAG_SOURCE, std::vector<std::string>{"1000", "100", (tmp / "uris.txt").string()},
                ridara::testing::EnvChanges{}, tmp.path(), log, ridara::testing::Capture::OutputAndError);
        }
        ASSERT_TRUE(app->process_until(
            [&] { return ridara::testing::read_file(log).find("ready") != std::string::npos; }, 20s))
            << ridara::testing::read_file(log);
        eval("update");
        int x = std::stoi(eval("expr {[winfo rootx .body.list] + [winfo width .body.list] / 2}"));
        int y = std::stoi(eval("expr {[winfo rooty .body.list] + [winfo height .body.list] / 2}"));
        std::string to = std::to_string(x) + " " + std::to_string(y);
        // A few pixels beside the centre: a second, small move over the list gives the source
        // another position to report before the button is let go.
        std::string near = std::to_string(x + 6) + " " + std::to_string(y + 4);
        // The mouse is moved by a separate process, so that the window's event loop can run
        // meanwhile and answer the drag. The short move after the press starts the drag, and the
        // pauses leave both programs time to exchange their messages.
        ridara::testing::Child drag(
            "/usr/bin/sh",
            {"-c", "xdotool mousemove 1040 130 sleep 0.3 mousedown 1 sleep 0.2 mousemove 1050 140 sleep 0.2 "
                   "mousemove " + to + " sleep 0.4 mousemove " + near + " sleep 0.4 mouseup 1"},
            {}, tmp.path(), tmp / "drag.log", ridara::testing::Capture::OutputAndError);
        // Done once the drag is over and the source has quit: whatever was to come has come.
        app->process_until([&] { return drag.ended() && source->ended(); }, 60s);
        eval("update");
        EXPECT_EQ(entries(), expected) << entries().size() << " of " << expected.size() << "; "
                                       << ridara::testing::read_file(tmp / "drag.log") << ridara::testing::read_file(log);
    }
}

// "Przerwij" is there only during a batch; once pressed, the window may be closed
// during the batch, and the worker is still joined.
TEST_F(AppTest, AfterPrzerwijTheWindowClosesDuringTheBatch) {
    write_file(tmp / "a.epp", "x");
    held = std::make_unique<HeldRunner>(std::vector<std::string>{"Zapisano 0   •   Pominięto 0"});
    open({(tmp / "a.epp").string()});
    set_dest((tmp / "out").string());
    // A stop without a batch must leave no trace: had it been remembered, the batch started next
    // would begin as stopped.
    eval("app::stop; update");  // idle: nothing to stop
    EXPECT_EQ(eval("winfo ismapped .body.row3.stop"), "0");
    eval("app::start; update");
    EXPECT_EQ(eval("winfo ismapped .body.row3.stop"), "1");
    EXPECT_EQ(eval(".body.row3.count cget -text"), "Odczyt wydruków…");
    eval("app::close");
    // The one message is the refusal. The count is checked again after the stop, when closing must
    // go through without another one.
    EXPECT_EQ(messages.size(), 1u) << "still refused before Przerwij";
    eval(".body.row3.stop invoke");
    EXPECT_EQ(eval(".body.row3.stop instate disabled"), "1") << "pressed once";
    eval("app::close");
    EXPECT_EQ(messages.size(), 1u) << "no second refusal";
    EXPECT_FALSE(app->window_exists());
    // The window is already closed while the worker is still held. Without this release the reset
    // on the next line would wait for it without end.
    held->release();
    app.reset();  // joins the worker
    // The request is asked for without naming a window, so it is shared by the whole process and
    // has to be withdrawn once the worker has ended.
    EXPECT_FALSE(ridara::platform::stop_requested()) << "the next window's batch is not stopped";
}

// Enter presses the focused button and, in the destination field, starts the
// batch; the log takes no typing and Tab leaves it both ways.
TEST_F(AppTest, TheKeyboardPressesButtonsStartsFromTheDestinationAndLeavesTheLog) {
    write_file(tmp / "a.epp", "x");
    held = std::make_unique<HeldRunner>(std::vector<std::string>{"Zapisano 0   •   Pominięto 0"});
    open({(tmp / "a.epp").string()});
    set_dest((tmp / "out").string());
    eval("proc ::tk_getOpenFile args {set ::pressed choose; return {}}");
    eval("proc ::tk_chooseDirectory args {set ::pressed browse; return {}}");
    // Forces the focus to the window, as no window manager was started here that would give it.
    // Without the focus the key events would not reach the widgets.
    eval("focus -force .; update");
    auto key = [&](const std::string& w, const std::string& keysym) {
        // With "-when now" the event is handled before the command returns, so its effects can be
        // checked on the next line. The widget gets the focus first, whatever the key before it
        // did.
        eval("focus " + w + "; update; event generate " + w + " <KeyPress-" + keysym + "> -when now; update");
    };
    for (const char* w : {".body.row1.choose", ".body.row2.browse"}) {
        eval("set ::pressed {}");
        key(w, "Return");
        EXPECT_EQ(eval("set ::pressed"), std::string(w).substr(std::string(w).rfind('.') + 1)) << w;
    }
    key(".body.row2.open", "KP_Enter");
    EXPECT_EQ(opened.size(), 1u);

    std::string before = eval(".body.log get 1.0 end-1c");
    key(".body.log", "a");
    key(".body.log", "Tab");
    EXPECT_EQ(eval(".body.log get 1.0 end-1c"), before) << "the log takes no typing";
    EXPECT_EQ(eval("focus"), eval("tk_focusNext .body.log")) << "Tab leaves the log";
    EXPECT_NE(eval("focus"), ".body.log");
    // The helper puts the focus back on the log before it sends a key, so the Shift+Tab after this
    // one starts from the log and not from where Tab went.
    key(".body.log", "Tab");
    key(".body.log", "ISO_Left_Tab");  // Shift+Tab as X reports it
    EXPECT_EQ(eval("focus"), eval("tk_focusPrev .body.log"));
    EXPECT_EQ(eval("tk_focusNext .body.row3.stop") , ".body.log") << "the log is on the Tab round";

    key(".body.row2.dest", "Return");
    EXPECT_FALSE(idle()) << "Enter in the destination field starts the batch";
    held->release();
    wait_idle();
    key(".body.start", "Return");
    EXPECT_FALSE(idle()) << "Enter on the start button starts the next";
    // The runner was released for the first batch and its gate stays open, so the second one ends
    // by itself.
    wait_idle();
    EXPECT_EQ(held->calls(), 2);
}

// Small things: the start button's green under the pointer, and Tk's box for a
// file that does not exist in Polish.
TEST_F(AppTest, TheStartButtonStaysGreenUnderThePointerAndTkSpeaksPolish) {
    open();
    EXPECT_EQ(eval(".body.start cget -activeforeground"), "white");
    std::string hover = eval(".body.start cget -activebackground");
    EXPECT_NE(hover, eval(".body.start cget -background"));
    auto rgb = split(eval("winfo rgb . " + hover));
    // Channels go up to 65535, so the green part has to lie well above the red one. In a grey the
    // two would be equal.
    EXPECT_GT(std::stoi(rgb[1]), std::stoi(rgb[0]) + 10000) << "green, not grey: " << hover;
    EXPECT_GE(contrast(*app, "white", hover), 4.5) << "the text stays readable";
    // A translation is looked up by the exact English text, so the two blanks before "does" belong
    // to the key. The file name is filled in after the lookup.
    EXPECT_EQ(eval("namespace eval ::tk {::msgcat::mc \"File \\\"%1\\$s\\\"  does not exist.\" /x/a.pdf}"),
              "Plik \"/x/a.pdf\" nie istnieje.");
}

// At 192 dpi the sizes and the logo double (Tk's scaling), and the rows stay whole:
// the title unclipped, the count clear of the hint, the list several rows high.
TEST_F(AppTest, AtTwiceTheDpiTheSizesAndTheLogoScaleWithTk) {
    // Tk keeps a display open once used: the server stays until the program ends.
    static std::unique_ptr<ridara::testing::Xvfb> dense;
    // Static, so that a repeated run in the same process uses the server already started.
    if (!dense) dense = std::make_unique<ridara::testing::Xvfb>("2560x2048x24", 192);
    std::string old_display = std::getenv("DISPLAY");
    // The variable matters while the window is being opened and is put back at once, so later
    // tests open on the usual display.
    setenv("DISPLAY", dense->display().c_str(), 1);
    open();
    setenv("DISPLAY", old_display.c_str(), 1);
    eval("update");
    // Tk counts pixels to the point, of which 72 make an inch: 192 / 72 is about 2.67. The sizes
    // below are twice those at the usual resolution, for instance 740 by 590 becomes 1480 by 1180.
    EXPECT_NEAR(std::stod(eval("tk scaling")), 192.0 / 72, 0.05);
    EXPECT_EQ(eval("wm minsize ."), "1480 1180");
    EXPECT_EQ(eval("lindex [split [wm geometry .] +] 0"), "1690x1290");
    EXPECT_EQ(eval("image width [.head.logo cget -image]"), "92");
    EXPECT_EQ(eval("expr {[winfo width .head.title] >= [winfo reqwidth .head.title]}"), "1") << "the title whole";
    EXPECT_EQ(eval("expr {[winfo rootx .body.row1.label] + [winfo width .body.row1.label] <= "
                   "[winfo rootx .body.row1.count]}"),
              "1");
    // Puts in a long count text by hand, as 124 files are not needed to check the width. The hint
    // is measured by the width it asks for, so a clipped label does not pass.
    eval("app::add [list]; .body.row1.count configure -text {124 pliki: 3 EPP, 121 PDF}; update");
    EXPECT_EQ(eval("expr {[winfo rootx .body.row1.label] + [winfo reqwidth .body.row1.label] <= "
                   "[winfo rootx .body.row1.count]}"),
              "1")
        << "the count clear of the hint";
    eval("wm geometry . 1480x1180; update");
    int row = std::stoi(eval("font metrics [.body.list cget -font] -linespace"));
    EXPECT_GE(std::stoi(eval("winfo height .body.list")), 4 * row) << "the list shows rows at the minimum size";
    app.reset();
}

// "Dodaj pliki…" opens in the folder files were last added from (by the dialog or
// a drop), "Zmień…" in the last destination; both are kept across starts in the
// user's settings folder, and the last destination is the next start's.
TEST_F(AppTest, TheDialogsRememberTheirFoldersAcrossStarts) {
    for (const char* d : {"faktury", "dropped", "wyniki", "home"}) fs::create_directories(tmp / d);
    write_file(tmp / "faktury" / "a.epp", "x");
    write_file(tmp / "dropped" / "b.pdf", "x");
    setenv("HOME", (tmp / "home").c_str(), 1);
    auto initial_dir = [&](const char* command) {
        eval("proc ::tk_getOpenFile args {set ::dialog $args; return $::answer}");
        eval("proc ::tk_chooseDirectory args {set ::dialog $args; return $::answer}");
        eval(std::string("set ::answer {}; ") + command);
        auto args = split(eval("set ::dialog"));
        return *(std::find(args.begin(), args.end(), "-initialdir") + 1);
    };
    open();
    EXPECT_EQ(initial_dir("app::choose"), (tmp / "home").string()) << "nothing added yet";
    eval("proc ::tk_getOpenFile args {return " + tcl_list({(tmp / "faktury" / "a.epp").string()}) + "}");
    eval("app::choose");
    EXPECT_EQ(initial_dir("app::choose"), (tmp / "faktury").string()) << "within the session";
    eval("proc ::tk_chooseDirectory args {return " + tcl_list({(tmp / "wyniki").string()}) + "}");
    eval("app::browse");
    // Closing the window and opening another stands for a new start of the program. The settings
    // folder in tmp stays the same, so what the second window knows must come from there.
    app.reset();

    open();
    EXPECT_EQ(eval("set app::dest"), (tmp / "wyniki").string()) << "the last destination";
    EXPECT_EQ(initial_dir("app::choose"), (tmp / "faktury").string()) << "across starts";
    EXPECT_EQ(initial_dir("app::browse"), (tmp / "wyniki").string());
    drop({(tmp / "dropped" / "b.pdf").string()});
    EXPECT_EQ(initial_dir("app::choose"), (tmp / "dropped").string()) << "a drop counts too";
    app.reset();

    // A settings folder that cannot be made: the session still remembers.
    write_file(tmp / "blocked", "x");
    // The settings folder would have to lie below a regular file and cannot be made. Nothing can
    // be read from there either, so the destination falls back to OUT in the root.
    setenv("XDG_CONFIG_HOME", (tmp / "blocked").c_str(), 1);
    open();
    EXPECT_EQ(eval("set app::dest"), (tmp / "root" / "OUT").string());
    ::testing::internal::CaptureStderr();
    eval("proc ::tk_getOpenFile args {return " + tcl_list({(tmp / "faktury" / "a.epp").string()}) + "}");
    eval("app::choose");
    std::string report = ::testing::internal::GetCapturedStderr();
    // The failure to save is told on standard error, and the command still finishes: the file was
    // added and its folder is remembered for this window.
    EXPECT_NE(report.find("Nie zapisano ustawień"), std::string::npos) << report;
    EXPECT_EQ(initial_dir("app::choose"), (tmp / "faktury").string());
}

// A keyboard-only run with real keys (xdotool) and Tk's own file dialog: Tab to
// "Dodaj pliki…", Enter, type the folder and then the files' names, Tab to the
// destination, type it, Enter starts the batch.
TEST_F(AppTest, AKeyboardOnlyRunAddsFilesSetsTheDestinationAndStarts) {
    fs::create_directories(tmp / "in");
    write_file(tmp / "in" / "a.epp", "x");
    write_file(tmp / "in" / "b.pdf", "x");
    write_file(tmp / "twmrc", "RandomPlacement\nUsePPosition \"on\"\nNoTitle\n");
    ridara::testing::Child wm("/usr/bin/twm", {"-f", (tmp / "twmrc").string()}, {}, tmp.path(), tmp / "twm.log",
                              ridara::testing::Capture::OutputAndError);
    held = std::make_unique<HeldRunner>(std::vector<std::string>{"Zapisano 0   •   Pominięto 0"});
    // Released before there is a batch, so the run started from the keyboard later on is not held
    // and ends by itself.
    held->release();
    open();
    eval("wm geometry . +0+0; update");
    ASSERT_TRUE(app->process_until([this] { return eval("winfo ismapped .body.list") == "1"; }, 10s));
    eval("focus -force .; update");
    auto keys = [&](const std::string& script) {
        // The keys are sent by a separate process while the event loop runs here. Waiting for it
        // in any other way would leave the keys, and the dialog they open, without an answer.
        ridara::testing::Child xdotool("/usr/bin/sh", {"-c", script}, {}, tmp.path(), tmp / "keys.log",
                                       ridara::testing::Capture::OutputAndError);
        app->process_until([&] { return xdotool.ended(); }, 60s);
        eval("update");
    };
    // One Tab at a time, with a look at the focus after each, so the test does not depend on how
    // many widgets lie before the button. Twelve is the bound if it is not reached.
    for (int i = 0; i < 12 && eval("focus") != ".body.row1.choose"; ++i) keys("xdotool key Tab");
    ASSERT_EQ(eval("focus"), ".body.row1.choose");
    // The dialog runs inside the key's binding: the whole of it in one go.
    eval("after 30000 {catch {destroy .__tk_filedialog}}");  // a bound for a broken run
    // The first Enter opens the dialog, the typed folder and Enter change into it, and the two
    // quoted names and Enter choose both files. The pauses give the dialog time to appear and to
    // read the folder.
    keys("xdotool key Return; sleep 1; xdotool type --delay 20 '" + (tmp / "in").string() +
         "'; xdotool key Return; sleep 0.5; xdotool type --delay 20 '\"a.epp\" \"b.pdf\"'; xdotool key Return");
    ASSERT_TRUE(app->process_until([this] { return entries().size() == 2; }, 20s)) << eval("winfo children .");
    EXPECT_EQ(entries(), (std::vector<std::string>{entry(tmp / "in" / "a.epp"), entry(tmp / "in" / "b.pdf")}));

    for (int i = 0; i < 12 && eval("focus") != ".body.row2.dest"; ++i) keys("xdotool key Tab");
    ASSERT_EQ(eval("focus"), ".body.row2.dest");
    // The field already shows the default destination. The check of dest() at the end demands the
    // typed path alone, so typing has to replace the old text and not add to it.
    keys("xdotool type --delay 20 '" + (tmp / "out").string() + "'; xdotool key Return");
    ASSERT_TRUE(app->process_until([this] { return held->calls() == 1; }, 20s)) << "Enter started no batch";
    wait_idle();
    EXPECT_EQ(held->dest(), (tmp / "out").string());
    EXPECT_EQ(held->files().size(), 2u);
}

// Tk's own file dialog takes several files with Shift and Ctrl: a click on b.pdf,
// Shift+click on d.pdf (b to d), Ctrl+click on a.epp; "OK" adds all four.
TEST_F(AppTest, TheFileDialogTakesSeveralFilesWithShiftAndCtrl) {
    fs::create_directories(tmp / "in");
    for (const char* name : {"a.epp", "b.pdf", "c.pdf", "d.pdf"}) write_file(tmp / "in" / name, "x");
    setenv("HOME", (tmp / "in").c_str(), 1);  // where the dialog opens
    open();
    // The script is set up before the dialog opens, because app::choose does not return until the
    // dialog is closed; the timer fires inside it. The states are X modifier bits: 1 is Shift, 4
    // is Control, and 256 marks the first button as held at its release. The canvas with the icons
    // is found by its class, and the later timer closes a dialog that was left open.
    eval(R"(
        proc ::click {name state} {
            set canvas [::find_canvas .__tk_filedialog.contents.icons]
            foreach item [$canvas find withtag text] {
                if {[$canvas itemcget $item -text] eq $name} {
                    lassign [$canvas bbox $item] x0 y0 x1 y1
                    set x [expr {($x0 + $x1) / 2}]
                    set y [expr {($y0 + $y1) / 2}]
                    event generate $canvas <ButtonPress-1> -x $x -y $y -state $state
                    event generate $canvas <ButtonRelease-1> -x $x -y $y -state [expr {$state | 256}]
                    update
                }
            }
        }
        proc ::find_canvas {w} {
            if {[winfo class $w] eq "Canvas"} {return $w}
            foreach c [winfo children $w] {
                if {[set found [::find_canvas $c]] ne ""} {return $found}
            }
            return ""
        }
        after 500 {
            update
            ::click b.pdf 0
            ::click d.pdf 1
            ::click a.epp 4
            set ::typed [.__tk_filedialog.contents.f2.ent get]
            .__tk_filedialog.contents.f2.ok invoke
        }
        after 30000 {catch {destroy .__tk_filedialog}}
    )");
    eval("app::choose");
    std::vector<std::string> got = entries();
    // The test is about which files were chosen, not about their order, so the rows are sorted
    // before the comparison.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{entry(tmp / "in" / "a.epp"), entry(tmp / "in" / "b.pdf"),
                                             entry(tmp / "in" / "c.pdf"), entry(tmp / "in" / "d.pdf")}))
        << eval("set ::typed");
}

}  // namespace
