// Throughput of the EPP reader: writes a 50,000-line export (Windows-1250, CR LF)
// into a temporary folder and times `parse` over it.
#include "invoice/epp.h"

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
constexpr int kLinesPerInvoice = 12;
constexpr int kRuns = 7;

// A header and line records shaped like the bundled example exports.
std::string make_export(size_t& lines_written) {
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

int main() {
    size_t lines = 0;
    std::string bytes = make_export(lines);

    std::random_device rd;
    fs::path dir = fs::temp_directory_path() / ("ridara-bench-" + std::to_string(rd()));
    fs::create_directory(dir);
    fs::path file = dir / "bench.epp";
    {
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
            documents = contents.documents.size();
            seconds.push_back(std::chrono::duration<double>(end - start).count());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "parse failed: %s\n", e.what());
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
