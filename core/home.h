#pragma once
// HOME: the application directory, the folder of the running program. The icon,
// the logo, the veraPDF jar, the Factur-X resource folder and the Java package
// folder are found through it.
#include <filesystem>

namespace ridara {

std::filesystem::path home();

// Folders and files inside HOME.
inline std::filesystem::path facturx_dir() { return home() / "facturx"; }

}  // namespace ridara
