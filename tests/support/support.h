#pragma once
// Helpers shared by the tests: temporary folders and file fixtures.
#include <filesystem>
#include <string>
#include <string_view>

namespace ridara::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);

// The bundled example batch.
std::filesystem::path example_dir();
// The built application directory.
std::filesystem::path app_dir();

// The bytes of a small dynamically linked system program (/bin/true) with one
// NUL-ended text of it replaced by another of the same length, so that the real
// dynamic loader meets what another system would give it (a newer version need,
// a library or loader that does not exist). Linux only.
std::string system_program_with(const std::string& from, const std::string& to);

}  // namespace ridara::testing
