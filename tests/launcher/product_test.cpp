// The product file `zelvo-ridara` itself on a private X server: it installs into a
// fresh cache folder, opens the window with its arguments made absolute and ends
// with 0 when the window is closed; a failure shows the start-up failure message.
// The test speaks to the programs' Tk interpreters with `send` and closes the main
// window as a window manager does, with WM_DELETE_WINDOW.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/checks.h"
#include "support/child.h"
#include "support/support.h"
#include "tk_client.h"
#include "xvfb.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using ridara::testing::contains;
using ridara::testing::read_file;
using ridara::testing::TempDir;
using ridara::testing::write_file;

namespace {

// The launcher started in `cwd` with XDG_CACHE_HOME set (and PATH, when given); its
// standard error goes to a file.
class Launcher : public ridara::testing::Child {
public:
    Launcher(const fs::path& cwd, const std::string& cache, const std::vector<std::string>& args, const fs::path& err,
             const std::string& path = "")
        : Child(PRODUCT, args, environment(cache, path), cwd, err, ridara::testing::Capture::StandardError) {}

private:
    static ridara::testing::EnvChanges environment(const std::string& cache, const std::string& path) {
        ridara::testing::EnvChanges env{{"XDG_CACHE_HOME", cache}, {"XDG_CONFIG_HOME", cache + "/config"}};
        if (!path.empty()) env["PATH"] = path;
        return env;
    }
};

// Xvfb, named by DISPLAY for what connects after it.
struct PrivateServer : ridara::testing::Xvfb {
    PrivateServer() { setenv("DISPLAY", display().c_str(), 1); }
};

// A private X server and the test's own Tk client on it; bases start in this order.
class Screen : private PrivateServer, public ridara::testing::TkClient {};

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

// A folder for PATH holding only the given message program.
fs::path tools_with(const TempDir& work, const std::string& name, const std::string& script) {
    fs::path bin = work / "bin";
    fs::create_directories(bin);
    if (script.empty()) {
        fs::create_symlink("/usr/bin/" + name, bin / name);
    } else {
        write_file(bin / name, script);
        fs::permissions(bin / name, fs::perms::owner_all);
    }
    return bin;
}

TEST_F(ProductTest, AFailureShowsTheStartupFailureMessageThroughTheDesktopsToolAndEndsWithOne) {
    write_file(work / "not-a-folder", "");
    const std::string text = "Błąd uruchamiania programu\nmkdir " + (work / "not-a-folder").string() + ": Not a directory";
    fs::path bin = tools_with(work, "zenity", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$0.args\"\n");
    Launcher launcher(work.path(), (work / "not-a-folder").string(), {}, err, bin.string() + ":/usr/bin:/bin");
    EXPECT_EQ(launcher.wait(60s), 1);
    EXPECT_EQ(read_file(bin / "zenity.args"),
              "--error\0--no-markup\0--title=Zelvo Ridara 0.4\0--text="s + text + '\0');
    EXPECT_TRUE(contains(read_file(err), text)) << read_file(err);
}

TEST_F(ProductTest, WithoutZenityOrKdialogTheMessageIsAnXmessageBoxThatTheLauncherWaitsFor) {
    if (!fs::exists("/usr/bin/xmessage")) GTEST_SKIP() << "no xmessage here";
    write_file(work / "not-a-folder", "");
    fs::path bin = tools_with(work, "xmessage", "");
    Launcher launcher(work.path(), (work / "not-a-folder").string(), {}, err, bin.string());
    std::string window;
    ASSERT_TRUE(screen->wait_until(
        [&] {
            window = screen->eval("catch {exec xdotool search --name {^Zelvo Ridara 0.4$}} id; set id");
            return !window.empty() && window.find_first_not_of("0123456789") == std::string::npos;
        },
        launcher, 60s))
        << read_file(err);
    screen->eval("exec xdotool windowkill " + window);
    EXPECT_EQ(launcher.wait(60s), 1);
    EXPECT_TRUE(contains(read_file(err), "Błąd uruchamiania programu\nmkdir ")) << read_file(err);
}

// The window killed in the middle of a batch is no failed start: the launcher says
// the program ended unexpectedly and where its log is.
TEST_F(ProductTest, AWindowKilledMidBatchIsReportedAsAnUnexpectedEnd) {
    fs::path example = ridara::testing::example_dir();
    fs::path bin = tools_with(work, "zenity", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$0.args\"\n");
    Launcher launcher(work.path(), cache.path().string(),
                      {(example / "eksport_zbiorczy_2024-12.epp").string(), (example / "FS_12_2024.pdf").string()}, err,
                      bin.string() + ":/usr/bin:/bin");
    ASSERT_TRUE(screen->wait_for_interp("ridara", launcher, 120s)) << read_file(err);
    screen->send("ridara", "set app::dest {" + (work / "OUT").string() + "}; app::start");
    pid_t window = std::stoi(screen->send("ridara", "pid"));
    ASSERT_EQ(kill(window, SIGKILL), 0);
    EXPECT_EQ(launcher.wait(60s), 1);
    const std::string text = "Program zakończył się niespodziewanie\nsignal: Killed\nLog: " +
                             (cache / "Zelvo" / "Ridara" / "START.log").string();
    EXPECT_EQ(read_file(bin / "zenity.args"),
              "--error\0--no-markup\0--title=Zelvo Ridara 0.4\0--text="s + text + '\0');
}

}  // namespace
