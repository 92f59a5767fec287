/*
 * Makes uniquely named temporary folders, holds a lock in each while it is in use, and deletes
 * them again. Construction tries random names until one can be created, then locks a file inside
 * it. Explicit removal and the destructor both end in the same recursive delete. The sweep for
 * leftovers relies on the name pattern and the lock file that construction leaves, so these must
 * stay in step.
 */
#include "batch/workfolder.h"

#include "core/failure.h"
#include "platform/files.h"
#include "platform/launch.h"

#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace ridara {
namespace fs = std::filesystem;
namespace {

constexpr int kAttempts = 1000;

constexpr const char* kLockName = "lock";
constexpr const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789_";

// Must accept exactly what random_name produces: "tmp" plus 8 characters of kAlphabet, 11 in all.
// "tmpab3_x9zq" passes, "tmpABCDEFGH" does not.
bool is_work_folder_name(const std::string& name) {
    if (name.size() != 11 || name.compare(0, 3, "tmp") != 0) return false;
    for (size_t i = 3; i < name.size(); ++i)
        if (std::string_view(kAlphabet).find(name[i]) == std::string_view::npos) return false;
    return true;
}

std::string random_name() {
    std::random_device rd;
    // The array holds 37 characters and a terminating null, so sizeof is 38 and the highest index
    // drawn is 36, the underscore.
    std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
    std::string name = "tmp";
    for (int i = 0; i < 8; ++i) name.push_back(kAlphabet[pick(rd)]);
    return name;
}

bool permission_error(const std::error_code& ec) {
    return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

void make_writable(const fs::path& p) {
    std::error_code ignored;
    fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, ignored);
}

bool gone(const std::error_code& ec) { return ec == std::errc::no_such_file_or_directory; }

// Declared ahead because it and remove_contents call each other. A non-empty `kept` applies to the
// top level only: the recursion passes none, so subfolders go completely.
void remove_entry(const fs::path& p, const fs::path& kept = {});

// Everything inside the folder `p` but the entry `kept`.
void remove_contents(const fs::path& p, const fs::path& kept) {
    std::error_code ec;
    std::vector<fs::path> entries = platform::list_folder(p, ec);
    if (gone(ec)) return;
    if (ec && permission_error(ec)) {
        make_writable(p);
        entries = platform::list_folder(p, ec);
    }
    if (ec) throw fs::filesystem_error("cannot remove folder", p, ec);
    for (const fs::path& entry : entries)
        if (entry != kept) remove_entry(entry);
}

void remove_entry(const fs::path& p, const fs::path& kept) {
    if (platform::is_folder(p)) remove_contents(p, kept);
    // The folder still holds the kept entry and cannot be removed yet.
    if (!kept.empty()) return;
    std::error_code ec;
    if (!platform::remove(p, ec) && ec && permission_error(ec)) {
        // On POSIX systems deleting an entry needs write access to its parent folder, on Windows a
        // read-only file itself refuses, so both are opened up before the second try.
        make_writable(p.parent_path());
        make_writable(p);
        ec.clear();
        platform::remove(p, ec);
    }
    if (ec && !gone(ec)) throw fs::filesystem_error("cannot remove", p, platform::failure_cause(p, ec));
}

}  // namespace

void remove_tree(const fs::path& path) { remove_entry(path); }

WorkFolder::WorkFolder(const fs::path& dest) {
    for (int i = 0; i < kAttempts; ++i) {
        fs::path candidate = dest / random_name();
        if (platform::create_private_directory(candidate)) {
            path_ = candidate;
            try {
                lock_ = std::make_unique<platform::FileLock>(candidate / kLockName);
            } catch (...) {
                // The destructor does not run when a constructor throws, so the new folder has to
                // be removed here.
                remove_tree(candidate);
                throw;
            }
            return;
        }
    }
    throw Failure("cannot create a work folder in " + dest.string() + ": every name tried is taken");
}

WorkFolder::~WorkFolder() {
    if (removed_) return;
    lock_.reset();
    try {
        remove_tree(path_);
    } catch (...) {
    }
}

void WorkFolder::remove() {
    // Set before anything can throw, so the destructor does not try again after a failed removal.
    removed_ = true;
    // The lock goes last: a folder whose contents cannot all be removed keeps its
    // lock file, released, so that the next batch takes it for an abandoned one.
    // (On Windows the open lock file could not be removed anyway.)
    try {
        remove_entry(path_, path_ / kLockName);
    } catch (...) {
        lock_.reset();
        throw;
    }
    lock_.reset();
    // Second pass: only the lock file and the folder itself are left to delete.
    remove_tree(path_);
}

void remove_abandoned_work_folders(const fs::path& dest) {
    std::error_code ec;
    const std::vector<fs::path> candidates = platform::list_folder(dest, ec);
    if (ec) return;
    for (const fs::path& p : candidates) {
        if (!is_work_folder_name(p.filename().string())) continue;
        if (!platform::is_folder(p)) continue;  // never a link
        if (!platform::lock_abandoned(p / kLockName)) continue;
        try {
            remove_tree(p);
        } catch (const std::exception&) {
        }
    }
}

// Any standard exception on the cache path, including one from creating the folder there, leads to
// the temporary folder. A failure there reaches the caller.
std::unique_ptr<WorkFolder> java_work_folder() {
    try {
        const fs::path root = platform::user_cache_dir() / "Zelvo" / "Ridara" / "java";
        platform::create_private_directories(root);
        remove_abandoned_work_folders(root);
        return std::make_unique<WorkFolder>(root);
    } catch (const std::exception&) {
        return std::make_unique<WorkFolder>(fs::temp_directory_path());
    }
}

}  // namespace ridara
