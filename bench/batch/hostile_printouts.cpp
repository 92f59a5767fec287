// A 40-invoice batch (make-batch, beside this program) in which two printouts
// carry millions of invisible path operators in about 190 kB each: wall time, the
// peak memory of the whole process tree (this process and the Java helpers), and
// which invoices were refused. Goal: only the two are refused, the peak stays
// at or below 1.5 GiB.
// usage: bench_hostile_printouts [APP_DIR [PATHS]]   (PATHS: paths in each, default 3.5 million;
// 550000 stays just below the bound and goes on to veraPDF)
#include "batch/run.h"
#include "pdf/contentbound.h"
#include "tree_memory.h"
#include "support/pdfmake.h"
#include "timing.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// `count` paths: a move, a line and no painting, 14 bytes of content each.
std::string invisible_paths(long count) {
    std::string ops;
    for (long i = 0; i < count; ++i) ops += "0 0 m 1 1 l n\n";
    return ops;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path self = fs::canonical("/proc/self/exe").parent_path();
    const fs::path app = argc > 1 && *argv[1] ? fs::path(argv[1]) : self.parent_path() / "app";
    const fs::path root = fs::temp_directory_path() / ("bench-hostile-" + std::to_string(getpid()));
    fs::create_directories(root);
    const std::string make = (self / "make-batch").string() + " '" + EXAMPLE_DIR + "' '" + (root / "batch").string() +
                             "' 5 > /dev/null";
    if (std::system(make.c_str()) != 0) return std::fprintf(stderr, "make-batch failed\n"), 1;

    std::vector<std::string> files, hostile;
    for (const auto& e : fs::directory_iterator(root / "batch"))
        if (e.path().extension() == ".epp" || e.path().extension() == ".pdf") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    const std::string ops = invisible_paths(argc > 2 ? std::atol(argv[2]) : 3'500'000);
    for (const auto& f : files) {
        if (hostile.size() == 2 || fs::path(f).extension() != ".pdf" || !fs::path(f).filename().string().starts_with("FS_13"))
            continue;
        const fs::path plain = f + ".plain";
        fs::rename(f, plain);
        ridara::testing::add_drawing(plain, f, ops);
        fs::remove(plain);
        hostile.push_back(f);
        std::printf("hostile printout %s: %ju bytes\n", f.c_str(), std::uintmax_t(fs::file_size(f)));
    }

    std::vector<std::string> refused;
    ridara::Counts counts;
    const auto start = bench::Clock::now();
    const long peak = bench::peak_tree_rss([&] {
        counts = ridara::run(files, (root / "out").string(), [&](const std::string& line) {
            if (line.starts_with("BŁĄD")) refused.push_back(line);
        }, app);
    });
    const double seconds = bench::ms_since(start) / 1000;
    std::printf("40 invoices, 2 hostile: %.1f s, peak memory of the process tree %.0f MiB, written %d, refused %d\n",
                seconds, double(peak) / (1 << 20), counts.done, counts.failed);
    for (const auto& line : refused) std::printf("  %s\n", line.c_str());
    fs::remove_all(root);
    // Over the bound exactly the two are refused; below it they go on to veraPDF.
    const bool over = ops.size() > ridara::kMaxContentBytes;
    const bool ok = (!over || counts.failed == 2) && peak <= 1536L << 20;
    std::printf("%s\n", ok ? "goal met" : "GOAL MISSED");
    return ok ? 0 : 1;
}
