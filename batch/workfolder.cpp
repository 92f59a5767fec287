#include "batch/workfolder.h"

#include "core/failure.h"
#include "platform/files.h"

#include <random>
#include <string>
#include <system_error>

namespace ridara {
namespace fs = std::filesystem;
namespace {

constexpr int kAttempts = 1000;

std::string random_name() {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
    std::random_device rd;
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

void remove_entry(const fs::path& p) {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(p, ec))) {
        fs::directory_iterator it(p, ec);
        if (ec && permission_error(ec)) {
            make_writable(p);
            it = fs::directory_iterator(p, ec);
        }
        if (ec) throw fs::filesystem_error("cannot remove folder", p, ec);
        for (const auto& entry : it) remove_entry(entry.path());
    }
    if (!fs::remove(p, ec) && ec && permission_error(ec)) {
        make_writable(p.parent_path());
        make_writable(p);
        ec.clear();
        fs::remove(p, ec);
    }
    if (ec) throw fs::filesystem_error("cannot remove", p, ec);
}

}  // namespace

void remove_tree(const fs::path& path) { remove_entry(path); }

WorkFolder::WorkFolder(const fs::path& dest) {
    for (int i = 0; i < kAttempts; ++i) {
        fs::path candidate = dest / random_name();
        if (platform::create_private_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw Failure("cannot create a work folder in " + dest.string() + ": every name tried is taken");
}

WorkFolder::~WorkFolder() {
    if (removed_) return;
    try {
        remove_tree(path_);
    } catch (...) {
    }
}

void WorkFolder::remove() {
    removed_ = true;
    remove_tree(path_);
}

}  // namespace ridara
