// Peak memory of the EPP reader per input byte. Counts every byte that the
// program holds on its heap (operator new and delete replaced), so the figure does
// not depend on the allocator or on what the system has paged in.
//
//   bench_epp_memory [LINES]     an export shaped like the bundled ones (default 200,000 lines, ~30 MB)
//
// Prints the peak over `parse` of a file on disk and, for comparison, over the
// pieces that hold every record of the file at once (decode, split, scan).
#include "invoice/epp.h"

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

constexpr int kLinesPerInvoice = 12;

// A header and line records shaped like the bundled example exports.
std::string make_export(size_t kLines, size_t& lines_written) {
    std::string out;
    size_t lines = 0;
    auto put = [&](const std::string& line) {
        out += line;
        out += "\r\n";
        ++lines;
    };
    put("[INFO]");
    put("\"1.12\",0,1250,\"Program sprzeda\xBFy\",\"ZORZA\",\"ZORZA TECHNIKA\",\"Zorza Technika Sp. z o.o.\","
        "\"Krak\xF3w\",\"31-416\",\"ul. Rzemie\x9Clnicza 14\",\"6772013454\",\"MAG\",\"G\xB3\xF3wny\","
        "\"Magazyn g\xB3\xF3wny\",,1,20241201000000,20241220000000,\"Katarzyna Zieli\xF1ska\",20241220170512,"
        "\"Polska\",\"PL\",\"PL6772013454\",1");
    put("");
    std::vector<std::string> goods;
    for (int number = 1; lines + kLinesPerInvoice + 6 < kLines - 60; ++number) {
        put("[NAGLOWEK]");
        put("\"FS\",1,0," + std::to_string(number) + ",\"\",\"\",\"" + std::to_string(number) +
            "/2024\",\"\",,\"\",\"\",\"WISLANY\",\"Wi\x9Clany Dom\",\"Wi\x9Clany Dom Sp. z o.o.\",\"Krak\xF3w\","
            "\"30-348\",\"ul. Zakopia\xF1ska 62\",\"5260250995\",\"Sprzeda\xBF\",\"\",\"Krak\xF3w\",20241202000000,"
            "20241202000000,20241202000000," +
            std::to_string(kLinesPerInvoice) +
            ",1,\"Detaliczna\",1000.0000,230.0000,1230.0000,720.0000,\"\",0.0000,\"Odroczony\",20241216000000,"
            "0.0000,1230.0000,0,0,1,0,\"Katarzyna Zieli\xF1ska\",\"\",\"\",0.0000,0.0000,\"PLN\",1.0000,\"\",\"\","
            "\"\",\"\",0,0,0,\"\",0.0000,\"\",0.0000,\"Polska\",\"PL\",0");
        put("");
        put("[ZAWARTOSC]");
        for (int l = 1; l <= kLinesPerInvoice; ++l) {
            std::string code = "T-" + std::to_string(number % 40) + "-" + std::to_string(l);
            put(std::to_string(l) + ",1,\"" + code +
                "\",1,0,0,0,0.0000,0.0000,\"szt\",20.0000,20.0000,17.5000,25.0000,30.7500,23.0000,500.0000,"
                "115.0000,615.0000,350.0000,\"\"");
            if (number <= 40) goods.push_back(code);
        }
        put("");
    }
    put("[NAGLOWEK]");
    put("\"TOWARY\"");
    put("[ZAWARTOSC]");
    for (size_t g = 0; lines < kLines - 4 && g < goods.size(); ++g)
        put("1,\"" + goods[g] + "\",\"\",\"\",\"Przew\xF3" "d YDY 3x2,5 450/750 V, kr\xB9\xBF" "ek 50 m\",\"\",\"\",\"\",0");
    put("[NAGLOWEK]");
    put("\"KONTRAHENCI\"");
    put("[ZAWARTOSC]");
    while (lines < kLines)
        put("0,\"WISLANY\",\"Wi\x9Clany Dom\",\"Wi\x9Clany Dom Sp. z o.o.\",\"Krak\xF3w\",\"30-348\","
            "\"ul. Zakopia\xF1ska 62\",\"5260250995\",\"Polska\",\"PL\"");
    lines_written = lines;
    return out;
}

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
        std::string bytes = make_export(wanted, lines);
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
    // Hostile shapes: empty fields cost a whole string each where they are kept.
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
