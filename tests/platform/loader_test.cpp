/*
 * Checks what the loader query reports as missing for a program, and the ELF readers and the
 * version comparison beside it. On Windows the answer must be empty. Elsewhere the parameterised
 * cases swap one string in a copy of a system program, kept in a temporary folder, and expect the
 * new name back as the one thing missing. The expected values tie these cases to x86-64 with
 * glibc, since the interpreter path and GLIBC_2.34 must both occur in /bin/true.
 */
#include "platform/loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/support.h"

#ifndef _WIN32
#include "platform/elf.h"
#endif

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32

TEST(Loader, NothingIsMissingOnWindows) {
    EXPECT_TRUE(ridara::platform::missing_for_loading(fs::path(L"C:\\Windows\\notepad.exe")).empty());
}

#else

using ridara::testing::TempDir;
using ridara::testing::write_file;

fs::path altered_program(const TempDir& dir, const std::string& from, const std::string& to) {
    fs::path program = dir / "program";
    write_file(program, ridara::testing::system_program_with(from, to));
    fs::permissions(program, fs::perms::owner_all);
    return program;
}

struct Case {
    const char* name;
    const char* from;
    const char* to;
    std::vector<std::string> missing;
};

class LoaderCase : public ::testing::TestWithParam<Case> {};

TEST_P(LoaderCase, ReportsWhatTheLoaderLacks) {
    TempDir dir;
    const Case& c = GetParam();
    // An empty from means nothing is altered: /bin/true is asked about as it stands and must lack
    // nothing.
    fs::path program = c.from[0] ? altered_program(dir, c.from, c.to) : fs::path("/bin/true");
    EXPECT_EQ(ridara::platform::missing_for_loading(program), c.missing);
}

// A replacement is as long as the text it replaces, for instance libc.so.6 and libq.so.6 with nine
// characters each; keep that when adding cases.
INSTANTIATE_TEST_SUITE_P(
    Programs, LoaderCase,
    ::testing::Values(Case{"loads", "", "", {}},
                      Case{"newer_glibc", "GLIBC_2.34", "GLIBC_9.34", {"GLIBC_9.34"}},
                      Case{"missing_library", "libc.so.6", "libq.so.6", {"libq.so.6"}},
                      Case{"no_such_loader", "/lib64/ld-linux-x86-64.so.2", "/lib64/ld-linuq-x86-64.so.2",
                           {"/lib64/ld-linuq-x86-64.so.2"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Loader, AStaticProgramOrAFileThatIsNotElfNeedsNothing) {
    TempDir dir;
    write_file(dir / "script", "#!/bin/sh\nexit 0\n");
    EXPECT_TRUE(ridara::platform::missing_for_loading(dir / "script").empty());
    EXPECT_TRUE(ridara::platform::elf_version_needs(dir / "script").empty());
}

TEST(Elf, ReadsTheInterpreterAndTheVersionNeeds) {
    EXPECT_EQ(ridara::platform::elf_interpreter("/bin/true"), "/lib64/ld-linux-x86-64.so.2");
    bool found = false;
    for (const auto& need : ridara::platform::elf_version_needs("/bin/true"))
        found = found || (need.library == "libc.so.6" && need.version == "GLIBC_2.34");
    EXPECT_TRUE(found);
}

TEST(Elf, ComparesVersionsByNumber) {
    using ridara::platform::compare_versions;
    // As text 2.9 would sort after 2.28; by number 9 is below 28.
    EXPECT_LT(compare_versions("2.9", "2.28"), 0);
    EXPECT_LT(compare_versions("2.35", "2.36"), 0);
    EXPECT_EQ(compare_versions("3.4.30", "3.4.30"), 0);
    EXPECT_GT(compare_versions("3.4.31", "3.4.30"), 0);
    // With equal leading parts the version with more parts is the later one.
    EXPECT_GT(compare_versions("2.2.5", "2.2"), 0);
}

#endif

}  // namespace
