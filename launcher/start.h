#pragma once
// The start sequence of the launcher: cache folder, base directory, installation,
// ZELVO_ROOT, the application stage with absolute arguments, and the one failure
// report.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace ridara::launcher {

inline constexpr const char* kCaption = "Zelvo Ridara 0.4";
inline constexpr const char* kFailureHeading = "Błąd uruchamiania programu\n";
// A system whose libraries are older than the programs need; the missing versions follow.
inline constexpr const char* kOldSystem = "Ten system jest za stary dla programu. Brakuje: ";
inline constexpr const char* kSystemsNeeded =
    "Program potrzebuje biblioteki C glibc 2.35 i biblioteki C++ z GCC 12 (GLIBCXX_3.4.30) lub nowszych, "
    "jak w systemach Debian 12, Ubuntu 22.04 i Linux Mint 21 oraz nowszych.";
// The application stage ran and ended otherwise than by closing its window.
inline constexpr const char* kEndedHeading = "Program zakończył się niespodziewanie\n";

// "exit status 1"; statuses from 65536 up in hexadecimal: "exit status 0xc0000005".
std::string exit_status_text(std::uint32_t status);

// Shows the start-up failure message, e.g. in a message box.
using FailureReport = std::function<void(const std::string& text)>;

// Runs the whole sequence for `payload` with the launcher's own arguments (without
// its program name). Returns the launcher's exit status: 0 when the application
// stage ended with 0, otherwise 1 after `report` got the message.
int launch(std::span<const unsigned char> payload, const std::vector<std::string>& args, const FailureReport& report);

}  // namespace ridara::launcher
