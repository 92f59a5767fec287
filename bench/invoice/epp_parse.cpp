// Throughput of the EPP reader: writes a 50,000-line export (Windows-1250, CR LF)
// into a temporary folder and times `parse` over it.
#include "invoice/epp.h"
#include "synthetic_export.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr size_t kLines = 50000;
// An odd count leaves one middle value: once the times are sorted, index 7 / 2 = 3 is the fourth
// of seven.
constexpr int kRuns = 7;


}  // namespace

int main() {
    size_t lines = 0;
    // Stays in memory after the file is written, since its size is the byte count behind the MB/s
    // figures.
    std::string bytes = bench::make_export(kLines, lines);

    std::random_device rd;
    fs::path dir = fs::temp_directory_path() / ("ridara-bench-" + std::to_string(rd()));
    fs::create_directory(dir);
    fs::path file = dir / "bench.epp";
    {
        // The stream closes with this block, so its last buffered bytes are written out before
        // `parse` opens the file.
        std::ofstream out(file, std::ios::binary);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }

    std::vector<double> seconds;
    size_t documents = 0;
    try {
        for (int run = 0; run < kRuns; ++run) {
            auto start = std::chrono::steady_clock::now();
            ridara::EppContents contents = ridara::parse(file);
            auto end = std::chrono::steady_clock::now();
            // Read after the clock has stopped; freeing the contents at the end of the pass is not
            // timed either.
            documents = contents.documents.size();
            seconds.push_back(std::chrono::duration<double>(end - start).count());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "parse failed: %s\n", e.what());
        // The return below skips the clean-up that follows the loop, so the folder has to be
        // removed here too.
        fs::remove_all(dir);
        return 1;
    }
    fs::remove_all(dir);

    std::sort(seconds.begin(), seconds.end());
    double median = seconds[seconds.size() / 2], best = seconds.front();
    double mb = double(bytes.size()) / 1e6;
    std::printf("EPP file: %zu lines, %.2f MB, %zu FS documents\n", lines, mb, documents);
    std::printf("parse, %d runs: median %.1f ms (%.1f MB/s, %.0f lines/s), best %.1f ms (%.1f MB/s, %.0f lines/s)\n",
                kRuns, median * 1e3, mb / median, double(lines) / median, best * 1e3, mb / best, double(lines) / best);
    return 0;
}
