// The start sequence with a scripted application stage: what the stage gets
// (folder, environment, arguments, standard streams) and every failure's message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "archive.h"
#include "launcher/start.h"
#include "launcher/unpack.h"
#include "platform/platform.h"
#include "support/support.h"

namespace fs = std::filesystem;
using namespace ridara::launcher;
using ridara::testing::app_files;
using ridara::testing::make_archive;
using ridara::testing::read_file;
using ridara::testing::TempDir;
using ridara::testing::write_file;

namespace {

// Writes what it was given to $RECORD, one item a line, and ends with $STATUS.
const std::string kRecorder =
    "#!/bin/sh\n"
    "streams=$(for fd in 0 1 2; do readlink /proc/$$/fd/$fd; done)\n"
    "{ echo \"$ZELVO_ROOT\"; pwd; echo \"$streams\"\n"
    "  for a in \"$@\"; do echo \"[$a]\"; done; } > \"$RECORD\"\n"
    "[ \"$STATUS\" = kill ] && kill -9 $$\n"
    "exit ${STATUS:-0}\n";

// std::getline drops each newline and yields no item after a final one, so the length is the
// number of items recorded; empty text gives an empty list.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// One environment variable set for the test's life, the old value put back after.
class Variable {
public:
    // An absent value removes the variable, which is not the same as setting it to "". Only the
    // pointer to the name is kept, so the name must outlive the object; a string literal does.
    Variable(const char* name, const std::optional<std::string>& value) : name_(name) {
        // The old value is copied before the change, because setenv may invalidate the pointer
        // that getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    // Objects for the same name may nest: they are destroyed in reverse order, so an inner one
    // brings back the outer one's value and the outer one the original.
    ~Variable() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class StartTest : public ::testing::Test {
protected:
    // Runs the sequence; the message it reported, or nullopt when it reported none.
    std::optional<std::string> launch_with(const std::string& archive, const std::vector<std::string>& args,
                                           int expected_status) {
        std::optional<std::string> message;
        std::span<const unsigned char> payload(reinterpret_cast<const unsigned char*>(archive.data()), archive.size());
        // The callback must be called at most once per launch. The check comes before the
        // assignment, so a second report fails the test instead of silently replacing the first.
        int status = launch(payload, args, [&](const std::string& text) {
            EXPECT_FALSE(message) << "one message only";
            message = text;
        });
        EXPECT_EQ(status, expected_status);
        return message;
    }
    // Follows the fixture's own cache folder, not the variable: a test that sets XDG_CACHE_HOME to
    // something else cannot use this to find its installation.
    fs::path base() const { return cache.path() / "Zelvo" / "Ridara"; }
    std::string log() const { return (base() / "START.log").string(); }

    // The folders are declared before the variables that take their paths. Destruction runs
    // backwards, so the environment is restored before the folders go.
    TempDir cache, work;
    Variable xdg{"XDG_CACHE_HOME", cache.path().string()};
    Variable record{"RECORD", (work / "record.txt").string()};
};

TEST_F(StartTest, TheStageRunsInTheInstallDirectoryWithAbsoluteArgumentsAndNullStreams) {
    std::string archive = make_archive(app_files(kRecorder));
    fs::path old_cwd = fs::current_path();
    // The working folder is changed so that relative arguments have a known folder to resolve
    // against. It is restored before the checks, ahead of the removal of the temporary folder.
    fs::current_path(work.path());
    // Each argument tries one rule: a relative name gets the working folder in front, "" becomes
    // that folder itself, "/tmp/../var/./x//" is reduced to "/var/x", "sub/dir/" loses its last
    // slash, and spaces, quotes and non-ASCII letters arrive unchanged as one argument.
    auto message = launch_with(archive, {"faktura.epp", "", "/tmp/../var/./x//", "sub/dir/", "z ż \"q\""}, 0);
    fs::current_path(old_cwd);
    EXPECT_FALSE(message) << *message;

    fs::path install = base() / version_name({reinterpret_cast<const unsigned char*>(archive.data()), archive.size()});
    std::string cwd = work.path().string();
    // The order is the one the recorder writes: ZELVO_ROOT, the current folder, the targets of
    // streams 0 to 2, then the arguments in brackets. ZELVO_ROOT is the folder of the running
    // executable, here the test program, not the install directory.
    EXPECT_EQ(lines(read_file(work / "record.txt")),
              (std::vector<std::string>{ridara::platform::executable_path().parent_path().string(), install.string(),
                                        "/dev/null", "/dev/null", "/dev/null", "[" + cwd + "/faktura.epp]",
                                        "[" + cwd + "]", "[/var/x]", "[" + cwd + "/sub/dir]",
                                        "[" + cwd + "/z ż \"q\"]"}));
    // Equality, not a mask: any group or other bit on either of the two folders fails the test.
    EXPECT_EQ(fs::status(base()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(base().parent_path()).permissions(), fs::perms::owner_all);
}

TEST_F(StartTest, WithoutArgumentsTheStageGetsNone) {
    auto message = launch_with(make_archive(app_files(kRecorder)), {}, 0);
    EXPECT_FALSE(message);
    // The five lines are ZELVO_ROOT, the folder and three streams; an argument, even an empty one,
    // would add a sixth.
    EXPECT_EQ(lines(read_file(work / "record.txt")).size(), 5u);
}

// Status 1 is the stage's failed start-up; any other end but 0 came after it started.
TEST_F(StartTest, AStageThatFailsGivesItsStatusAndTheStartLog) {
    struct Case {
        std::string status, heading, text;
    };
    // With "kill" the script sends itself signal 9, so it ends by a signal and has no exit status;
    // the text then names the signal.
    const Case cases[] = {{"1", "Błąd uruchamiania programu", "exit status 1"},
                          {"255", "Program zakończył się niespodziewanie", "exit status 255"},
                          {"kill", "Program zakończył się niespodziewanie", "signal: Killed"}};
    std::string archive = make_archive(app_files(kRecorder));
    for (const auto& c : cases) {
        Variable status("STATUS", c.status);
        // The launcher returns 1 whatever the stage ended with; the stage's own status, such as
        // 255, appears only in the message.
        EXPECT_EQ(launch_with(archive, {}, 1), c.heading + "\n" + c.text + "\nLog: " + log());
    }
}

TEST(ExitStatusText, LargeStatusesAreHexadecimal) {
    // The change of base lies between 65535, the last decimal one, and 65536, which is 0x10000.
    // The hexadecimal digits are lower case.
    EXPECT_EQ(exit_status_text(1), "exit status 1");
    EXPECT_EQ(exit_status_text(65535), "exit status 65535");
    EXPECT_EQ(exit_status_text(65536), "exit status 0x10000");
    EXPECT_EQ(exit_status_text(0xC0000005), "exit status 0xc0000005");
}

TEST_F(StartTest, AProgramThatCannotStartIsNamedWithTheStartLog) {
    auto files = app_files(kRecorder);
    // The installation itself still succeeds, so the failure comes from starting the program. Even
    // root is denied the execution of a file without any execute bit.
    files.front().mode = 0100644;  // not executable
    std::string archive = make_archive(files);
    // The name depends on the archive's bytes, so it has to be computed from this changed archive
    // and not from one with the usual mode.
    fs::path install = base() / version_name({reinterpret_cast<const unsigned char*>(archive.data()), archive.size()});
    EXPECT_EQ(launch_with(archive, {}, 1), "Błąd uruchamiania programu\nstart " + (install / "ridara").string() +
                                                ": Permission denied\nLog: " + log());
}

TEST_F(StartTest, ASystemOlderThanTheProgramNeedIsNamedInTheMessageAndTheStartLog) {
    // Of the two versions the program asks for, the message names only the one that the system
    // lacks.
    auto files = app_files(ridara::testing::system_program_with("GLIBC_2.34", "GLIBC_9.34"));
    const std::string text = std::string(kOldSystem) + "GLIBC_9.34.\n" + kSystemsNeeded;
    EXPECT_EQ(launch_with(make_archive(files), {}, 1), "Błąd uruchamiania programu\n" + text + "\nLog: " + log());
    // The log holds the bare text and a newline: the heading and the "Log:" line belong to the
    // message alone.
    EXPECT_EQ(read_file(log()), text + "\n");
}

TEST_F(StartTest, AnEmptyOrRelativeXdgCacheHomeMeansTheCacheInHome) {
    std::string good = make_archive(app_files(kRecorder));
    Variable home("HOME", (work / "home").string());
    fs::path old_cwd = fs::current_path();
    // If the relative value were taken literally, its folders would appear below the working
    // folder, where the last check looks for them.
    fs::current_path(work.path());
    for (const char* value : {"relative/cache", ""}) {
        // Hides the fixture's value for one round only. HOME points to a folder that the test does
        // not create, so the launch has to make the whole path.
        Variable xdg_value("XDG_CACHE_HOME", value);
        EXPECT_FALSE(launch_with(good, {}, 0)) << value;
    }
    fs::current_path(old_cwd);
    EXPECT_TRUE(fs::is_directory(work / "home" / ".cache" / "Zelvo" / "Ridara"));
    EXPECT_FALSE(fs::exists(work / "relative")) << "nothing under the working folder";
}

TEST_F(StartTest, FailuresBeforeTheStageAreReportedWithTheirOwnText) {
    std::string good = make_archive(app_files(kRecorder));
    {
        // Each block undoes its variables at its end, so the next failure is not mixed with this
        // one. None of these messages has a "Log:" line, unlike those for a stage that failed.
        Variable none("XDG_CACHE_HOME", std::nullopt);
        Variable home("HOME", std::nullopt);
        EXPECT_EQ(launch_with(good, {}, 1),
                  "Błąd uruchamiania programu\nneither $XDG_CACHE_HOME nor $HOME are defined");
    }
    {
        // A regular file stands where the cache folder should be, so no folder can be made below
        // it; the message names the file, not the deeper path.
        write_file(work / "file", "");
        Variable file("XDG_CACHE_HOME", (work / "file").string());
        EXPECT_EQ(launch_with(good, {}, 1),
                  "Błąd uruchamiania programu\nmkdir " + (work / "file").string() + ": Not a directory");
    }
    auto files = app_files(kRecorder);
    files.push_back({"../outside", "x"});
    EXPECT_EQ(launch_with(make_archive(files), {}, 1), "Błąd uruchamiania programu\nNieprawidlowa sciezka: ../outside");
    // Covers all three launches above, since nothing removes the record between them.
    EXPECT_FALSE(fs::exists(work / "record.txt")) << "the stage never ran";
}

TEST_F(StartTest, AnInstallDirectoryOrBaseFolderThatOthersControlIsRefused) {
    std::string archive = make_archive(app_files(kRecorder));
    std::span<const unsigned char> payload(reinterpret_cast<const unsigned char*>(archive.data()), archive.size());
    const fs::path install = base() / version_name(payload);
    const bool root = geteuid() == 0;  // only root can give a link to another user
    // Used only by the cases that need root, where the user's own id is 0, so any other id would
    // do.
    const uid_t stranger = 4242;
    struct Case {
        const char* name;
        bool needs_root;
        // Returns void because ASSERT_EQ needs that. A failed assertion leaves only this function,
        // and the loop goes on with the launch.
        std::function<void(const fs::path& foreign)> plant;
        std::function<std::string()> refused;
    } cases[] = {
        {"a stranger's link as the install directory", true,
         [&](const fs::path& foreign) {
             fs::create_directories(base());
             fs::create_symlink(foreign, install);
             // lchown changes the link and not its target, so the folder behind it still belongs
             // to the user and the link's owner is the only thing wrong.
             ASSERT_EQ(lchown(install.c_str(), stranger, stranger), 0);
         },
         [&] { return install.string() + ": it is a link that belongs to another user"; }},
        {"the user's own link to a folder that others can write", false,
         [&](const fs::path& foreign) {
             fs::create_directories(base());
             fs::create_symlink(foreign, install);
             // The link passes the owner check, so this case shows that the folder behind it is
             // examined too, though the message gives the link's path.
             fs::permissions(foreign, fs::perms::others_write, fs::perm_options::add);
         },
         [&] { return install.string() + ": other users can write to it"; }},
        {"an install directory of another user", true,
         [&](const fs::path& foreign) {
             fs::create_directories(base());
             // The folder is moved, not copied, which works only within one file system. The chown
             // below changes the folder alone, not the files in it.
             fs::rename(foreign, install);
             ASSERT_EQ(chown(install.c_str(), stranger, stranger), 0);
         },
         [&] { return install.string() + ": it belongs to another user"; }},
        {"a base folder that others can write", false,
         [&](const fs::path&) {
             fs::create_directories(base());
             // Write permission for the group is enough to be refused, with the same text as for
             // everyone else.
             fs::permissions(base(), fs::perms::group_write, fs::perm_options::add);
         },
         [&] { return base().string() + ": other users can write to it"; }},
        {"a stranger's link as the base folder", true,
         [&](const fs::path& foreign) {
             fs::create_directories(base().parent_path());
             // The link leads to the folder that holds the foreign installation. That one already
             // bears the version name, so the install path would resolve through the link to a
             // complete program.
             fs::create_symlink(foreign.parent_path(), base());
             ASSERT_EQ(lchown(base().c_str(), stranger, stranger), 0);
         },
         [&] { return base().string() + ": it is a link that belongs to another user"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && !root) continue;
        // Links are removed without being followed, so each case starts with no base folder and no
        // remains of the one before.
        fs::remove_all(cache.path() / "Zelvo");
        TempDir elsewhere;
        fs::path foreign = unpack(elsewhere.path(), payload);  // someone else's program, complete
        c.plant(foreign);
        // The planted installation is built from the same payload and lacks nothing, so a test for
        // completeness alone would accept it; only the refusal keeps it from running.
        EXPECT_EQ(launch_with(archive, {}, 1), "Błąd uruchamiania programu\nrefusing folder " + c.refused());
        EXPECT_FALSE(fs::exists(work / "record.txt")) << "the planted program ran";
    }
}

}  // namespace
