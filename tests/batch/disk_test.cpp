// Whole batches of the engine command line into destinations the disk cannot
// serve: a file system with 3 MiB free, a path of 4,000 bytes and one beyond what
// the system takes. Every valid invoice is either written whole or refused with
// a Polish line about the space or the path; none gets a PDF/A verdict, and
// nothing is left half-written.
#include "support/support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ridara::testing::TempDir;
using ridara::testing::read_file;

// A batch made by make-batch from the bundled example: 8 invoices a round.
struct GeneratedBatch {
    TempDir dir;
    std::vector<std::string> inputs;
    explicit GeneratedBatch(int rounds) {
        const std::string cmd = std::string(MAKE_BATCH) + " '" + ridara::testing::example_dir().string() + "' '" +
                                (dir / "batch").string() + "' " + std::to_string(rounds) + " > /dev/null";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make-batch failed");
        for (const auto& e : fs::directory_iterator(dir / "batch")) {
            const auto ext = e.path().extension();
            if (ext == ".epp" || ext == ".pdf") inputs.push_back(e.path().string());
        }
        std::sort(inputs.begin(), inputs.end());
    }
};

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs the command line into `dest` and then lists what it left there (a path and a
// size a line), both inside the same child: with `tmpfs_size`, a file system of that
// size is mounted at `dest` in a mount namespace of the child alone. Status 77: no
// such file system can be mounted here.
int run_batch(const fs::path& dest, const std::vector<std::string>& inputs, const fs::path& out,
              const char* tmpfs_size) {
    std::string script = quoted((ridara::testing::app_dir() / "ridara-cli").string()) + " " + quoted(dest.string());
    for (const auto& input : inputs) script += " " + quoted(input);
    script += " > " + quoted((out / "log").string()) + " 2>&1; cd " + quoted(dest.string()) +
              " && find . -mindepth 1 -printf '%P %s\\n' | sort > " + quoted((out / "left").string());
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (tmpfs_size) {
            if (unshare(CLONE_NEWNS) != 0) _exit(77);
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
            const std::string options = std::string("size=") + tmpfs_size;
            if (mount("none", dest.c_str(), "tmpfs", 0, options.c_str()) != 0) _exit(77);
        }
        execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct Outcome {
    int written = 0, refused = 0;
};

// Checks every line of the log and what the destination holds; gives the counts.
Outcome check_batch(const fs::path& out, size_t invoices, const std::vector<std::string>& allowed_refusals) {
    Outcome o;
    const auto log = lines_of(read_file(out / "log"));
    std::set<std::string> left;
    for (const auto& line : lines_of(read_file(out / "left"))) left.insert(line.substr(0, line.rfind(' ')));
    std::set<std::string> expected;
    if (left.count("LOG")) expected.insert("LOG");
    for (const auto& line : log) {
        SCOPED_TRACE(line);
        EXPECT_EQ(line.find("veraPDF"), std::string::npos) << "a verdict";
        if (line.starts_with("OK   ")) {
            ++o.written;
            const std::string base = line.substr(5, line.find("   ", 5) - 5);
            std::vector<std::string> names{base + ".pdf", "LOG/" + base + ".xml", "LOG/" + base + "_veraPDF.xml"};
            if (!base.starts_with("TEST_")) names.push_back("LOG/" + base + "_FA3.xml");  // a test document is no invoice
            for (const auto& name : names) {
                EXPECT_TRUE(left.count(name)) << name;
                expected.insert(name);
            }
        } else if (line.starts_with("BŁĄD FS ")) {
            ++o.refused;
            const std::string text = line.substr(line.find("  ", 8) + 2);
            EXPECT_TRUE(std::any_of(allowed_refusals.begin(), allowed_refusals.end(),
                                    [&](const std::string& lead) { return text.starts_with(lead); }));
        } else {
            EXPECT_TRUE(line.starts_with("Zapisano ")) << "an unexpected line";
        }
    }
    EXPECT_EQ(size_t(o.written + o.refused), invoices);
    EXPECT_EQ(log.back(), "Zapisano " + std::to_string(o.written) + "   \u2022   Pominięto " + std::to_string(o.refused));
    // Nothing else: no work folder, no temporary copy, no Java file.
    EXPECT_EQ(left, expected);
    return o;
}

TEST(FullDisk, ABatchIntoThreeMebibytesWritesWhatFitsAndSaysWhyForTheRest) {
    GeneratedBatch batch(5);
    TempDir out;
    fs::create_directory(out / "dest");
    const int status = run_batch(out / "dest", batch.inputs, out.path(), "3m");
    if (status == 77) GTEST_SKIP() << "no tmpfs can be mounted here";
    ASSERT_EQ(status, 0) << read_file(out / "log");
    const Outcome o = check_batch(out.path(), 40, {"Brak miejsca na dysku: "});
    EXPECT_GT(o.written, 0);
    EXPECT_GT(o.refused, 0) << "40 invoices cannot fit into 3 MiB";
}

// A destination of exactly `length` bytes inside `root`, made of long folder names.
fs::path deep_folder(const fs::path& root, size_t length) {
    fs::path p = root;
    while (p.string().size() + 1 < length) {
        const size_t room = length - p.string().size() - 1;
        p /= std::string(std::min<size_t>(room, 200), 'g');
    }
    fs::create_directories(p);
    return p;
}

TEST(LongPath, ADestinationOfFourThousandBytesWritesItsInvoices) {
    GeneratedBatch batch(5);
    TempDir out;
    const fs::path dest = deep_folder(out / "d", 4000);
    ASSERT_EQ(dest.string().size(), 4000u);
    ASSERT_EQ(run_batch(dest, batch.inputs, out.path(), nullptr), 0) << read_file(out / "log");
    const Outcome o = check_batch(out.path(), 40, {"Zbyt długa ścieżka: ", "Brak miejsca na dysku: "});
    EXPECT_EQ(o.written, 40);
}

TEST(LongPath, BeyondWhatTheSystemTakesEveryInvoiceSaysSo) {
    GeneratedBatch batch(1);
    TempDir out;
    const fs::path dest = deep_folder(out / "d", 4070);
    ASSERT_EQ(run_batch(dest, batch.inputs, out.path(), nullptr), 0) << read_file(out / "log");
    check_batch(out.path(), 8, {"Zbyt długa ścieżka: "});
}

}  // namespace
