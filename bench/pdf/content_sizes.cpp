// The decoded drawing content of real printouts, as the bound on printouts counts
// it, to see how far below the bound invoices stay.
// usage: bench_content_sizes [PDF...]   (default: the bundled example printouts)
#include "core/mupdf.h"
#include "pdf/contentbound.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    std::vector<fs::path> files(argv + 1, argv + argc);
    if (files.empty())
        for (const auto& e : fs::directory_iterator(EXAMPLE_DIR))
            if (e.path().extension() == ".pdf") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::uint64_t largest = 0;
    for (const auto& file : files) {
        const auto doc = ridara::mupdf::open_pdf(file);
        const auto bytes = ridara::content_bytes(doc, ~std::uint64_t(0) >> 1);
        largest = std::max(largest, bytes);
        std::printf("%10llu bytes  %3d pages  %s\n", (unsigned long long)bytes, doc.page_count(), file.string().c_str());
    }
    std::printf("largest %llu bytes; bound %llu bytes (%.0fx)\n", (unsigned long long)largest,
                (unsigned long long)ridara::kMaxContentBytes, largest ? double(ridara::kMaxContentBytes) / double(largest) : 0.0);
}
