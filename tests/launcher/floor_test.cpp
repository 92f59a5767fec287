// The oldest systems the product starts on: every program and library of the
// application directory needs at most glibc 2.35 and the C++ runtime of GCC 12
// (Ubuntu 22.04, Linux Mint 21), and the product file itself needs nothing, so
// that it can say so on a system older than that.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/elf.h"

namespace fs = std::filesystem;
using ridara::platform::compare_versions;

namespace {

constexpr const char* kNewestGlibc = "2.35";
constexpr const char* kNewestGlibcxx = "3.4.30";

// "GLIBC_2.34" is above "2.35"? Only versions of the named family count.
bool above(const std::string& version, const std::string& family, const char* newest) {
    if (!version.starts_with(family + "_")) return false;
    std::string number = version.substr(family.size() + 1);
    return !number.empty() && number[0] >= '0' && number[0] <= '9' && compare_versions(number, newest) > 0;
}

TEST(SystemFloor, TheApplicationDirectoryNeedsNoNewerGlibcOrCppRuntime) {
    std::vector<std::string> too_new;
    int elf_files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(APP_DIR)) {
        if (!entry.is_regular_file() || !ridara::platform::is_elf(entry.path())) continue;
        ++elf_files;
        for (const auto& need : ridara::platform::elf_version_needs(entry.path()))
            if (above(need.version, "GLIBC", kNewestGlibc) || above(need.version, "GLIBCXX", kNewestGlibcxx))
                too_new.push_back(fs::relative(entry.path(), APP_DIR).string() + ": " + need.version);
    }
    EXPECT_GT(elf_files, 10) << "the programs, the bundled libraries and the Java runtime";
    EXPECT_TRUE(too_new.empty()) << ::testing::PrintToString(too_new);
}

TEST(SystemFloor, TheProductFileIsStaticAndNeedsNothing) {
    ASSERT_TRUE(ridara::platform::is_elf(PRODUCT));
    EXPECT_EQ(ridara::platform::elf_interpreter(PRODUCT), "");
    EXPECT_TRUE(ridara::platform::elf_version_needs(PRODUCT).empty());
}

}  // namespace
