// The real program `ridara`, started from a copy of the application directory on
// the test's X server. The test talks to its window with Tk's `send` and closes it
// as a window manager does, with a WM_DELETE_WINDOW client message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/checks.h"
#include "support/child.h"
#include "support/support.h"
#include "tk_client.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ridara::testing::contains;
using ridara::testing::read_file;
using ridara::testing::write_file;

namespace {

using Env = ridara::testing::EnvChanges;
using Stage = ridara::testing::Child;  // one run of the program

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

// The test's Tk client, aimed at the program's interpreter "ridara".
class Display : public ridara::testing::TkClient {
public:
    // Evaluates `script` in the program's interpreter and returns its result.
    std::string send(const std::string& script) { return TkClient::send("ridara", script); }
    bool wait_for_program(const Stage& stage, std::chrono::milliseconds timeout) {
        return wait_for_interp("ridara", stage, timeout);
    }
    void close_window() { TkClient::close_window("ridara"); }
};

class BootTest : public ::testing::Test {
protected:
    // The program's own output, before any redirection, goes to output.txt.
    // The remembered folders live in the base too, never in the user's own settings.
    Stage run(const std::vector<std::string>& args, Env env) {
        env.try_emplace("XDG_CONFIG_HOME", (install.base() / "config").string());
        return Stage(install.app() / "ridara", args, env, install.app(), install.base() / "output.txt",
                     ridara::testing::Capture::OutputAndError);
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
    Stage stage = run({}, with_root());
    ASSERT_TRUE(display.wait_for_program(stage, 60s)) << output();
    // "Dodaj pliki…" with a dialog that answers no list at all.
    EXPECT_EQ(display.send("proc ::tk_getOpenFile args {return \\{unbalanced}; after 0 {.body.row1.choose invoke}; "
                           "update; winfo exists .body.row1.choose"),
              "1");
    std::string log = start_log();
    EXPECT_TRUE(contains(log, "Błąd w obsłudze zdarzenia")) << log;
    EXPECT_TRUE(contains(log, "unmatched open brace")) << log;
    display.close_window();
    EXPECT_EQ(stage.wait(60s), 0);
}

// The real box, in Polish whatever the locale: "Otwórz folder" on a destination
// below a file, where the folder cannot be made.
TEST_F(BootTest, AFolderThatCannotBeMadeIsToldInAPolishMessageBox) {
    write_file(install.base() / "file", "x");
    Stage stage = run({}, {{"ZELVO_ROOT", (install.base() / "file").string()}, {"LANG", "C"}, {"LC_ALL", "C"}});
    ASSERT_TRUE(display.wait_for_program(stage, 60s)) << output();
    display.send("after 0 {.body.row2.open invoke}");
    ASSERT_TRUE(display.wait_until([&] { return display.send("winfo exists .__tk__messagebox") == "1"; }, stage, 30s));
    EXPECT_EQ(display.send("wm title .__tk__messagebox"), "Zelvo");
    EXPECT_EQ(display.send(".__tk__messagebox.bitmap cget -image"), "::tk::icons::error");
    EXPECT_EQ(display.send(".__tk__messagebox.msg cget -text"),
              "Nie można utworzyć folderu " + (install.base() / "file" / "OUT").string() +
                  ": część ścieżki jest plikiem, a nie folderem.");
    EXPECT_EQ(display.send("namespace eval ::tk {::msgcat::mc &Cancel}"), "&Anuluj");
    display.send("after 0 {.__tk__messagebox.ok invoke}");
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

// Root may write a read-only file: as root, the program runs as nobody (setpriv
// drops the user, its group and the supplementary groups before it starts).
TEST_F(BootTest, AReadOnlyStartLogGivesStatusOne) {
    write_file(install.log(), "");
    fs::permissions(install.log(), fs::perms::owner_read);
    const Env env = {{"ZELVO_ROOT", install.base().string()}, {"DISPLAY", std::nullopt}};
    Stage stage = geteuid() != 0 ? run({}, env)
                                 : Stage("/usr/bin/setpriv",
                                         {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                          (install.app() / "ridara").string()},
                                         env, install.app(), install.base() / "output.txt",
                                         ridara::testing::Capture::OutputAndError);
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

// "Przerwij" once the first invoice of the example batch is written, one invoice at
// a time: the one in progress ends unwritten, the queued ones never start, the
// summary closes the log, and the destination holds whole results only.
TEST_F(BootTest, PrzerwijStopsTheExampleBatchAndLeavesOnlyWholeResults) {
    fs::path example = ridara::testing::example_dir();
    fs::path out = install.base() / "wynik";
    Env env = with_root();
    env["ZELVO_WORKERS"] = "1";
    Stage stage = run({(example / "eksport_zbiorczy_2024-12.epp").string()}, env);
    ASSERT_TRUE(display.wait_for_program(stage, 60s)) << output();
    std::string pdfs;
    for (const auto& e : fs::directory_iterator(example))
        if (e.path().extension() == ".pdf") pdfs += " {" + e.path().string() + "}";
    display.send("app::add [list" + pdfs + "]; set app::dest {" + out.string() + "}; app::start");
    EXPECT_EQ(display.send(".body.row3.count cget -text"), "Odczyt wydruków…");
    // Pressed by the window itself as soon as it shows the first invoice finished.
    display.send("trace add execution app::progress leave {apply {{call args} {\n"
                 "    if {[lindex $call 1] == 1 && ![info exists ::pressed]} {\n"
                 "        set ::mapped [winfo ismapped .body.row3.stop]\n"
                 "        set ::pressed [clock milliseconds]\n"
                 "        .body.row3.stop invoke\n"
                 "    }\n"
                 "}}}");
    ASSERT_TRUE(display.wait_until([&] { return display.send(".body.start cget -state") == "normal"; }, stage, 300s))
        << start_log();
    ASSERT_EQ(display.send("info exists ::pressed"), "1") << display.send(".body.log get 1.0 end");
    EXPECT_EQ(display.send("set ::mapped"), "1");
    double seconds = std::stod(display.send("expr {[clock milliseconds] - $::pressed}")) / 1000;
    RecordProperty("seconds_to_idle", std::to_string(seconds));
    std::printf("idle within %.1f s after Przerwij\n", seconds);

    std::vector<std::string> lines;
    std::string text = display.send(".body.log get 1.0 end-1c");
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (end > at) lines.push_back(text.substr(at, end - at));
    }
    ASSERT_GE(lines.size(), 2u) << text;
    EXPECT_EQ(lines[0], "OK   FS_12_2024_ZUGFeRD   S · 1230.00 PLN");
    EXPECT_LT(lines.size(), 7u) << "queued invoices never start: " << text;
    std::vector<std::string> written;
    int failed = 0;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].starts_with("OK   ")) {
            written.push_back(lines[i].substr(5, lines[i].find(' ', 5) - 5));
        } else {
            EXPECT_TRUE(contains(lines[i], "Przerwano: faktura nie została zapisana")) << lines[i];
            ++failed;
        }
    }
    EXPECT_EQ(lines.back(), "Zapisano " + std::to_string(written.size()) + "   •   Pominięto " + std::to_string(failed));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(out)) {
        std::string name = e.path().filename().string();
        if (name == "LOG") continue;
        left.push_back(name);
        std::string pdf = read_file(e.path());
        EXPECT_TRUE(pdf.starts_with("%PDF-") && contains(pdf.substr(pdf.size() - 32), "%%EOF")) << name;
    }
    std::vector<std::string> expected;
    for (const auto& w : written) expected.push_back(w + ".pdf");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, expected) << "no work folder, nothing half-written";
    EXPECT_EQ(display.send("winfo ismapped .body.row3.stop"), "0") << "gone with the batch";
    EXPECT_EQ(display.send(".body.start cget -text"), "Konwertuj i sprawdź");

    // The next batch runs in full: the request was forgotten. What was written stays
    // and is not written again.
    display.send("app::start");
    ASSERT_TRUE(display.wait_until([&] { return display.send(".body.start cget -state") == "normal"; }, stage, 300s));
    const std::string summary = "Zapisano " + std::to_string(7 - written.size()) + "   •   Pominięto " + std::to_string(written.size());
    EXPECT_TRUE(contains(display.send(".body.log get 1.0 end-1c"), summary))
        << display.send(".body.log get 1.0 end-1c");
    display.close_window();
    EXPECT_EQ(stage.wait(60s), 0);
}

// A second window beside a running one writes a start log of its own and never
// cuts the first one's; once both are closed the next start takes START.log again.
TEST_F(BootTest, ASecondWindowWritesItsOwnStartLog) {
    Stage first = run({}, with_root());
    ASSERT_TRUE(display.wait_for_program(first, 60s)) << output();
    display.send("puts {pierwsze okno}");
    Stage second = run({}, with_root());
    ASSERT_TRUE(display.wait_for_interp("ridara #2", second, 60s)) << output();
    display.TkClient::send("ridara #2", "puts {drugie okno}");
    EXPECT_EQ(start_log(), "pierwsze okno\n");
    EXPECT_EQ(read_file(install.base() / "START-2.log"), "drugie okno\n");
    display.TkClient::close_window("ridara #2");
    EXPECT_EQ(second.wait(60s), 0);
    display.close_window();
    EXPECT_EQ(first.wait(60s), 0);

    Stage third = run({}, with_root());
    ASSERT_TRUE(display.wait_for_program(third, 60s)) << output();
    EXPECT_EQ(start_log(), "");
    display.close_window();
    EXPECT_EQ(third.wait(60s), 0);
}

}  // namespace
