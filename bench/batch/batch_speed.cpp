// Whole batches against veraPDF alone, paired: for one invoice, the bundled example
// batch (8) and 40 invoices (make-batch, beside this program), each round runs
//   ridara-cli on the batch (4 workers), timed to its summary line;
//   (a) veraPDF's own command line once per written file, one after another;
//   (b) veraPDF's command line once over all written files (its batch mode, one JVM);
// one after another, so that a busy machine slows all three alike, and prints the
// medians and the ratios. Then, on request, the old path (veraPDF as one command
// line per file inside the batch) against the warm worker on 1, 2 and 4 workers,
// and the peak memory for 40 and 320 invoices: the largest sum of the resident
// sizes of the batch's process and its descendants (the Java helpers), sampled
// every 50 ms.
// usage: bench_batch_speed [APP_DIR] [--rounds N] [--workers N] [--no-a40] [--old] [--memory]
#include "batch/run.h"

#include "platform/child_process.h"
#include "timing.h"
#include "tree_memory.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = bench::Clock;
using namespace std::chrono_literals;

namespace {

struct Result {
    double seconds = 0;
    long peak = 0;
    ridara::Counts counts;
};

Result run_batch(const fs::path& app, const std::vector<std::string>& files, const fs::path& dest,
                 const ridara::RunOptions& options) {
    fs::remove_all(dest);
    Result r;
    r.peak = bench::peak_tree_rss([&] {
        const auto start = Clock::now();
        r.counts = ridara::run(files, dest.string(), [](const std::string&) {}, app, options);
        r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    });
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

// The time from the start of ridara-cli to its summary line, in seconds.
double cli_to_summary(const fs::path& app, const std::vector<std::string>& files, const fs::path& dest, int workers) {
    fs::remove_all(dest);
    std::vector<std::string> argv{(app / "ridara-cli").string(), dest.string()};
    argv.insert(argv.end(), files.begin(), files.end());
    ridara::platform::ChildOptions options;
    options.environment = {{"ZELVO_WORKERS", std::to_string(workers)}};
    const auto start = Clock::now();
    ridara::platform::ChildProcess cli(argv, options);
    for (;;) {
        const std::string line = cli.read_line(1 << 20, 1800s);
        if (line.starts_with("Zapisano")) break;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<std::string> written(const fs::path& dest) {
    std::vector<std::string> pdfs;
    for (const auto& e : fs::directory_iterator(dest))
        if (e.path().extension() == ".pdf") pdfs.push_back(e.path().string());
    std::sort(pdfs.begin(), pdfs.end());
    return pdfs;
}

// veraPDF's own command line as a user would type it, on `pdfs` at once.
double verapdf_seconds(const fs::path& app, const std::vector<std::string>& pdfs) {
    std::vector<std::string> argv{(app / "java" / "java-runtime" / "bin" / "java").string(), "-jar",
                                  (app / "cli-1.30.4.jar").string(), "--flavour", "3b", "--format", "xml"};
    argv.insert(argv.end(), pdfs.begin(), pdfs.end());
    const auto start = Clock::now();
    auto result = ridara::platform::run_process(argv, 3600s);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (result.out.find("isCompliant=\"true\"") == std::string::npos)
        throw std::runtime_error("veraPDF confirmed nothing: " + result.err.substr(0, 400));
    return seconds;
}

struct Paired {
    std::vector<double> cli, per_file, one_jvm;
};

// One round: the batch, then (a) and (b) on what it wrote.
void round(const fs::path& app, const std::vector<std::string>& files, const fs::path& dest, int workers,
           bool per_file, Paired& p) {
    p.cli.push_back(cli_to_summary(app, files, dest, workers));
    const auto pdfs = written(dest);
    if (per_file) {
        double sum = 0;
        for (const auto& pdf : pdfs) sum += verapdf_seconds(app, {pdf});
        p.per_file.push_back(sum);
    }
    p.one_jvm.push_back(verapdf_seconds(app, pdfs));
    fs::remove_all(dest);
}

void print_paired(const char* what, const Paired& p) {
    const double cli = bench::median(p.cli), b = bench::median(p.one_jvm);
    if (p.per_file.empty()) {
        std::printf("%-20s %9.2f s %12s %10.2f s %9s %8.2fx\n", what, cli, "-", b, "-", cli / b);
    } else {
        const double a = bench::median(p.per_file);
        std::printf("%-20s %9.2f s %10.2f s %10.2f s %8.2fx %8.2fx\n", what, cli, a, b, cli / a, cli / b);
    }
    std::fflush(stdout);
}

struct Settings {
    fs::path app;
    int rounds = 3, workers = 4;
    bool a40 = true, old_way = false, memory = false;
};

void against_verapdf(const Settings& s, const fs::path& work, const std::vector<std::string>& batch40) {
    const std::vector<std::string> one{std::string(EXAMPLE_DIR) + "/faktura_FS_19_2024.epp",
                                       std::string(EXAMPLE_DIR) + "/FS_19_2024.pdf"};
    std::vector<std::string> example{std::string(EXAMPLE_DIR) + "/eksport_zbiorczy_2024-12.epp",
                                     std::string(EXAMPLE_DIR) + "/faktura_FS_19_2024.epp"};
    for (const auto& e : fs::directory_iterator(EXAMPLE_DIR))
        if (e.path().extension() == ".pdf") example.push_back(e.path().string());
    // Untimed: the helpers' class-data archives are made on a first run.
    cli_to_summary(s.app, one, work / "out", s.workers);
    std::printf("time to the summary line, %d workers, median of %d paired rounds\n", s.workers, s.rounds);
    std::printf("%-20s %11s %12s %12s %9s %9s\n", "", "ridara-cli", "(a) per file", "(b) one JVM", "cli/(a)",
                "cli/(b)");
    struct Size {
        const char* name;
        const std::vector<std::string>& files;
        bool per_file;
    } sizes[] = {{"1 invoice", one, true}, {"example batch (8)", example, true}, {"40 invoices", batch40, s.a40}};
    for (const auto& size : sizes) {
        Paired p;
        for (int r = 0; r < s.rounds; ++r) round(s.app, size.files, work / "out", s.workers, size.per_file, p);
        print_paired(size.name, p);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    s.app = fs::path(argv[0]).parent_path().parent_path() / "app";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) s.rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--workers") == 0 && i + 1 < argc) s.workers = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--no-a40") == 0) s.a40 = false;
        else if (std::strcmp(argv[i], "--old") == 0) s.old_way = true;
        else if (std::strcmp(argv[i], "--memory") == 0) s.memory = true;
        else s.app = argv[i];
    }
    const fs::path tool = fs::path(argv[0]).parent_path() / "make-batch";
    const fs::path work = fs::temp_directory_path() / ("ridara-bench-batch-" + std::to_string(getpid()));
    const fs::path& app = s.app;
    try {
        std::printf("cores: %u\n", std::thread::hardware_concurrency());
        const auto batch40 = generate(tool, work / "in40", 5);
        against_verapdf(s, work, batch40);
        if (s.old_way) {
            std::printf("%-34s %10s %9s %12s\n", "40 invoices", "wall", "speed-up", "peak memory");
            Result old = run_batch(app, batch40, work / "out", options(1, true));
            const double base = old.seconds;
            print("veraPDF command line, 1 worker", old, base);
            for (int workers : {1, 2, 4}) {
                Result r = run_batch(app, batch40, work / "out", options(workers));
                print(("veraPDF worker, " + std::to_string(workers) + " worker(s)").c_str(), r, base);
            }
        }
        if (s.memory) {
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
