// Wall time and peak memory of whole batches: a batch generated from the bundled
// example (make-batch, beside this program) run the old way (veraPDF as one command
// line per file, one invoice at a time) and the new way (the warm veraPDF worker)
// on 1, 2 and 4 workers; then the peak memory for 40 and 320 invoices.
// Peak memory is the largest sum of the resident sizes of this process and all
// its descendants (the Java helpers), sampled every 50 ms.
// usage: bench_batch_speed [APP_DIR] [--no-old] [--no-memory]
#include "batch/run.h"

#include "platform/child_process.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// The summed resident size of this process and its descendants, in bytes.
long tree_rss() {
    std::map<int, std::vector<int>> children;
    std::map<int, long> rss;
    const long page = sysconf(_SC_PAGESIZE);
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        int ppid = 0;
        char state = 0;
        std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid);
        std::ifstream statm(e.path() / "statm");
        long size = 0, resident = 0;
        statm >> size >> resident;
        const int pid = std::stoi(name);
        children[ppid].push_back(pid);
        rss[pid] = resident * page;
    }
    long total = 0;
    std::vector<int> todo{int(getpid())};
    while (!todo.empty()) {
        int pid = todo.back();
        todo.pop_back();
        total += rss[pid];
        for (int c : children[pid]) todo.push_back(c);
    }
    return total;
}

struct Result {
    double seconds = 0;
    long peak = 0;
    ridara::Counts counts;
};

Result run_batch(const fs::path& app, const std::vector<std::string>& files, const fs::path& dest,
                 const ridara::RunOptions& options) {
    fs::remove_all(dest);
    std::atomic<bool> done = false;
    std::atomic<long> peak = 0;
    std::thread sampler([&] {
        while (!done) {
            long now = tree_rss();
            if (now > peak) peak = now;
            std::this_thread::sleep_for(50ms);
        }
    });
    const auto start = Clock::now();
    Result r;
    r.counts = ridara::run(files, dest.string(), [](const std::string&) {}, app, options);
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    done = true;
    sampler.join();
    r.peak = peak;
    fs::remove_all(dest);
    return r;
}

ridara::RunOptions options(int workers, bool verapdf_command_line = false) {
    ridara::RunOptions o;
    o.workers = workers;
    o.verapdf_command_line = verapdf_command_line;
    return o;
}

std::vector<std::string> generate(const fs::path& tool, const fs::path& dir, int rounds) {
    fs::remove_all(dir);
    auto made = ridara::platform::run_process({tool.string(), EXAMPLE_DIR, dir.string(), std::to_string(rounds)}, 600s);
    if (made.exit_code != 0) throw std::runtime_error("make-batch: " + made.err);
    std::vector<std::string> epps, pdfs;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() == ".epp") epps.push_back(e.path().string());
        if (e.path().extension() == ".pdf") pdfs.push_back(e.path().string());
    }
    std::sort(epps.begin(), epps.end());
    std::sort(pdfs.begin(), pdfs.end());
    epps.insert(epps.end(), pdfs.begin(), pdfs.end());
    return epps;
}

void print(const char* what, const Result& r, double base) {
    std::printf("%-34s %8.1f s %8.1fx %8.0f MiB  %d written, %d skipped\n", what, r.seconds,
                base > 0 ? base / r.seconds : 1.0, double(r.peak) / (1 << 20), r.counts.done, r.counts.failed);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    fs::path app = fs::path(argv[0]).parent_path().parent_path() / "app";
    bool old_way = true, memory = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-old") == 0) old_way = false;
        else if (std::strcmp(argv[i], "--no-memory") == 0) memory = false;
        else app = argv[i];
    }
    const fs::path tool = fs::path(argv[0]).parent_path() / "make-batch";
    const fs::path work = fs::temp_directory_path() / ("ridara-bench-batch-" + std::to_string(getpid()));
    try {
        std::printf("cores: %u\n", std::thread::hardware_concurrency());
        const auto batch40 = generate(tool, work / "in40", 5);
        std::printf("%-34s %10s %9s %12s\n", "40 invoices", "wall", "speed-up", "peak memory");
        double base = 0;
        if (old_way) {
            Result old = run_batch(app, batch40, work / "out", options(1, true));
            base = old.seconds;
            print("veraPDF command line, 1 worker", old, base);
        }
        for (int workers : {1, 2, 4}) {
            Result r = run_batch(app, batch40, work / "out", options(workers));
            print(("veraPDF worker, " + std::to_string(workers) + " worker(s)").c_str(), r, base);
        }
        if (memory) {
            const auto batch320 = generate(tool, work / "in320", 40);
            std::printf("peak memory, 4 workers\n");
            print("40 invoices", run_batch(app, batch40, work / "out", options(4)), 0);
            print("320 invoices", run_batch(app, batch320, work / "out", options(4)), 0);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_batch_speed: %s\n", e.what());
        fs::remove_all(work);
        return 1;
    }
    fs::remove_all(work);
    return 0;
}
