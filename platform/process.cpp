/*
 * Words the errors for a child that outgrew its output or time limit; arguments are joined by bare
 * spaces, so one containing a space looks like two.
 */
#include "platform/child_process.h"

namespace ridara::platform {

namespace {

std::string command_text(const std::vector<std::string>& argv) {
    std::string command;
    for (const auto& a : argv) {
        if (!command.empty()) command += ' ';
        command += a;
    }
    return command;
}

}  // namespace

std::string flood_message(const std::vector<std::string>& argv, std::size_t limit) {
    return "Command '" + command_text(argv) + "' wrote more than " + std::to_string(limit >> 20) + " MiB";
}

std::string timeout_message(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    const std::string command = command_text(argv);
    const auto ms = limit.count();
    std::string seconds = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        // Adding 1000 keeps leading zeros: 1050 ms leaves 50, which becomes "1050", then "050",
        // then "05", giving 1.05 seconds.
        std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
        while (fraction.back() == '0') fraction.pop_back();
        seconds += "." + fraction;
    }
    return "Command '" + command + "' timed out after " + seconds + " seconds";
}

}  // namespace ridara::platform
