#pragma once
// The user's side of a system error: a Polish description of the common causes
// of a failed file operation, the system's own text for the rest.
#include <string>
#include <string_view>
#include <system_error>

namespace ridara {

// Another program holds the file open (Windows locks open files).
inline constexpr std::string_view kInUse = "plik jest otwarty w innym programie";

std::string reason(const std::error_code& code);

}  // namespace ridara
