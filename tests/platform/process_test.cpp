#include "platform/child_process.h"
#include "platform/platform.h"

#include "support/checks.h"
#include "support/fake_program.h"
#include "support/support.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <thread>

namespace ridara::platform {
namespace {

using ridara::testing::message_of;

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

// The helper child beside this test program (tests/support/child_helper.cpp), with
// its actions as arguments.
std::vector<std::string> helper(std::vector<std::string> actions) {
#ifdef _WIN32
    const char* name = "ridara_child_helper.exe";
#else
    const char* name = "ridara_child_helper";
#endif
    const std::u8string path = (executable_path().parent_path() / name).u8string();
    actions.insert(actions.begin(), std::string(path.begin(), path.end()));
    return actions;
}

std::string command_text(const std::vector<std::string>& argv) {
    std::string text;
    for (const auto& arg : argv) text += (text.empty() ? "" : " ") + arg;
    return text;
}

TEST(RunProcess, CapturesBothStreamsWholeAndTheExitStatus) {
    // More than a pipe holds on both streams at once: a reader that took one stream
    // after the other would deadlock here.
    auto r = run_process(helper({"out", "1000000", "a", "err", "300000", "b", "exit", "3"}), 60s);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, std::string(1000000, 'a'));
    EXPECT_EQ(r.err, std::string(300000, 'b'));
}

TEST(RunProcess, ReportsExitStatusAndSignal) {
    for (int code : {0, 42}) EXPECT_EQ(run_process(helper({"exit", std::to_string(code)}), 60s).exit_code, code);
#ifndef _WIN32
    EXPECT_EQ(run_process({"/bin/sh", "-c", "kill -9 $$"}, 60s).exit_code, 128 + 9);
#endif
}

TEST(RunProcess, PassesEveryArgumentUnchanged) {
    // Blanks, quotes and the backslashes that Windows command lines treat apart
    // (before a quote and at the end) all arrive as they were.
    const std::vector<std::string> args = {"x", "", "two words", "\"q\" 'a' $HOME *", "back\\slash\\",
                                           "a\\\"b", "tab\there", "łódź"};
    std::vector<std::string> actions = {"args"};
    actions.insert(actions.end(), args.begin(), args.end());
    std::string expected;
    for (const auto& arg : args) expected += "[" + arg + "]";
    EXPECT_EQ(run_process(helper(actions), 60s).out, expected);
}

TEST(RunProcess, StandardInputIsEmpty) { EXPECT_EQ(run_process(helper({"cat", "print", "end"}), 60s).out, "end"); }

#ifndef _WIN32
// How many processes have `folder` as their working folder.
int processes_in(const std::filesystem::path& folder) {
    int count = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::error_code gone;  // ended meanwhile, or not a process
        if (std::filesystem::read_symlink(entry.path() / "cwd", gone) == folder) ++count;
    }
    return count;
}
#endif

TEST(RunProcess, KillsAChildPastItsLimitWithWhatItStarted) {
    // The second child keeps the output pipes open: the run ends it too, not only
    // the child. A child that closes both streams is still timed.
    for (const auto& actions : {helper({"spawn-sleep", "60000", "sleep", "60000"}), helper({"close", "sleep", "60000"})}) {
        SCOPED_TRACE(command_text(actions));
        TempDir folder;  // the working folder of the child and of what it starts
        ChildOptions options;
        options.working_dir = folder.path();
        const auto start = std::chrono::steady_clock::now();
        const std::string message = message_of<ProcessTimeout>([&] { run_process(actions, 200ms, options); });
        EXPECT_EQ(message, "Command '" + command_text(actions) + "' timed out after 0.2 seconds");
        // The limit, plus what a start and a kill may take on a loaded machine.
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, 200ms + 5s);
#ifndef _WIN32
        // Nothing it started lives on (a killed process is gone within moments).
        const auto where = std::filesystem::canonical(folder.path());
        for (int i = 0; i < 250 && processes_in(where) > 0; ++i) std::this_thread::sleep_for(20ms);
        EXPECT_EQ(processes_in(where), 0);
#endif
    }
}

