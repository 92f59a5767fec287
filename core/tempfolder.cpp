/*
 * Draws random names until one yields a new directory. path_ is set only after that success, and a
 * constructor that throws runs no destructor, so removal concerns only a folder made here.
 */
#include "core/tempfolder.h"

#include "platform/files.h"

#include <random>
#include <system_error>

namespace ridara {
namespace fs = std::filesystem;

TempFolder::TempFolder(const fs::path& parent, const std::string& prefix) {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    // sizeof is 37 with the terminating null, so the last index drawn is 35, '9'.
    std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < 8; ++i) name.push_back(kAlphabet[pick(rd)]);
        if (platform::create_private_directory(parent / name)) {
            path_ = parent / name;
            return;
        }
    }
    throw fs::filesystem_error("every name tried is taken", parent, std::make_error_code(std::errc::file_exists));
}

TempFolder::~TempFolder() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

}  // namespace ridara
