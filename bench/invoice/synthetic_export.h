/*
 * Builds the export in memory in three stages: whole invoices, goods records for the article codes
 * of the first 40 invoices, then identical contractor records as filler. One lambda appends a line
 * and counts it, and that running count decides where each stage stops. The text is returned, the
 * count goes out through the reference.
 */
#pragma once
// A synthetic EPP export for the reader's benchmarks: about `kLines` lines
// (Windows-1250, CR LF), twelve-line invoices, a goods and a contractor block.
#include <string>
#include <vector>

namespace bench {

inline constexpr int kLinesPerInvoice = 12;

// A header and line records shaped like the bundled example exports.
inline std::string make_export(size_t kLines, size_t& lines_written) {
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
            // Codes repeat after 40 invoices: invoice 41 uses those of invoice 1, so each code is
            // collected once below.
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
    // Stops 4 short of kLines, for three heading lines and one contractor. The literal is split
    // after \xF3 because the following "d" would be read as a hex digit.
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

}  // namespace bench
