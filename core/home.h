#pragma once
// HOME: the application directory, the folder of the running program. The icon,
// the logo, the Java helpers and the standard's data files are found through it.
#include <filesystem>

namespace ridara {

std::filesystem::path home();

}  // namespace ridara
