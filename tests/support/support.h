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

}  // namespace ridara::testing
