/*
 * Starts real children, mostly short /bin/sh scripts, and checks what comes back from them. The
 * run-to-completion tests hand run_process a command, a time limit and sometimes ChildOptions,
 * then compare the exit code and captured streams, or the type and text of the exception. The
 * ChildProcess tests keep a child open and exchange bytes over its pipes, so the order of writes
 * and reads matters there: /bin/cat returns just what was sent before. Environment changes go
 * through ScopedEnv objects, which must outlive the calls they affect.
 */
#include "platform/child_process.h"

#include "support/fake_program.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

namespace ridara::platform {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

std::vector<std::string> sh(const std::string& script) { return {"/bin/sh", "-c", script}; }

TEST(RunProcess, CapturesBothStreamsWholeAndTheExitStatus) {
    // More than a pipe holds on both streams at once: a reader that took one stream
    // after the other would deadlock here.
    auto r = run_process(sh("head -c 1000000 /dev/zero | tr '\\0' a; head -c 300000 /dev/zero | tr '\\0' b >&2; exit 3"),
                         60s);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, std::string(1000000, 'a'));
    EXPECT_EQ(r.err, std::string(300000, 'b'));
}

TEST(RunProcess, ReportsExitStatusAndSignal) {
    struct Case {
        const char* script;
        // A child ended by a signal reports 128 plus the signal number, as a shell does, so kill
        // -9 gives 137.
        int code;
    } cases[] = {{"exit 0", 0}, {"exit 42", 42}, {"kill -9 $$", 128 + 9}};
    for (const auto& c : cases) EXPECT_EQ(run_process(sh(c.script), 60s).exit_code, c.code) << c.script;
}

TEST(RunProcess, PassesEveryArgumentUnchanged) {
    // The word after the script becomes $0, so "x" is not printed and "$@" begins with the empty
    // string. printf repeats its format for each of the three arguments left.
    const std::vector<std::string> args = {"/bin/sh", "-c", "printf '[%s]' \"$@\"", "x", "", "two words", "\"q\" 'a' $HOME *"};
    EXPECT_EQ(run_process(args, 60s).out, "[][two words][\"q\" 'a' $HOME *]");
}

// cat returns at once only when its input is at end of file; an inherited terminal would hold it
// until the limit.
TEST(RunProcess, StandardInputIsEmpty) { EXPECT_EQ(run_process(sh("cat; echo end"), 60s).out, "end\n"); }

