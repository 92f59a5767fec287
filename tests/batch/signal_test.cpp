// A real batch on the command line stopped by a signal while veraPDF checks its
// first invoice, and work folders left by a killed batch.
#include "batch/workfolder.h"
#include "support/child.h"
#include "support/support.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <regex>

namespace fs = std::filesystem;
using ridara::testing::read_file;
using ridara::testing::TempDir;
using ridara::testing::write_file;

namespace {

// The engine command line in a folder of its own whose resources are those of the
// built application directory, but without its Java package folder: so "java" is
// looked up on PATH, where the test puts its stand-in.
fs::path private_cli(const TempDir& tmp) {
    fs::path app = tmp / "app";
    fs::create_directory(app);
    const fs::path built = ridara::testing::app_dir();
    std::error_code ec;
    fs::create_hard_link(built / "ridara-cli", app / "ridara-cli", ec);
    if (ec) fs::copy_file(built / "ridara-cli", app / "ridara-cli");
    for (const char* name : {"cli-1.30.4.jar", "facturx", "fa3", "saxon"}) fs::create_symlink(built / name, app / name);
    return app / "ridara-cli";
}

fs::path real_java() {
    fs::path shipped = ridara::testing::app_dir() / "java" / "java-runtime" / "bin" / "java";
    return fs::exists(shipped) ? shipped : fs::path("/usr/bin/java");
}

// Java as it is, except for veraPDF: that one says it started (through a FIFO),
// waits until the test lets it go on and then confirms the file.
void fake_java(const fs::path& bin, const fs::path& started, const fs::path& release) {
    fs::create_directory(bin);
    write_file(bin / "java", "#!/bin/sh\n"
                             "case \"$*\" in *cli-1.30.4.jar*)\n"
                             "  echo started > '" + started.string() + "'\n"
                             "  read line < '" + release.string() + "'\n"
                             "  echo '<report><jobs><job><validationReport profileName=\"PDF/A-3b validation profile\" "
                             "isCompliant=\"true\"/></job></jobs></report>'\n"
                             "  exit 0;;\n"
                             "esac\n"
                             "exec '" + real_java().string() + "' \"$@\"\n");
    fs::permissions(bin / "java", fs::perms::owner_all);
}

// Waits for a line on the FIFO or for the child's end, whichever comes first.
bool wait_for_line(const fs::path& fifo, const ridara::testing::Child& child) {
    int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    bool got = false;
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {child.pidfd(), POLLIN, 0}};
        if (poll(fds, 2, 600'000) <= 0) break;  // a bound for a broken run, not a timing
        if (fds[0].revents & POLLIN) {
            char c;
            got = read(fd, &c, 1) == 1;
            break;
        }
        if (fds[1].revents) break;
    }
    close(fd);
    return got;
}

// Waits until the process has taken a signal sent to it (it is no longer pending
// for the process), so that its handler has run before the test goes on.
bool signal_taken(pid_t pid, int sig) {
    const unsigned long long bit = 1ull << (sig - 1);
    for (int i = 0; i < 600'000; ++i) {  // a bound for a broken run, not a timing
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        bool pending = false;
        while (std::getline(status, line))
            if (line.starts_with("ShdPnd:") || line.starts_with("SigPnd:"))
                pending |= (std::stoull(line.substr(7), nullptr, 16) & bit) != 0;
        if (!pending) return true;
        usleep(100);
    }
    return false;
}

}  // namespace

TEST(Signal, StopsTheInvoiceInProgressRemovesItsWorkFolderAndReportsTheSummary) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir tmp;
        fs::path cli = private_cli(tmp);
        fs::path started = tmp / "started", release = tmp / "release";
        ASSERT_EQ(mkfifo(started.c_str(), 0600), 0);
        ASSERT_EQ(mkfifo(release.c_str(), 0600), 0);
        fake_java(tmp / "bin", started, release);
        const fs::path ex = ridara::testing::example_dir(), dest = tmp / "out";
        std::vector<std::string> args{dest.string(), (ex / "eksport_zbiorczy_2024-12.epp").string(),
                                      (ex / "faktura_FS_19_2024.epp").string()};
        for (const auto& e : fs::directory_iterator(ex))
            if (e.path().extension() == ".pdf") args.push_back(e.path().string());
        std::string path = (tmp / "bin").string() + ":" + std::getenv("PATH");
        // The veraPDF command line (the stand-in), one invoice at a time.
        ridara::testing::Child batch(cli, args, {{"PATH", path}, {"ZELVO_VERAPDF", "cli"}, {"ZELVO_WORKERS", "1"}},
                                     tmp.path(), tmp / "output",
                                     ridara::testing::Capture::OutputAndError);

        ASSERT_TRUE(wait_for_line(started, batch)) << read_file(tmp / "output");
        bool work_folder = false;
        for (const auto& e : fs::directory_iterator(dest)) work_folder |= e.path().filename().string().starts_with("tmp");
        EXPECT_TRUE(work_folder) << "veraPDF runs while the invoice's work folder exists";
        ASSERT_EQ(syscall(SYS_pidfd_send_signal, batch.pidfd(), sig, nullptr, 0), 0);
        ASSERT_TRUE(signal_taken(batch.pid(), sig));
        write_file(release, "go\n");  // veraPDF confirms; the invoice is stopped all the same

        EXPECT_EQ(batch.wait(std::chrono::minutes(10)), 128 + sig);
        EXPECT_EQ(read_file(tmp / "output"),
                  "BŁĄD FS 12/2024  Przerwano: faktura nie została zapisana\n"
                  "Zapisano 0   \u2022   Pominięto 1\n");
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(dest)) left.push_back(e.path().filename().string());
        EXPECT_TRUE(left.empty()) << left.front();
    }
}

TEST(AbandonedWorkFolders, OnlyFoldersWhoseLockNoLivingProcessHoldsAreRemoved) {
    TempDir dest;
    // A batch killed with SIGKILL while its invoice is in progress.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(ready[0]);
        auto* work = new ridara::WorkFolder(dest.path());  // never released: the kill comes first
        write_file(*work / "result.pdf", "unverified");
        (void)!write(ready[1], "x", 1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);

    ridara::WorkFolder alive(dest.path());  // a running batch's folder, in this process
    fs::create_directory(dest / "tmpnolock_1");  // no lock file: not known to be ours
    fs::create_directory(dest / "tmpkeepme22");
    write_file(dest / "tmpkeepme22" / "lock", "");  // a lock file nobody holds, as after a kill
    fs::create_symlink(dest / "tmpkeepme22", dest / "tmplink_333");  // a link is never followed
    fs::create_directory(dest / "notmp12345");
    write_file(dest / "notmp12345" / "lock", "");

    ridara::remove_abandoned_work_folders(dest.path());

    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dest.path())) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected{alive.path().filename().string(), "notmp12345", "tmplink_333", "tmpnolock_1"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
}
