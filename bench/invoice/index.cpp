// Times `index` over a batch of printouts, in process.
//
//   bench_index [-n RUNS] FILE...
//   bench_index [-n RUNS]            200 copies of the bundled example printouts
//
// Prints the best and the median wall time of RUNS runs (default 5) after one
// warm-up run; -n 0 makes exactly one run, for timing the whole process. bench/invoice/index_bench.sh puts `mutool draw -F txt` beside it.
#include "invoice/index.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Copies of the example printouts, round robin, in a fresh temporary folder.
std::vector<fs::path> make_copies(const fs::path& folder, int count) {
    std::vector<fs::path> examples;
    for (const auto& e : fs::directory_iterator(EXAMPLE_DIR))
        if (e.path().extension() == ".pdf") examples.push_back(e.path());
    std::sort(examples.begin(), examples.end());
    if (examples.empty()) throw std::runtime_error("no example printouts in " EXAMPLE_DIR);
    std::vector<fs::path> out;
    for (int i = 0; i < count; ++i) {
        fs::path target = folder / ("printout_" + std::to_string(i) + ".pdf");
        fs::copy_file(examples[size_t(i) % examples.size()], target, fs::copy_options::overwrite_existing);
        out.push_back(target);
    }
    return out;
}

double run_once(const std::vector<fs::path>& pdfs, size_t* numbers) {
    auto start = std::chrono::steady_clock::now();
    ridara::PdfIndex index = ridara::index(pdfs);
    auto end = std::chrono::steady_clock::now();
    *numbers = index.size();
    return std::chrono::duration<double, std::milli>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) try {
    int runs = 5;
    std::vector<fs::path> pdfs;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-n" && i + 1 < argc) {
            runs = std::max(0, std::atoi(argv[++i]));
        } else {
            pdfs.push_back(arg);
        }
    }
    fs::path temp;
    if (pdfs.empty()) {
        temp = fs::temp_directory_path() / ("ridara-bench-index-" + std::to_string(std::rand()));
        fs::create_directories(temp);
        pdfs = make_copies(temp, 200);
    }
    size_t numbers = 0;
    std::vector<double> times;
    if (runs > 0) run_once(pdfs, &numbers);  // warm-up
    for (int i = 0; i < std::max(runs, 1); ++i) times.push_back(run_once(pdfs, &numbers));
    std::sort(times.begin(), times.end());
    std::printf("index: %zu printouts, %zu numbers; best %.1f ms, median %.1f ms over %zu runs (%.2f ms per printout)\n",
                pdfs.size(), numbers, times.front(), times[times.size() / 2], times.size(), times[times.size() / 2] / pdfs.size());
    if (!temp.empty()) fs::remove_all(temp);
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_index: %s\n", e.what());
    return 1;
}
