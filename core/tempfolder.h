#pragma once
// A private folder of our own: "<prefix>" and 8 random characters inside a parent
// folder, accessible to the current user only, removed with everything in it when
// the object goes.
#include <filesystem>
#include <string>

namespace ridara {

class TempFolder {
public:
    // Raises std::filesystem::filesystem_error when the folder cannot be made.
    TempFolder(const std::filesystem::path& parent, const std::string& prefix);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace ridara
