// The main window in this process, in a real Tk window on the test's X server,
// driven through its Tcl commands and widgets.
#include <gtest/gtest.h>
#include <tcl.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/text.h"
#include "shell/app.h"
#include "shell/report.h"
#include "support/support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ridara::shell::App;
using ridara::shell::AppOptions;
using ridara::shell::MessageIcon;
using ridara::testing::TempDir;
using ridara::testing::write_file;

namespace {

struct Message {
    MessageIcon icon;
    std::string title;
    std::string text;
    bool operator==(const Message&) const = default;
};

struct Line {
    std::string text;
    std::string tags;
    bool operator==(const Line&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Line& l) { return os << '[' << l.tags << "] " << l.text; }
std::ostream& operator<<(std::ostream& os, const Message& m) { return os << m.title << ": " << m.text; }

const std::string kInitialLog =
    "Gotowy. Wybierz eksport zbiorczy lub pojedyncze EPP i pasujące PDF-y.\n"
    "Potwierdzenia sprzedaży otrzymają oznaczenie TEST.";
const std::string kSeparator = "     \u00B7     ";

std::string tcl_list(const std::vector<std::string>& items) {
    std::vector<const char*> argv;
    for (const auto& s : items) argv.push_back(s.c_str());
    char* merged = Tcl_Merge(int(argv.size()), argv.data());
    std::string out = merged;
    Tcl_Free(merged);
    return out;
}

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
    explicit HeldRunner(std::vector<std::string> lines) : lines_(std::move(lines)) {}
    ridara::Counts operator()(const std::vector<std::string>& files, const std::string& dest,
                              const ridara::LogCallback& log) {
        std::unique_lock<std::mutex> lock(mutex_);
        files_ = files;
        dest_ = dest;
        ++calls_;
        released_.wait(lock, [this] { return open_; });
        for (const auto& line : lines_) log(line);
        return {};
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        released_.notify_all();
    }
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
    std::mutex mutex_;
    std::condition_variable released_;
    bool open_ = false;
    std::vector<std::string> files_;
    std::string dest_;
    int calls_ = 0;
};

class AppTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("ZELVO_ROOT", (tmp / "root").c_str(), 1); }
    void TearDown() override {
        if (held) held->release();  // a worker still waiting must end before the window goes
        app.reset();
    }

    void open(std::vector<std::string> args = {}, fs::path home = ridara::testing::app_dir()) {
        AppOptions options;
        options.home = home;
        options.args = std::move(args);
        options.message = [this](MessageIcon icon, const std::string& title, const std::string& text) {
            messages.push_back({icon, title, text});
        };
        options.open_folder = [this](const fs::path& dir) { opened.push_back(dir); };
        if (held) options.run = [this](auto&... a) { return (*held)(a...); };
        app = std::make_unique<App>(std::move(options));
    }

    std::string eval(const std::string& script) { return app->eval(script); }

    std::vector<std::string> entries() { return split(eval(".body.list get 0 end")); }
    std::string entry(const fs::path& file) { return file.filename().string() + kSeparator + file.parent_path().string(); }

    // The log pane line by line, each with the tags at its start.
    std::vector<Line> log_lines() {
        std::vector<Line> out;
        int last = std::stoi(eval(".body.log index end-1c"));
        for (int i = 1; i <= last; ++i) {
            std::string at = std::to_string(i) + ".0";
            std::string text = eval(".body.log get " + at + " {" + at + " lineend}");
            if (i == last && text.empty()) break;
            out.push_back({text, eval(".body.log tag names " + at)});
        }
        return out;
    }

    // Evaluates the <<Drop>> binding as tkdnd does: %D replaced by the list of paths.
    void drop(const std::vector<std::string>& paths) {
        eval("uplevel #0 [string map [list %D [list [list " + tcl_list(paths) + "]] %W .body.list] [bind .body.list <<Drop>>]]");
    }

    bool idle() { return eval(".body.start cget -state") == "normal"; }
    void wait_idle(std::chrono::milliseconds timeout = 60s) {
        ASSERT_TRUE(app->process_until([this] { return idle(); }, timeout)) << "the batch did not end";
    }

    TempDir tmp;
    std::unique_ptr<App> app;
    std::unique_ptr<HeldRunner> held;
    std::vector<Message> messages;
    std::vector<fs::path> opened;
};

