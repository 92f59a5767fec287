#include "platform/desktop.h"

#ifndef _WIN32
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/child_process.h"
#endif

namespace ridara::platform {

#ifdef _WIN32

void system_message_box(const std::string& caption, const std::string& text) { message_box(caption, text); }

#else

namespace {

// The box stays until the user closes it; a day is only a guard against a hung program.
constexpr auto kBoxLimit = std::chrono::hours(24);

bool display_reachable() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

// The command lines of the message programs, best first. Texts go as arguments of
// their own, never through a shell; zenity is told not to read markup.
std::vector<std::vector<std::string>> box_commands(const std::string& caption, const std::string& text) {
    return {
        {"zenity", "--error", "--no-markup", "--title=" + caption, "--text=" + text},
        {"kdialog", "--title", caption, "--error", text},
        {"xmessage", "-center", "-title", caption, "-buttons", "OK:0", "-default", "OK", text},
    };
}

bool show_with(std::vector<std::string> command) {
    auto program = find_program(command[0]);
    if (!program) return false;
    command[0] = program->string();
    try {
        ProcessResult shown = run_process(command, kBoxLimit);
        return shown.exit_code == 0 || shown.exit_code == 1;  // 1: closed without OK (zenity, kdialog)
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

void system_message_box(const std::string& caption, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    if (!display_reachable()) return;
    for (auto& command : box_commands(caption, text))
        if (show_with(command)) return;
}

#endif

}  // namespace ridara::platform
