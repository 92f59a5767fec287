#pragma once
// The product's own Polish texts for failures of the machine rather than of the
// invoice: a full disk, a path too long, a file that vanished, memory that ran out,
// a tool that ran past its time. Each names the file or folder concerned.
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ridara {

inline constexpr std::string_view kNoSpaceLead = "Brak miejsca na dysku: ";
inline constexpr std::string_view kPathTooLongLead = "Zbyt długa ścieżka: ";
inline constexpr std::string_view kVanishedLead = "Plik zniknął w trakcie pracy: ";

// "Brak miejsca na dysku: " and the place.
std::string no_space_text(const std::string& where);

// "<tool>: zabrakło pamięci przy sprawdzaniu pliku <file>".
std::string out_of_memory_text(std::string_view tool, const std::filesystem::path& file);

// "<tool> nie skończył sprawdzania pliku <file> w ciągu <n> s".
std::string time_out_text(std::string_view tool, const std::filesystem::path& file, std::chrono::milliseconds limit);

// Whether a library's or a tool's own message (MuPDF's "cannot fwrite: No space left
// on device", Java's IOException, a Windows system text) says the disk is full.
bool says_no_space(std::string_view text);
// Whether a Java message says the heap ran out (OutOfMemoryError and its texts).
bool says_out_of_memory(std::string_view text);

// The Polish text for a failure of the environment while an invoice was worked on
// in `dest`: a file-system error of a full disk, a too long path or a vanished
// file with its path, any text that says the disk is full (named by `dest`), a
// lack of memory. Nothing for every other failure, which keeps its own text.
std::optional<std::string> environment_text(const std::exception& e, const std::filesystem::path& dest);

// Raises Failure("Brak miejsca na dysku: <folder> …") when the file system of
// `folder` has fewer than `bytes` free. A folder whose room cannot be read passes:
// the writes themselves then say what is wrong.
void require_room(const std::filesystem::path& folder, std::uintmax_t bytes);

}  // namespace ridara