TEST(RunProcess, FailsToStartAMissingProgram) {
    EXPECT_THROW(run_process({"/nonexistent/program"}, 10s), std::runtime_error);
    EXPECT_THROW(run_process({}, 10s), std::runtime_error);
}

// A child that writes without end is ended at the bound, on either stream.
TEST(RunProcess, EndsAChildThatFloodsItsOutput) {
    for (const char* stream : {"out", "err"}) {
        const auto actions = helper({"flood", stream});
        SCOPED_TRACE(stream);
        const std::string message = message_of<OutputLimitExceeded>([&] { run_process(actions, 120s); });
        EXPECT_EQ(message, "Command '" + command_text(actions) + "' wrote more than 64 MiB");
    }
    ChildOptions small;
    small.max_output = 1000;
    EXPECT_EQ(run_process(helper({"out", "1000", "0"}), 60s, small).out.size(), 1000u);
    EXPECT_THROW(run_process(helper({"err", "1001", "0"}), 60s, small), OutputLimitExceeded);
}

TEST(RunProcess, RunsInTheGivenFolderWithTheGivenVariables) {
    TempDir dir;
    const std::filesystem::path folder = dir.path() / std::filesystem::path(u8"wyjście");
    std::filesystem::create_directory(folder);
    ScopedEnv kept("RIDARA_KEPT", "old");
    ScopedEnv replaced("RIDARA_REPLACED", "old");
    ChildOptions options;
    options.working_dir = folder;
    options.environment = {{"RIDARA_REPLACED", "new value"}, {"RIDARA_ADDED", "ż"}};
    auto r = run_process(helper({"pwd", "env", "RIDARA_KEPT", "env", "RIDARA_REPLACED", "env", "RIDARA_ADDED",
                                 "count-env", "RIDARA_REPLACED"}),
                         60s, options);
    const std::u8string where = std::filesystem::canonical(folder).u8string();
    EXPECT_EQ(r.out, std::string(where.begin(), where.end()) + "\nold\nnew value\nż\n1\n");
}

TEST(Utf8FileNames, GivesJavaAUtf8LocaleOnlyWhenTheCurrentOneIsNot) {
#ifdef _WIN32
    EXPECT_TRUE(utf8_file_names_environment().empty());  // Java reads names through the wide API
#else
    {
        ScopedEnv locale("LC_ALL", "C");
        using Env = std::vector<std::pair<std::string, std::string>>;
        EXPECT_EQ(utf8_file_names_environment(), (Env{{"LC_ALL", "C.UTF-8"}}));
    }
    ScopedEnv locale("LC_ALL", "C.UTF-8");
    EXPECT_TRUE(utf8_file_names_environment().empty());
#endif
}

TEST(TimeoutMessage, NamesTheCommandAndTheLimit) {
    EXPECT_EQ(timeout_message({"java", "-jar", "/app/cli-1.30.4.jar"}, 120s),
              "Command 'java -jar /app/cli-1.30.4.jar' timed out after 120 seconds");
    EXPECT_EQ(timeout_message({"x"}, 1500ms), "Command 'x' timed out after 1.5 seconds");
}

#ifndef _WIN32  // executable means the mode bits here
TEST(FindProgram, TakesTheFirstExecutableOnThePath) {
    TempDir a, b;
    testing::write_file(a / "tool", "#!/bin/sh\n");  // not executable: skipped
    testing::write_file(b / "tool", "#!/bin/sh\n");
    ::chmod((b / "tool").c_str(), 0755);
    std::filesystem::create_directory(a / "dir");  // a folder is no program

    ScopedEnv path("PATH", a.path().string() + ":" + b.path().string());
    EXPECT_EQ(find_program("tool"), b / "tool");
    EXPECT_EQ(find_program("dir"), std::nullopt);
    EXPECT_EQ(find_program("missing"), std::nullopt);
    EXPECT_EQ(find_program((b / "tool").string()), b / "tool");
    EXPECT_EQ(find_program((a / "tool").string()), std::nullopt);
}

