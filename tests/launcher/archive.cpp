/*
 * Builds zip archives in memory for the launcher's tests and lists folders on disk. app_files
 * makes the file list from the launcher's own required names, make_archive turns such a list into
 * archive bytes, and patch_central changes a header in those bytes afterwards.
 */
#include "archive.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "launcher/unpack.h"

namespace fs = std::filesystem;

namespace ridara::testing {

std::vector<TestFile> app_files(const std::string& program) {
    std::vector<TestFile> files;
    for (const auto& name : launcher::required_files()) {
        // The first required file is recognised by its address, so required_files() must return
        // the same container on each call.
        bool is_program = &name == &launcher::required_files().front() || name.ends_with("/java");
        files.push_back({name, is_program ? program : "contents of " + name, is_program ? 0100755u : 0100644u});
    }
    return files;
}

std::string make_archive(const std::vector<TestFile>& files) {
    launcher::ZipWriter zip;
    std::set<std::string> folders;
    for (const auto& file : files) {
        // "a/b/c" yields "a/" and "a/b/"; the set spans all files, so a shared folder is written
        // once.
        for (std::size_t slash = file.name.find('/'); slash != std::string::npos; slash = file.name.find('/', slash + 1)) {
            std::string folder = file.name.substr(0, slash + 1);
            if (folders.insert(folder).second) zip.add_directory(folder);
        }
        launcher::ZipWriter::Header header;
        // The Unix mode is the upper half of the external attributes: 0100644 becomes 0x81A40000.
        header.external = file.mode << 16;
        zip.add_file(file.name, file.data, header);
    }
    return zip.finish();
}

void patch_central(std::string& archive, std::size_t index, std::size_t field, std::uint32_t value) {
    auto u16 = [&](std::size_t at) { return std::size_t(std::uint8_t(archive[at]) | std::uint8_t(archive[at + 1]) << 8); };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    // The end record is 22 bytes long only without an archive comment; its offset 16 holds the
    // central directory's start.
    std::size_t end = archive.size() - 22;
    std::size_t at = u32(end + 16);
    // Each header is 46 fixed bytes plus its name, extra field and comment.
    for (std::size_t i = 0; i < index; ++i) at += 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
    for (int b = 0; b < 4; ++b) archive[at + field + b] = char((value >> (8 * b)) & 0xff);
}

std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        names.push_back(entry.path().lexically_relative(dir).generic_string());
    // Directory iteration order is unspecified.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> temporaries(const fs::path& base) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(base)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with("inst-")) names.push_back(name);
    }
    return names;
}

}  // namespace ridara::testing
