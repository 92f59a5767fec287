#pragma once
// Operating-system concerns behind one small interface each. Linux has a real
// implementation; the Windows one is written against the Win32 API under _WIN32.
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace ridara::platform {

// The full path of the running executable.
std::filesystem::path executable_path();

#ifdef _WIN32
inline constexpr char kPathListSeparator = ';';       // between the entries of a search or class path
inline constexpr std::string_view kProgramSuffix = ".exe";
inline constexpr bool kNamesIgnoreCase = true;        // file names that differ in case only name one file
#else
inline constexpr char kPathListSeparator = ':';
inline constexpr std::string_view kProgramSuffix = "";
inline constexpr bool kNamesIgnoreCase = false;
#endif

// The file name of the program `name` ("java" gives "java.exe" on Windows).
inline std::string program_file_name(std::string_view name) { return std::string(name) + std::string(kProgramSuffix); }

// The calendar time of `t` in UTC.
std::tm utc_time(std::time_t t);

}  // namespace ridara::platform