#else  // executable means an extension of PATHEXT here
TEST(FindProgram, TakesTheFirstProgramOnThePathWithItsExtension) {
    TempDir a, b;
    std::filesystem::create_directory(a / "tool.exe");  // a folder is no program
    testing::write_file(a / "tool.txt", "");              // not an extension of PATHEXT
    testing::write_file(b / "tool.exe", "");
    ScopedEnv pathext("PATHEXT", ".COM;.EXE");
    ScopedEnv path("PATH", a.path().string() + ";\"" + b.path().string() + "\"");  // quotes allowed
    // The extension comes as PATHEXT spells it: the file, not the name, is compared.
    auto finds_b = [&](const std::string& name) {
        const auto found = find_program(name);
        return found && std::filesystem::equivalent(*found, b / "tool.exe");
    };
    EXPECT_TRUE(finds_b("tool"));
    EXPECT_TRUE(finds_b("tool.exe"));
    EXPECT_TRUE(finds_b((b / "tool").string()));
    EXPECT_EQ(find_program("missing"), std::nullopt);
    EXPECT_EQ(find_program((a / "tool").string()), std::nullopt);
}
#endif

TEST(FindProgram, FindsNothingOnAnEmptyPath) {
    ScopedEnv path("PATH", "");
#ifdef _WIN32
    EXPECT_EQ(find_program("cmd"), std::nullopt);
#else
    EXPECT_EQ(find_program("sh"), std::nullopt);
#endif
}

TEST(ChildProcess, TalksOverPipes) {
    ChildProcess cat(helper({"cat"}));
    cat.write("first line\nsecond");
    EXPECT_EQ(cat.read_line(100, 10s), "first line\n");
    EXPECT_EQ(cat.read_exact(6, 10s), "second");
    cat.write(std::string(40000, 'x'));  // arrives in several pieces
    EXPECT_EQ(cat.read_exact(30000, 10s), std::string(30000, 'x'));
    EXPECT_EQ(cat.read_exact(10000, 10s), std::string(10000, 'x'));
}

TEST(ChildProcess, ReportsTimeOutEndAndOverlongLines) {
    ChildProcess cat(helper({"cat"}));
    EXPECT_THROW(cat.read_exact(1, 50ms), ProcessTimeout);
    // Each read ends at its limit, give or take what a loaded machine adds.
    for (bool line : {false, true}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(line ? cat.read_line(100, 200ms) : cat.read_exact(1, 200ms), ProcessTimeout) << line;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms + 5s) << line;
    }
    cat.write("abcdef");
    EXPECT_THROW(cat.read_line(4, 10s), std::runtime_error);

    ChildProcess quits(helper({"print", "a"}));
    EXPECT_THROW(quits.read_exact(2, 10s), std::runtime_error);
    EXPECT_THROW(quits.write(std::string(1 << 20, 'x')), std::runtime_error);  // a closed pipe, no SIGPIPE
}

TEST(ChildProcess, FailsPastItsBound) {
    ChildOptions small;
    small.max_output = 1000;
    ChildProcess flood(helper({"out", "5000", "0", "sleep", "60000"}), small);
    EXPECT_THROW(flood.read_exact(1001, 10s), OutputLimitExceeded);  // asked for more than the bound
    EXPECT_THROW(
        for (;;) flood.read_line(100000, 10s), OutputLimitExceeded);  // or read ahead more than it
    flood.kill();
}

TEST(ChildProcess, TerminateEndsAReadOnAnotherThread) {
    ChildProcess stubborn(helper({"sleep", "60000"}));
    std::string what;
    std::thread reader([&] {
        try {
            stubborn.read_line(100, 60s);
        } catch (const std::exception& e) {
            what = e.what();
        }
    });
    std::this_thread::sleep_for(100ms);
    stubborn.terminate();
    reader.join();
    EXPECT_EQ(what, "proces pomocniczy zakończył działanie");
}

TEST(ChildProcess, IsEndedWhenReleasedEvenIfItIgnoresItsInput) {
    const auto start = std::chrono::steady_clock::now();
    { ChildProcess stubborn(helper({"sleep", "60000"})); }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

}  // namespace
}  // namespace ridara::platform
