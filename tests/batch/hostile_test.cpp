// A printout that holds far more drawing than any invoice (millions of invisible
// path operators in a file of a few hundred kilobytes) is refused alone, by name,
// before it reaches veraPDF; the rest of the batch is written as always.
#include "batch/run.h"
#include "pdf/contentbound.h"
#include "support/pdfmake.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

namespace fs = std::filesystem;
using ridara::testing::TempDir;

TEST(HostilePrintout, IsRefusedAloneWithItsPolishLine) {
    TempDir tmp;
    fs::create_directory(tmp / "in");
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(ridara::testing::example_dir())) {
        const auto ext = e.path().extension();
        if (ext != ".epp" && ext != ".pdf") continue;
        const fs::path copy = tmp / "in" / e.path().filename();
        if (e.path().filename() == "FS_13_2024.pdf") {
            std::string paths;
            for (int i = 0; i < 2'000'000; ++i) paths += "0 0 m 1 1 l n\n";
            ridara::testing::add_drawing(e.path(), copy, paths);
        } else {
            fs::copy_file(e.path(), copy);
        }
        files.push_back(copy.string());
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> lines;
    const auto counts = ridara::run(files, (tmp / "out").string(), [&](const std::string& l) { lines.push_back(l); },
                                    ridara::testing::app_dir());
    EXPECT_EQ(counts.done, 7);
    EXPECT_EQ(counts.failed, 1);
    const std::string refusal =
        "BŁĄD FS 13/2024  " + std::string(ridara::kTooMuchContent) + (tmp / "in" / "FS_13_2024.pdf").string();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), refusal), 1) << testing::PrintToString(lines);
    EXPECT_FALSE(fs::exists(tmp / "out" / "FS_13_2024_ZUGFeRD.pdf"));
}

}  // namespace
