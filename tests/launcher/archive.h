#pragma once
// Archives for the launcher's tests: a small application directory with the
// required files, and ways to damage an archive's headers.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/zipwrite.h"

namespace ridara::testing {

// One file of a test archive; `mode` is its Unix mode.
struct TestFile {
    std::string name;
    std::string data;
    std::uint32_t mode = 0100644;
};

// The required files (non-empty, the program executable with `program` as its
// contents), followed by `extra`.
std::vector<TestFile> app_files(const std::string& program = "#!/bin/sh\nexit 0\n");

// Writes the files, each with directory entries for its folders first.
std::string make_archive(const std::vector<TestFile>& files);

// Sets a 32-bit field of the central directory header of entry `index`
// (`field` is the offset inside the header, e.g. 24 for the uncompressed size).
void patch_central(std::string& archive, std::size_t index, std::size_t field, std::uint32_t value);

// Names of the folder's entries, sorted.
std::vector<std::string> listing(const std::filesystem::path& dir);

// The folder's direct entries whose names begin with "inst-".
std::vector<std::string> temporaries(const std::filesystem::path& base);

}  // namespace ridara::testing
