#pragma once
// What a 64-bit ELF file asks of the system that loads it: its program
// interpreter (the dynamic loader) and the symbol versions it needs from each
// library. Used to tell, before the window starts, whether this system can load
// the programs, and by the tests that keep the programs within an old system's reach.
#include <filesystem>
#include <string>
#include <vector>

namespace ridara::platform {

struct VersionNeed {
    std::string library;  // e.g. "libc.so.6"
    std::string version;  // e.g. "GLIBC_2.34"
};

// True for a 64-bit little-endian ELF file.
bool is_elf(const std::filesystem::path& file);

// The program interpreter; empty for a static program, a library without one or a
// file that is not ELF. A file that cannot be read raises std::runtime_error.
std::string elf_interpreter(const std::filesystem::path& file);

// The versions the file names in its version needs, in file order; empty for a
// file without them (a static program, one that is not ELF).
std::vector<VersionNeed> elf_version_needs(const std::filesystem::path& file);

// Compares dotted version numbers part by part ("2.9" < "2.28" < "2.35"):
// negative, zero or positive as a is older than, equal to or newer than b.
int compare_versions(const std::string& a, const std::string& b);

}  // namespace ridara::platform
