#pragma once
// The payload block that this executable carries.
#include <span>

namespace ridara::launcher {

std::span<const unsigned char> payload();

}  // namespace ridara::launcher
