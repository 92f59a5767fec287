#pragma once
// The input list of a batch: the user's paths resolved and de-duplicated, and
// split into EPP and PDF inputs by extension.
#include <filesystem>
#include <string>
#include <vector>

namespace ridara {

// Absolute, "." and ".." removed, links followed on Linux; a missing path is still
// made absolute. A Windows network path stays one (see platform::resolved_path).
std::filesystem::path resolve(const std::filesystem::path& path);

// The resolved paths, each once, at its first position (letter case ignored on Windows).
std::vector<std::filesystem::path> input_list(const std::vector<std::string>& files);

// The text of the name from its last point on, when that point is neither the
// first nor the last character of the name; otherwise empty.
std::string extension(const std::filesystem::path& path);

struct Inputs {
    std::vector<std::filesystem::path> epp;
    std::vector<std::filesystem::path> pdf;
};

// EPP and PDF inputs by extension (letter case ignored); folders and everything else are left out.
Inputs split_inputs(const std::vector<std::filesystem::path>& list);

}  // namespace ridara
