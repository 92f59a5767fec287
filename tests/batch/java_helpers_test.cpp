// Whole batches against what the Java helpers meet: destinations whose names the
// helpers must be given, and helpers killed from outside in the middle of a batch.
// Linux only: names with line breaks and names that are no UTF-8 exist there alone,
// and the helpers are found and killed through /proc.
#include "batch/run.h"
#include "core/failure.h"
#include "platform/child_process.h"
#include "support/checks.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace ridara;
using namespace std::chrono_literals;
using ridara::testing::TempDir;

namespace {

using ridara::testing::message_of;

struct Batch {
    std::vector<std::string> lines;
    Counts counts;
};

Batch run_batch(const std::vector<std::string>& files, const fs::path& dest, int workers,
                bool verapdf_command_line = false) {
    RunOptions options;
    options.workers = workers;
    options.verapdf_command_line = verapdf_command_line;
    Batch b;
    b.counts = run(files, dest.string(), [&](const std::string& l) { b.lines.push_back(l); },
                   ridara::testing::app_dir(), options);
    return b;
}

}  // namespace

// A line break in the destination's name travels to the helpers like any other
// character; a name in ISO-8859-2, which Java cannot open, is refused once, before
// anything is made there.
TEST(JavaHelpers, DestinationsWithALineBreakWorkAndOnesThatAreNoUtf8AreRefusedAtOnce) {
    TempDir tmp;
    const std::vector<std::string> one = {(ridara::testing::example_dir() / "faktura_FS_19_2024.epp").string(),
                                          (ridara::testing::example_dir() / "FS_19_2024.pdf").string()};
    for (bool command_line : {false, true}) {
        SCOPED_TRACE(command_line ? "veraPDF command line" : "veraPDF worker");
        const fs::path dest = tmp / (command_line ? "Faktury\ngrudzień cli" : "Faktury\ngrudzień");
        auto b = run_batch(one, dest, 2, command_line);
        EXPECT_EQ(b.lines, (std::vector<std::string>{"OK   FS_19_2024_ZUGFeRD   S \u00B7 847.80 PLN",
                                                     "Zapisano 1   \u2022   Pominięto 0"}));
        EXPECT_TRUE(fs::exists(dest / "FS_19_2024_ZUGFeRD.pdf"));
        EXPECT_TRUE(fs::exists(dest / "LOG" / "FS_19_2024_ZUGFeRD_veraPDF.xml"));
    }

    const fs::path latin2 = tmp / "Archiwum \xA3\xF3\x64\xBC" / "wyj\xB6" "cie";  // "Łódź/wyjście" in ISO-8859-2
    std::vector<std::string> lines;
    const std::string message = message_of<Failure>([&] {
        run(one, latin2.string(), [&](const std::string& l) { lines.push_back(l); }, ridara::testing::app_dir());
    });
    EXPECT_EQ(message,
              "Nazwa katalogu wyniku nie jest zapisana w UTF-8, a Java, która sprawdza faktury, nie otworzy w nim "
              "plików: " + (tmp / "Archiwum \uFFFD\uFFFDd\uFFFD" / "wyj\uFFFD" "cie").string() +
                  ". Wybierz inny katalog wyniku lub zmień jego nazwę.");
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(fs::exists(latin2.parent_path()));
}

namespace {

// This process's children whose command line holds `name`.
std::vector<pid_t> children_named(const std::string& name) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat"), cmdline(entry.path() / "cmdline");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::string command((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        const size_t paren = text.rfind(')');
        if (paren == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(text.c_str() + paren + 1, " %c %d", &state, &parent) != 2) continue;
        if (parent == ::getpid() && command.find(name) != std::string::npos) found.push_back(std::stoi(pid));
    }
    return found;
}

// Whether an invoice of the batch has been packaged and awaits its proofs.
bool packaged_invoice_in(const fs::path& dest) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(dest, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (fs::exists(it->path() / "result.pdf", ec)) return true;
    return false;
}

// Kills the helper `name` twice, 2 s apart, once the first invoice awaits its proofs.
class Killer {
public:
    Killer(const std::string& name, const fs::path& dest)
        : thread_([this, name, dest] {
              if (!wait_for([&] { return packaged_invoice_in(dest) && !children_named(name).empty(); })) return;
              kill_all(name);
              const auto second = std::chrono::steady_clock::now() + 2s;
              if (!wait_for([&] { return std::chrono::steady_clock::now() >= second; })) return;
              if (!wait_for([&] { return !children_named(name).empty(); })) return;
              kill_all(name);
          }) {}
    ~Killer() { stop(); }
    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int kills() const { return kills_; }

private:
    template <class Ready>
    bool wait_for(Ready ready) {
        while (!done_) {
            if (ready()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    void kill_all(const std::string& name) {
        for (pid_t pid : children_named(name)) ::kill(pid, SIGKILL);
        ++kills_;
    }
    std::atomic<bool> done_{false};
    std::atomic<int> kills_{0};
    std::thread thread_;
};

// A generated batch long enough to outlast two kills 2 s apart: its inputs and the
// OK lines it must give, sorted.
struct LongBatch {
    TempDir dir;
    std::vector<std::string> inputs, ok_lines;
    LongBatch() {
        const fs::path in = dir / "in";
        auto made = ridara::platform::run_process({MAKE_BATCH, ridara::testing::example_dir().string(), in.string(), "4"},
                                                  std::chrono::minutes(10));
        if (made.exit_code != 0) throw std::runtime_error("make-batch: " + made.err);
        std::ifstream list(in / "expected.txt");
        for (std::string line; std::getline(list, line);) ok_lines.push_back(line);
        std::sort(ok_lines.begin(), ok_lines.end());
        for (const auto& e : fs::directory_iterator(in))
            if (e.path().extension() == ".pdf" || e.path().extension() == ".epp") inputs.push_back(e.path().string());
        std::sort(inputs.begin(), inputs.end());
    }
};

}  // namespace

// The veraPDF worker and the Schematron bridge, each killed from outside twice in
// a batch: no invoice is refused for it.
TEST(JavaHelpers, TwoOutsideKillsOfAHelperRefuseNoInvoice) {
    const LongBatch batch;
    ASSERT_EQ(batch.ok_lines.size(), 32u);
    for (const char* helper : {"VeraPdfWorker", "SchematronBridge"}) {
        SCOPED_TRACE(helper);
        TempDir tmp;
        const fs::path dest = tmp / "out";
        Killer killer(helper, dest);
        auto b = run_batch(batch.inputs, dest, 2);
        killer.stop();
        EXPECT_EQ(killer.kills(), 2) << "the batch ended before the second kill";
        ASSERT_FALSE(b.lines.empty());
        EXPECT_EQ(b.lines.back(), "Zapisano 32   \u2022   Pominięto 0");
        std::vector<std::string> ok(b.lines.begin(), b.lines.end() - 1);
        std::sort(ok.begin(), ok.end());
        EXPECT_EQ(ok, batch.ok_lines);
    }
}
