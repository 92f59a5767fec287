// Start-up cost of the launcher with the real payload carried the product's way
// (assembled into this executable, read in place), next to `sha256sum` of the
// same bytes. Prints, in milliseconds:
//   install      unpack into an empty base directory (once)
//   start        unpack with a complete install directory, in a fresh process each
//                time (the payload's pages come from the page cache, as at a real start)
//   in-process   the same repeated inside one process (pages already mapped)
//   sha256       the digest alone, in-process
//   sha256sum    the coreutils program over the payload file
// Usage: bench_launcher_start [RUNS]   (bench_launcher_start --once BASE is its child mode)
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "timing.h"
#include "launcher/payload.h"
#include "launcher/unpack.h"
#include "platform/platform.h"

extern char** environ;
namespace fs = std::filesystem;
using bench::Clock;
using bench::median;
using bench::ms_since;

namespace {

double timed(const std::function<void()>& f) {
    auto start = Clock::now();
    f();
    return ms_since(start);
}

void run(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) throw std::runtime_error(words[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(words[0] + " failed");
}

}  // namespace

int main(int argc, char** argv) {
    using namespace ridara::launcher;
    if (argc == 3 && std::string(argv[1]) == "--once") {
        unpack(argv[2]);
        return 0;
    }
    int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    fs::path base = fs::temp_directory_path() / ("ridara-bench-" + std::to_string(getpid()));
    fs::create_directories(base);
    std::string self = ridara::platform::executable_path().string();
    auto block = payload();
    std::printf("payload: %zu bytes, version %s\n", block.size(), version_name(block).c_str());

    double install = timed([&] { unpack(base); });
    std::vector<double> start, in_process, digest, coreutils;
    for (int i = 0; i < runs; ++i) {
        start.push_back(timed([&] { run({self, "--once", base.string()}); }));
        in_process.push_back(timed([&] { unpack(base); }));
        digest.push_back(timed([&] { (void)sha256_hex(block); }));
        coreutils.push_back(timed([&] { run({"sh", "-c", "sha256sum " PAYLOAD_ZIP " >/dev/null"}); }));
    }
    std::printf("install     %8.1f ms\n", install);
    std::printf("start       %8.1f ms (median of %d, fresh processes)\n", median(start), runs);
    std::printf("in-process  %8.1f ms\n", median(in_process));
    std::printf("sha256      %8.1f ms\n", median(digest));
    std::printf("sha256sum   %8.1f ms\n", median(coreutils));
    std::error_code ec;
    fs::remove_all(base, ec);
    return 0;
}
