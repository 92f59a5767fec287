/*
 * Gives tests scratch folders, whole-file reads and writes in binary mode, the folder paths set at
 * build time and a patched system program, and reports failures by throwing.
 */
#include "support/support.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace ridara::testing {

TempDir::TempDir() {
    std::random_device rd;
    for (int i = 0; i < 100; ++i) {
        auto p = std::filesystem::temp_directory_path() / ("ridara-test-" + std::to_string(rd()));
        // False means that the name is taken, so another is tried; other errors throw at once.
        if (std::filesystem::create_directory(p)) {
            path_ = p;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form is used because a destructor must not throw.
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream s;
    // For an empty file this marks only s as failed, and the result is an empty string.
    s << in.rdbuf();
    return s.str();
}

std::filesystem::path example_dir() { return EXAMPLE_DIR; }
std::filesystem::path app_dir() { return APP_DIR; }

std::string system_program_with(const std::string& from, const std::string& to) {
    if (from.size() != to.size()) throw std::invalid_argument("the texts differ in length");
    std::string bytes = read_file("/bin/true");
    // The NUL makes the match end where a text ends, though it may start inside a longer one.
    // Equal lengths keep every later offset in the file valid.
    std::size_t at = bytes.find(from + '\0');
    if (at == std::string::npos) throw std::runtime_error("/bin/true holds no " + from);
    return bytes.replace(at, from.size(), to);
}

}  // namespace ridara::testing