TEST(RunProcess, KillsAChildPastItsLimitWithWhatItStarted) {
    // The background sleep keeps the output pipe open: only a kill of the whole
    // group lets the run return. A child that closes both streams is still timed.
    for (const char* script : {"sleep 60 & sleep 60", "exec >&- 2>&-; sleep 60"}) {
        SCOPED_TRACE(script);
        const auto start = std::chrono::steady_clock::now();
        try {
            run_process(sh(script), 200ms);
            FAIL() << "no time-out";
        } catch (const ProcessTimeout& e) {
            EXPECT_EQ(std::string(e.what()), "Command '/bin/sh -c " + std::string(script) + "' timed out after 0.2 seconds");
        }
        // The bound leaves room for a slow machine yet stays well under the 60 seconds a run would
        // take if it waited for the sleep.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    }
}

TEST(RunProcess, FailsToStartAMissingProgram) {
    EXPECT_THROW(run_process({"/nonexistent/program"}, 10s), std::runtime_error);
    EXPECT_THROW(run_process({}, 10s), std::runtime_error);
}

// A child that writes without end is ended at the bound, on either stream.
TEST(RunProcess, EndsAChildThatFloodsItsOutput) {
    for (std::string script : {"cat /dev/zero", "cat /dev/zero >&2"}) {
        SCOPED_TRACE(script);
        try {
            run_process(sh(script), 120s);
            FAIL() << "no failure";
        } catch (const OutputLimitExceeded& e) {
            EXPECT_EQ(std::string(e.what()), "Command '/bin/sh -c " + script + "' wrote more than 64 MiB");
        }
    }
    ChildOptions small;
    small.max_output = 1000;
    // The bound is inclusive: 1000 bytes pass, and 1001 throw, here on the error stream.
    EXPECT_EQ(run_process(sh("head -c 1000 /dev/zero"), 60s, small).out.size(), 1000u);
    EXPECT_THROW(run_process(sh("head -c 1001 /dev/zero >&2"), 60s, small), OutputLimitExceeded);
}

TEST(RunProcess, RunsInTheGivenFolderWithTheGivenVariables) {
    TempDir dir;
    std::filesystem::create_directory(dir / "wyjście");
    ScopedEnv kept("RIDARA_KEPT", "old");
    ScopedEnv replaced("RIDARA_REPLACED", "old");
    ChildOptions options;
    options.working_dir = dir / "wyjście";
    options.environment = {{"RIDARA_REPLACED", "new value"}, {"RIDARA_ADDED", "ż"}};
    // The count of 1 shows that the child sees one entry for the replaced variable, not the old
    // and the new side by side.
    auto r = run_process(sh("pwd; echo \"$RIDARA_KEPT|$RIDARA_REPLACED|$RIDARA_ADDED\"; env | grep -c RIDARA_REPLACED"),
                         60s, options);
    // pwd may print the path with symbolic links resolved, so the expected folder is made
    // canonical too.
    EXPECT_EQ(r.out, std::filesystem::canonical(dir / "wyjście").string() + "\nold|new value|ż\n1\n");
}

TEST(Utf8FileNames, GivesJavaAUtf8LocaleOnlyWhenTheCurrentOneIsNot) {
    {
        // LC_ALL outranks LANG and LC_CTYPE, so the result does not depend on the machine's own
        // locale.
        ScopedEnv locale("LC_ALL", "C");
        using Env = std::vector<std::pair<std::string, std::string>>;
        EXPECT_EQ(utf8_file_names_environment(), (Env{{"LC_ALL", "C.UTF-8"}}));
    }
    ScopedEnv locale("LC_ALL", "C.UTF-8");
    EXPECT_TRUE(utf8_file_names_environment().empty());
}

TEST(TimeoutMessage, NamesTheCommandAndTheLimit) {
    EXPECT_EQ(timeout_message({"java", "-jar", "/app/cli-1.30.4.jar"}, 120s),
              "Command 'java -jar /app/cli-1.30.4.jar' timed out after 120 seconds");
    EXPECT_EQ(timeout_message({"x"}, 1500ms), "Command 'x' timed out after 1.5 seconds");
}

TEST(FindProgram, TakesTheFirstExecutableOnThePath) {
    TempDir a, b;
    testing::write_file(a / "tool", "#!/bin/sh\n");  // not executable: skipped
    testing::write_file(b / "tool", "#!/bin/sh\n");
    ::chmod((b / "tool").c_str(), 0755);
    std::filesystem::create_directory(a / "dir");  // a folder is no program

    // The folder with the non-executable file comes first, so the search has to go on past it to
    // reach b.
    ScopedEnv path("PATH", a.path().string() + ":" + b.path().string());
    EXPECT_EQ(find_program("tool"), b / "tool");
    EXPECT_EQ(find_program("dir"), std::nullopt);
    EXPECT_EQ(find_program("missing"), std::nullopt);
    EXPECT_EQ(find_program((b / "tool").string()), b / "tool");
    EXPECT_EQ(find_program((a / "tool").string()), std::nullopt);
}

TEST(FindProgram, FindsNothingOnAnEmptyPath) {
    ScopedEnv path("PATH", "");
    EXPECT_EQ(find_program("sh"), std::nullopt);
}

TEST(ChildProcess, TalksOverPipes) {
    ChildProcess cat({"/bin/cat"});
    cat.write("first line\nsecond");
    // The line keeps its newline, and whatever arrived behind it must stay available for the next
    // read.
    EXPECT_EQ(cat.read_line(100, 10s), "first line\n");
    EXPECT_EQ(cat.read_exact(6, 10s), "second");
    cat.write(std::string(40000, 'x'));  // arrives in several pieces
    EXPECT_EQ(cat.read_exact(30000, 10s), std::string(30000, 'x'));
    EXPECT_EQ(cat.read_exact(10000, 10s), std::string(10000, 'x'));
}

TEST(ChildProcess, ReportsTimeOutEndAndOverlongLines) {
    ChildProcess cat({"/bin/cat"});
    // Nothing has been sent yet, so cat stays silent. The time-out must leave the child usable for
    // the write that follows.
    EXPECT_THROW(cat.read_exact(1, 50ms), ProcessTimeout);
    cat.write("abcdef");
    // Four bytes of "abcdef" hold no newline, so the read fails instead of waiting for one.
    EXPECT_THROW(cat.read_line(4, 10s), std::runtime_error);

    ChildProcess quits(sh("printf 'a'"));
    EXPECT_THROW(quits.read_exact(2, 10s), std::runtime_error);
    // A megabyte is more than a pipe normally buffers, so the write cannot succeed by merely
    // filling the pipe.
    EXPECT_THROW(quits.write(std::string(1 << 20, 'x')), std::runtime_error);  // EPIPE, no SIGPIPE
}

TEST(ChildProcess, FailsPastItsBound) {
    ChildOptions small;
    small.max_output = 1000;
    // The zeros hold no newline and the sleep keeps the output open, so neither a line end nor an
    // end of file can finish a read.
    ChildProcess flood(sh("head -c 5000 /dev/zero; exec sleep 60"), small);
    EXPECT_THROW(flood.read_exact(1001, 10s), OutputLimitExceeded);  // asked for more than the bound
    EXPECT_THROW(
        for (;;) flood.read_line(100000, 10s), OutputLimitExceeded);  // or read ahead more than it
    flood.kill();
}

TEST(ChildProcess, TerminateEndsAReadOnAnotherThread) {
    ChildProcess stubborn(sh("exec sleep 60"));
    std::string what;
    std::thread reader([&] {
        try {
            stubborn.read_line(100, 60s);
        } catch (const std::exception& e) {
            what = e.what();
        }
    });
    // Gives the reader time to block in read_line before the child is ended.
    std::this_thread::sleep_for(100ms);
    stubborn.terminate();
    // Joining first makes it free of a data race to look at what.
    reader.join();
    EXPECT_EQ(what, "the child process has ended");
}

TEST(ChildProcess, IsEndedWhenReleasedEvenIfItIgnoresItsInput) {
    // The timing includes the destructor at the end of the block, which must not wait out the
    // sleep.
    const auto start = std::chrono::steady_clock::now();
    { ChildProcess stubborn(sh("sleep 60")); }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

}  // namespace
}  // namespace ridara::platform
