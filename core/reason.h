#pragma once
// The user's side of a system error: a Polish description of the common causes
// of a failed file operation, the system's own text for the rest.
#include <string>
#include <system_error>

namespace ridara {

std::string reason(const std::error_code& code);

}  // namespace ridara
