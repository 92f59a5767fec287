#pragma once
// `unpack`: makes sure that the payload is installed in its install directory
// inside the base directory, "0.4-" and 11 hexadecimal digits of the payload's
// SHA-256. Unpacking goes into a temporary "inst-N" folder that takes the install
// directory's name in one rename, so that a half-unpacked folder is never used and
// launchers that start together do not disturb each other.
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace ridara::launcher {

inline constexpr const char* kBadName = "Nieprawidlowa sciezka: %s";
inline constexpr const char* kIncomplete = "Brakuje plikow w %s";

// The files without which the application stage cannot start, relative to the
// install directory, in the order in which complete() tests them.
const std::vector<std::string>& required_files();

// True when each required file exists in `dir` (links followed) with a size other than 0.
bool complete(const std::filesystem::path& dir);

// Lower-case hexadecimal SHA-256 of the block.
std::string sha256_hex(std::span<const unsigned char> block);

// "0.4-" and the first 11 hexadecimal digits of the block's SHA-256.
std::string version_name(std::span<const unsigned char> block);

// Returns the complete install directory of `payload` inside `base` (an existing
// folder), unpacking it first when needed. Raises std::runtime_error with the
// failure's text.
std::filesystem::path unpack(const std::filesystem::path& base, std::span<const unsigned char> payload);

// The same for the payload that this executable carries.
std::filesystem::path unpack(const std::filesystem::path& base);

}  // namespace ridara::launcher
