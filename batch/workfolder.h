#pragma once
// The work folder of one invoice: "tmp" and 8 random characters inside the
// destination folder, accessible to the current user only, removed with
// everything in it when the invoice ends. While it is in use its file "lock" holds
// a lock that ends with the process, so a folder left by a killed batch can be
// told from one that a running batch still works in.
#include "platform/files.h"

#include <filesystem>
#include <memory>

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
    std::unique_ptr<platform::FileLock> lock_;
    bool removed_ = false;
};

// Removes a folder tree with the permission retry of WorkFolder::remove; what is
// already gone counts as removed.
void remove_tree(const std::filesystem::path& path);

// Removes the work folders in `dest` that no running batch holds (left by a batch
// that was killed). Folders without a lock file are left alone, and so is
// everything else; failures are ignored.
void remove_abandoned_work_folders(const std::filesystem::path& dest);

// A work folder for the Java helpers of one batch, never in the destination (a full
// or deep destination must not reach them): inside Zelvo/Ridara/java in the user's
// cache folder, whose folders left by killed batches are removed first; in the
// system's temporary folder when the cache folder cannot be used.
std::unique_ptr<WorkFolder> java_work_folder();

}  // namespace ridara