TEST_F(AppTest, StartsWithItsTextsColoursFontsAndSizes) {
    open();
    ASSERT_TRUE(app->dnd());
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
        {"show [dict get [pack info .body.list] -fill] [dict get [pack info .body.list] -expand] "
         "[dict get [pack info .body.list] -pady]",
         "both | 1 | 5"},
        {"bind .body.list <<Drop>>", "app::drop %D"},
        {"expr {{DND_Files} in [bind .body.list <<DropTargetTypes>>] || "
         "{text/uri-list} in [bind .body.list <<DropTargetTypes>>]}",
         "1"},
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
         "7 | word | flat | 10 | 8 | normal"},
        {"show [.body.log cget -background] [.body.log cget -foreground]", "#132f43 | white"},
        {"show [.body.log tag cget bad -foreground] [.body.log tag cget ok -foreground]", "#ffc2a8 | #acede7"},
        {"dict get [pack info .body.log] -expand", "1"},
        {".body.log get 1.0 end-1c", kInitialLog},
        {".body.log tag names 1.0", ""},
        {"set app::dest", (tmp / "root" / "OUT").string()},
    };
    for (const auto& c : cases) EXPECT_EQ(eval(c.script), c.expected) << c.script;
    EXPECT_TRUE(entries().empty());
}

TEST_F(AppTest, TheDestinationIsOutInZelvoRootInNativeForm) {
    struct Case {
        const char* root;
        const char* dest;
    } cases[] = {{"/a/b", "/a/b/OUT"}, {"/a/b/", "/a/b/OUT"}, {"/a//./b", "/a/b/OUT"}, {"rel", "rel/OUT"}};
    for (const auto& c : cases) {
        setenv("ZELVO_ROOT", c.root, 1);
        open();
        EXPECT_EQ(eval("set app::dest"), c.dest) << c.root;
        EXPECT_EQ(eval(".body.row2.dest get"), c.dest) << "the field shows it";
        app.reset();
    }
}

