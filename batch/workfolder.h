#pragma once
// The work folder of one invoice: "tmp" and 8 random characters inside the
// destination folder, accessible to the current user only, removed with
// everything in it when the invoice ends.
#include <filesystem>

namespace ridara {

class WorkFolder {
public:
    explicit WorkFolder(const std::filesystem::path& dest);
    // Removes the folder if `remove` was not called; errors are swallowed here only.
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const char* name) const { return path_ / name; }

    // Removes the folder and its contents; an entry refused for lack of permission
    // gets its permissions reset and is tried once more. Raises on failure.
    void remove();

private:
    std::filesystem::path path_;
    bool removed_ = false;
};

// Removes a folder tree with the permission retry of WorkFolder::remove.
void remove_tree(const std::filesystem::path& path);

}  // namespace ridara
