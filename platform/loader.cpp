#include "platform/loader.h"

#ifndef _WIN32
#include <algorithm>
#include <chrono>
#include <sstream>

#include "platform/child_process.h"
#include "platform/elf.h"
#include "platform/launch.h"
#endif

namespace ridara::platform {

#ifdef _WIN32

std::vector<std::string> missing_for_loading(const std::filesystem::path&) { return {}; }

#else

namespace {

void add_once(std::vector<std::string>& list, const std::string& item) {
    for (const auto& known : list)
        if (known == item) return;
    list.push_back(item);
}

// One line of the loader's listing: "…: version `GLIBC_2.34' not found (required by …)",
// "libfoo.so.1 => not found", or, for a library the program itself names, "…: error
// while loading shared libraries: libfoo.so.1: cannot open shared object file: …".
void read_line(const std::string& line, std::vector<std::string>& missing) {
    const std::string version = "version `";
    std::size_t at = line.find(version);
    if (at != std::string::npos) {
        std::size_t end = line.find('\'', at + version.size());
        if (end != std::string::npos && line.find("not found", end) != std::string::npos)
            add_once(missing, line.substr(at + version.size(), end - at - version.size()));
        return;
    }
    const std::string loading = "error while loading shared libraries: ";
    at = line.find(loading);
    if (at != std::string::npos) {
        std::size_t end = line.find(':', at + loading.size());
        if (end != std::string::npos) add_once(missing, line.substr(at + loading.size(), end - at - loading.size()));
        return;
    }
    std::size_t arrow = line.find(" => not found");
    if (arrow == std::string::npos) return;
    std::size_t start = line.find_first_not_of(" \t");
    add_once(missing, line.substr(start, arrow - start));
}

// "GLIBC_2.9" before "GLIBC_2.34": by family, then by number.
bool older(const std::string& a, const std::string& b) {
    std::size_t x = a.rfind('_'), y = b.rfind('_');
    std::string family_a = a.substr(0, x), family_b = b.substr(0, y);
    if (family_a != family_b || x == std::string::npos || y == std::string::npos) return a < b;
    return compare_versions(a.substr(x + 1), b.substr(y + 1)) < 0;
}

}  // namespace

std::vector<std::string> missing_for_loading(const std::filesystem::path& program) {
    std::string loader = elf_interpreter(program);
    if (loader.empty()) return {};
    std::error_code ec;
    if (!std::filesystem::exists(loader, ec)) return {loader};
    // The loader's listing mode resolves every library and version the way a start
    // would, without running anything of the program.
    ProcessResult listed = run_process({loader, "--list", path_to_utf8(program)}, std::chrono::seconds(30));
    std::vector<std::string> missing;
    std::istringstream lines(listed.out + "\n" + listed.err);
    for (std::string line; std::getline(lines, line);) read_line(line, missing);
    std::sort(missing.begin(), missing.end(), older);
    return missing;
}

#endif

}  // namespace ridara::platform