TEST_F(AppTest, WithoutTkdndTheWindowIsPlain) {
    TempDir home;
    for (const char* name : {"Zelvo_Ridara.ico", "Zelvo_Ridara.png", "logo.png"})
        fs::copy_file(ridara::testing::app_dir() / name, home / name);
    open({}, home.path());
    EXPECT_FALSE(app->dnd());
    EXPECT_EQ(eval(".body.row1.label cget -text"), "Wybierz EPP i PDF");
    EXPECT_EQ(eval("bind .body.list <<Drop>>"), "");
    EXPECT_EQ(eval("bind .body.list <<DropTargetTypes>>"), "");
    EXPECT_EQ(eval(".body.start cget -text"), "Konwertuj i sprawdź");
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
        for (const char* name : {"Zelvo_Ridara.ico", "Zelvo_Ridara.png", "logo.png"})
            if (name != std::string(c.asset)) fs::copy_file(ridara::testing::app_dir() / name, home / name);
        if (c.content) write_file(home / c.asset, c.content);
        try {
            open({}, home.path());
            ADD_FAILURE() << "started with " << c.asset << (c.content ? " broken" : " missing");
        } catch (const std::exception& e) {
            std::string report = ridara::shell::failure_report(e);
            EXPECT_NE(report.find((home / c.asset).string()), std::string::npos) << report;
        }
        app.reset();
    }
    unsetenv("ZELVO_ROOT");
    try {
        open();
        FAIL() << "started without ZELVO_ROOT";
    } catch (const std::exception& e) {
        std::string text;
        try {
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
    fs::create_directories(tmp / "in" / "folder.pdf");
    open({(tmp / "in").string()});  // command-line arguments go through the same add
    EXPECT_EQ(entries(), (std::vector<std::string>{entry(tmp / "in" / "A.epp"), entry(tmp / "in" / "b.PDF"),
                                                    entry(tmp / "in" / "B2.epp"), entry(tmp / "in" / "ą.pdf")}));
}

TEST_F(AppTest, AddSkipsDuplicatesUnacceptableNamesAndMissingFiles) {
    fs::create_directories(tmp / "d");
    for (const char* name : {"x.PDF", "Faktura.pdf", "FAKTURA.PDF", ".pdf", "noext", "a.", "list.txt"})
        write_file(tmp / "d" / name, "x");
    open();
    std::string d = (tmp / "d").string();
    eval("app::add [list " + tcl_list({d + "/x.PDF", d + "/.pdf", d + "/noext", d + "/a.", d + "/list.txt",
                                 d + "/missing.pdf", d + "/Faktura.pdf", d + "/FAKTURA.PDF", d + "//./x.PDF"}) + "]");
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
    open();
    std::string blanks = (tmp / "two words" / "FS 1 2024.pdf").string();
    std::string utf8 = (tmp / "two words" / "żółw.epp").string();
    // tkdnd 2.6 on X11 hands over percent-decoded bytes as Latin-1 characters.
    std::string latin1;
    for (unsigned char c : utf8) ridara::append_utf8(latin1, c);
    drop({blanks, latin1});
    EXPECT_EQ(entries(), (std::vector<std::string>{entry(blanks), entry(utf8)}));
    EXPECT_EQ(eval("uplevel #0 [string map [list %D [list {}] %W .body.list] [bind .body.list <<Drop>>]]"), "")
        << "the drop names no action";
}

TEST_F(AppTest, StartWithoutFilesOrWithABlankDestinationWarns) {
    write_file(tmp / "a.pdf", "x");
    struct Case {
        bool with_file;
        const char* dest;
    } cases[] = {{false, "/tmp/out"}, {true, "   "}, {true, ""}};
    for (const auto& c : cases) {
        messages.clear();
        open(c.with_file ? std::vector<std::string>{(tmp / "a.pdf").string()} : std::vector<std::string>{});
        Tcl_SetVar2(app->interp(), "app::dest", nullptr, c.dest, TCL_GLOBAL_ONLY);
        eval("app::start");
        EXPECT_EQ(messages, (std::vector<Message>{{MessageIcon::warning, "Dane", "Dodaj dokumenty i wybierz katalog."}}))
            << c.dest;
        EXPECT_EQ(eval(".body.log get 1.0 end-1c"), kInitialLog);
        EXPECT_EQ(eval(".body.start cget -state"), "normal");
        app.reset();
    }
}

TEST_F(AppTest, PdfFilesOnlyGiveTheSingleBadLineAndReturnToIdle) {
    open({(ridara::testing::example_dir() / "FS_12_2024.pdf").string()});
    Tcl_SetVar2(app->interp(), "app::dest", nullptr, (tmp / "out").c_str(), TCL_GLOBAL_ONLY);
    eval("app::start");
    EXPECT_EQ(eval(".body.start cget -state"), "disabled");
    EXPECT_EQ(eval(".body.start cget -text"), "Trwa konwersja i walidacja…");
    EXPECT_EQ(eval(".body.log get 1.0 end-1c"), "");
    wait_idle();
    EXPECT_EQ(log_lines(), (std::vector<Line>{{"BŁĄD  Dodaj EPP", "bad"}}));
    EXPECT_EQ(eval(".body.start cget -text"), "Konwertuj i sprawdź");
}

TEST_F(AppTest, BatchLinesArriveInOrderTaggedByTheirFirstWord) {
    write_file(tmp / "a.epp", "x");
    held = std::make_unique<HeldRunner>(std::vector<std::string>{
        "OK   FS_1_2024_ZUGFeRD   S · 1.00 PLN", "BŁĄD FS 2/2024  Suma się nie zgadza\nwiersz 2",
        "BŁĄD a.epp Zły plik", "Zapisano 1   •   Pominięto 2"});
    open({(tmp / "a.epp").string()});
    Tcl_SetVar2(app->interp(), "app::dest", nullptr, "  out dir  ", TCL_GLOBAL_ONLY);
    eval("app::start");
    held->release();
    wait_idle();
    EXPECT_EQ(held->files(), (std::vector<std::string>{(tmp / "a.epp").string()}));
    EXPECT_EQ(held->dest(), "  out dir  ") << "the destination reaches run unchanged";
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
    eval("proc ::tk_getOpenFile args {set ::dialog $args; return " + tcl_list({(tmp / "b.pdf").string()}) + "}");
    eval("app::start");

    eval("app::close");
    EXPECT_EQ(messages, (std::vector<Message>{{MessageIcon::information, "Zelvo", "Poczekaj na koniec walidacji."}}));
    EXPECT_TRUE(app->window_exists());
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
    EXPECT_FALSE(app->window_exists());
}

TEST_F(AppTest, ChooseOffersTheTwoFileTypes) {
    open();
    eval("proc ::tk_getOpenFile args {set ::dialog $args; return {}}");
    eval("app::choose");
    auto args = split(eval("set ::dialog"));
    auto at = std::find(args.begin(), args.end(), "-filetypes");
    ASSERT_NE(at, args.end());
    EXPECT_EQ(*(at + 1), "{Dokumenty {*.epp *.pdf}} {Wszystkie {*.*}}");
    EXPECT_EQ(std::find(args.begin(), args.end(), "-title"), args.end());
    EXPECT_EQ(std::find(args.begin(), args.end(), "-initialdir"), args.end());
    EXPECT_TRUE(entries().empty()) << "cancelling adds nothing";
}

TEST_F(AppTest, BrowseReplacesTheDestinationOnlyWhenAFolderIsChosen) {
    open();
    std::string before = eval("set app::dest");
    eval("proc ::tk_chooseDirectory args {return {}}");
    eval("app::browse");
    EXPECT_EQ(eval("set app::dest"), before);
    eval("proc ::tk_chooseDirectory args {return {/x/y z}}");
    eval("app::browse");
    EXPECT_EQ(eval("set app::dest"), "/x/y z");
}

TEST_F(AppTest, OpenoutCreatesTheFolderWithItsParentsAndOpensIt) {
    open();
    fs::path dest = tmp / "a" / "b" / "OUT";
    Tcl_SetVar2(app->interp(), "app::dest", nullptr, dest.c_str(), TCL_GLOBAL_ONLY);
    eval("app::openout");
    EXPECT_TRUE(fs::is_directory(dest));
    EXPECT_EQ(opened, (std::vector<fs::path>{dest}));
    eval("app::openout");  // an existing folder is accepted
    EXPECT_EQ(opened.size(), 2u);
}

TEST_F(AppTest, AFailingHandlerIsReportedOnStandardErrorAndTheWindowGoesOn) {
    write_file(tmp / "file", "x");
    open();
    Tcl_SetVar2(app->interp(), "app::dest", nullptr, (tmp / "file" / "OUT").c_str(), TCL_GLOBAL_ONLY);
    ::testing::internal::CaptureStderr();
    eval("after 0 {.body.row2.open invoke}; update");
    std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("Błąd w obsłudze zdarzenia"), std::string::npos) << report;
    EXPECT_NE(report.find((tmp / "file" / "OUT").string()), std::string::npos) << report;
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(app->window_exists());
}

}  // namespace
