// libFuzzer target: the PDF text index over arbitrary file bytes, as a printout
// reaches it. A Failure naming the file is the expected outcome for bad input;
// a crash, a sanitizer report, another exception or a broken invariant is a fault.
//
//   mkdir index-corpus && cp tests/fuzz/index-seeds/* example/*.pdf index-corpus/
//   build-fuzz/tests/fuzz/fuzz_index -max_total_time=600 -timeout=20 index-corpus
#include "core/failure.h"
#include "core/mupdf.h"
#include "invoice/index.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The index reads files: one per process, rewritten for every input, removed at exit.
struct Scratch {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("ridara-fuzz-index-" + std::to_string(::getpid()) + ".pdf");
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

void write(const std::filesystem::path& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    if (!out.flush()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Scratch scratch;
    static ridara::mupdf::ThreadContext context;
    write(scratch.path, data, size);
    try {
        const ridara::PdfIndex index = ridara::index({scratch.path});
        // Each number is listed once, for the one printout, and is text of that printout.
        for (const auto& [number, entries] : index) {
            if (number.empty() || entries.size() != 1 || entries[0].pdf != scratch.path) std::abort();
            if (!entries[0].text || entries[0].text->find(number) == std::string::npos) std::abort();
        }
    } catch (const ridara::Failure&) {
    }
    return 0;
}
