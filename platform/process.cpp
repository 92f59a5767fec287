#include "platform/child_process.h"

namespace ridara::platform {

std::string timeout_message(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    std::string command;
    for (const auto& a : argv) {
        if (!command.empty()) command += ' ';
        command += a;
    }
    const auto ms = limit.count();
    std::string seconds = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
        while (fraction.back() == '0') fraction.pop_back();
        seconds += "." + fraction;
    }
    return "Command '" + command + "' timed out after " + seconds + " seconds";
}

}  // namespace ridara::platform
