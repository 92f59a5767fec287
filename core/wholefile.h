#pragma once
// Whole files read and written at once, with the product's messages: "Nie można
// odczytać <path>: <why>" and "Nie można zapisać <path>: <why>", where the reason
// is the system's own description (whose English texts the batch's full-disk and
// long-path checks recognise), kInUse for a file another program holds, or the
// Polish reason of a file that is not a regular one or is too large.
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

namespace ridara {

inline constexpr std::string_view kCannotRead = "Nie można odczytać ";
inline constexpr std::string_view kCannotWrite = "Nie można zapisać ";

// The content of the regular file `path` (see platform::read_regular_file), at most
// `limit` bytes. Raises Failure.
std::string read_whole_file(const std::filesystem::path& path,
                            std::uintmax_t limit = std::numeric_limits<std::uintmax_t>::max());

// Makes `bytes` the whole content of `path`: a file or link of that name goes
// first, then the file is created new (never written through a link) and flushed
// to the disk; a failure leaves nothing of it. Raises Failure.
void write_whole_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace ridara
