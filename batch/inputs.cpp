/*
 * Turns the user's file arguments into the lists of EPP and PDF files that a batch works on.
 * input_list() resolves each path before comparing it, so two spellings of one path count once,
 * and split_inputs() sorts the result by extension without changing the order.
 */
#include "batch/inputs.h"

#include "core/text.h"
#include "core/utf8path.h"
#include "platform/files.h"
#include "platform/platform.h"

#include <algorithm>
#include <system_error>

namespace ridara {
namespace fs = std::filesystem;

fs::path resolve(const fs::path& path) { return platform::resolved_path(path); }

namespace {

// UTF-8, so that the case rules see the letters themselves.
std::string comparison_key(const fs::path& p) {
    std::string key = path_to_utf8(p);
    return platform::kNamesIgnoreCase ? lower(key) : key;
}

std::string ascii_lower(std::string s) {
    // The unsigned char matters: std::tolower() is undefined for the negative values that
    // non-ASCII bytes can have as plain char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

}  // namespace

std::vector<fs::path> input_list(const std::vector<std::string>& files) {
    std::vector<fs::path> list;
    std::vector<std::string> seen;
    for (const auto& file : files) {
        fs::path r = resolve(utf8_path(file));
        std::string key = comparison_key(r);
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(key);
        list.push_back(r);
    }
    return list;
}

std::string extension(const fs::path& path) {
    std::string name = path.filename().string();
    size_t dot = name.rfind('.');
    // "a.b.pdf" gives ".pdf", while ".epp", "name." and "name" give nothing.
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
    return name.substr(dot);
}

Inputs split_inputs(const std::vector<fs::path>& list) {
    Inputs inputs;
    for (const auto& p : list) {
        std::error_code ec;
        // A path that cannot be examined does not count as a folder, so a missing .epp file stays
        // listed and fails later, when it is read.
        if (fs::is_directory(p, ec)) continue;
        std::string ext = ascii_lower(extension(p));
        if (ext == ".epp") inputs.epp.push_back(p);
        else if (ext == ".pdf") inputs.pdf.push_back(p);
    }
    return inputs;
}

}  // namespace ridara
