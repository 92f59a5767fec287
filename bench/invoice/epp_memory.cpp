// Peak memory of the EPP reader per input byte. Counts every byte that the
// program holds on its heap (operator new and delete replaced), so the figure does
// not depend on the allocator or on what the system has paged in.
//
//   bench_epp_memory [LINES]     an export shaped like the bundled ones (default 200,000 lines, ~30 MB)
//
// Prints the peak over `parse` of a file on disk and, for comparison, over the
// pieces that hold every record of the file at once (decode, split, scan). The
// goal: every shape at most 8 bytes per input byte.
#include "invoice/epp.h"
#include "synthetic_export.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace {

std::atomic<size_t> live{0}, peak{0};

void* counted(size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    size_t now = live += malloc_usable_size(p);
    size_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    return p;
}

void uncounted(void* p) {
    if (!p) return;
    live -= malloc_usable_size(p);
    std::free(p);
}

}  // namespace

void* operator new(size_t n) { return counted(n); }
void* operator new[](size_t n) { return counted(n); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t) noexcept { uncounted(p); }

namespace fs = std::filesystem;

namespace {



}  // namespace

template <class F>
size_t peak_of(F&& f) {
    size_t before = live.load();
    peak = before;
    f();
    return peak.load() - before;
}

int main(int argc, char** argv) try {
    size_t wanted = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200000;
    size_t lines = 0;
    std::random_device rd;
    fs::path dir = fs::temp_directory_path() / ("ridara-bench-" + std::to_string(rd()));
    fs::create_directory(dir);
    fs::path file = dir / "bench.epp";
    size_t size = 0;
    {
        std::string bytes = bench::make_export(wanted, lines);
        size = bytes.size();
        std::ofstream out(file, std::ios::binary);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    size_t documents = 0, kept = 0;
    size_t reader = peak_of([&] {
        ridara::EppContents contents = ridara::parse(file);
        documents = contents.documents.size();
        kept = live.load();
    });
    size_t whole = peak_of([&] {
        std::ifstream in(file, std::ios::binary);
        std::string bytes(size, '\0');
        in.read(bytes.data(), std::streamsize(size));
        ridara::EppContents contents =
            ridara::parse_records(ridara::split_records(ridara::decode_windows_1250(bytes)));
    });
    // Hostile shapes: a kept empty field still costs its end offset, and a record its allocation.
    const std::string info = "[INFO]\r\n\"1.12\",0,1250\r\n";
    struct Shape {
        const char* name;
        std::string bytes;
    } shapes[] = {
        {"one record of 24M empty fields in a block of another kind",
         info + "[NAGLOWEK]\r\n\"XX\"\r\n" + std::string(24'000'000, ',') + "\r\n"},
        {"FS lines of 19 empty fields (the shortest a line can be)", [&] {
             std::string b = info;
             for (int i = 0; i < 100000; ++i) {
                 b += "[NAGLOWEK]\r\n\"FS\",,,,,,\"" + std::to_string(i) + "\"" + std::string(18, ',') + "10" +
                      std::string(37, ',') + "\r\n[ZAWARTOSC]\r\n";
                 for (int l = 0; l < 10; ++l) b += std::string(18, ',') + "\r\n";
             }
             return b;
         }()},
    };
    for (auto& shape : shapes) {
        fs::path f = dir / "hostile.epp";
        {
            std::ofstream out(f, std::ios::binary);
            out.write(shape.bytes.data(), std::streamsize(shape.bytes.size()));
        }
        size_t n = shape.bytes.size();
        shape.bytes = std::string();
        size_t p = peak_of([&] {
            try {
                ridara::parse(f);
            } catch (const std::exception& e) {
                std::printf("  (%s)\n", e.what());
            }
        });
        std::printf("%s, %.1f MB: peak %.0f MB = %.2f bytes per input byte\n", shape.name, double(n) / 1e6,
                    double(p) / 1e6, double(p) / double(n));
    }
    fs::remove_all(dir);
    double mb = double(size) / 1e6;
    std::printf("EPP file: %zu lines, %.1f MB, %zu FS documents\n", lines, mb, documents);
    std::printf("parse: peak %.0f MB = %.2f bytes per input byte (the contents alone: %.2f)\n",
                double(reader) / 1e6, double(reader) / double(size), double(kept) / double(size));
    std::printf("every record held at once: peak %.0f MB = %.2f bytes per input byte\n", double(whole) / 1e6,
                double(whole) / double(size));
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_epp_memory: %s\n", e.what());
    return 1;
}
