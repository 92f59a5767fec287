/*
 * Cuts the file name off the running executable's path, leaving its folder.
 */
#include "core/home.h"

#include "platform/platform.h"

namespace ridara {

std::filesystem::path home() { return platform::executable_path().parent_path(); }

}  // namespace ridara
