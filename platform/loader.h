#pragma once
// Whether this system can load a program of ours: asked of the system's own
// dynamic loader, so that a system older than the programs need is told apart
// from a program that fails for any other reason.
#include <filesystem>
#include <string>
#include <vector>

namespace ridara::platform {

// What the system's dynamic loader lacks to load `program`, as it reports it:
// symbol versions ("GLIBC_2.34", "GLIBCXX_3.4.30"), libraries it cannot find
// ("libstdc++.so.6") or the loader itself when the system has none at the path
// the program names. Empty when the program would load, and on Windows.
std::vector<std::string> missing_for_loading(const std::filesystem::path& program);

}  // namespace ridara::platform
