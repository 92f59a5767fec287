#include "launcher/start.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "launcher/unpack.h"
#include "platform/failure.h"
#include "platform/launch.h"
#include "platform/loader.h"
#include "platform/platform.h"
#include "platform/trust.h"

namespace ridara::launcher {

namespace fs = std::filesystem;
using platform::path_to_utf8;

namespace {

#ifdef _WIN32
constexpr const char* kProgram = "ridara.exe";
#else
constexpr const char* kProgram = "ridara";
#endif

// A stage that ended by a signal, or with a status other than that of its failed
// start-up (1), had started: killed or crashed, not a start-up failure.
struct UnexpectedEnd : platform::SystemFailure {
    using SystemFailure::SystemFailure;
};

std::string child_failure(const platform::ChildEnd& end) {
#ifndef _WIN32
    if (end.signal != 0) {
        const char* name = strsignal(end.signal);
        return "signal: " + (name ? std::string(name) : std::to_string(end.signal));
    }
#endif
    return exit_status_text(end.status);
}

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

// A system older than the programs need cannot start the window, which would
// write the start log: the launcher writes its reason there itself.
void refuse_old_system(const fs::path& program, const std::string& log) {
    std::vector<std::string> missing;
    try {
        missing = platform::missing_for_loading(program);
    } catch (const std::exception&) {
        return;  // the start itself will say what is wrong
    }
    if (missing.empty()) return;
    std::string text = std::string(kOldSystem) + joined(missing) + ".\n" + kSystemsNeeded;
    std::ofstream(platform::utf8_to_path(log), std::ios::binary | std::ios::trunc) << text << "\n";
    throw Failure(text + "\nLog: " + log);
}

// The whole start sequence; any failure leaves by an exception carrying the message's text.
void start(std::span<const unsigned char> payload, const std::vector<std::string>& args) {
    fs::path exe = platform::executable_path();
    fs::path base = platform::user_cache_dir() / "Zelvo" / "Ridara";
    platform::create_private_directories(base);
    platform::require_own_folder(base);  // a folder others can change could swap what runs
    fs::path install = unpack(base, payload);
    platform::require_own_folder(install);
    platform::set_environment("ZELVO_ROOT", path_to_utf8(exe.parent_path()));  // a failure changes nothing we rely on

    std::vector<std::string> arguments;
    for (const auto& arg : args) arguments.push_back(path_to_utf8(platform::absolute_path(arg)));

    std::string log = path_to_utf8(base / "START.log");
    refuse_old_system(install / kProgram, log);
    platform::ChildEnd end;
    try {
        end = platform::run_and_wait(install / kProgram, arguments, install);
    } catch (const std::exception& e) {
        throw Failure(std::string(e.what()) + "\nLog: " + log);
    }
    if (end.status == 0 && end.signal == 0) return;
    std::string text = child_failure(end) + "\nLog: " + log;
    if (end.signal != 0 || end.status != 1) throw UnexpectedEnd(text);
    throw Failure(text);
}

}  // namespace

std::string exit_status_text(std::uint32_t status) {
    if (status < 65536) return "exit status " + std::to_string(status);
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (std::uint32_t v = status; v != 0; v >>= 4) hex.insert(hex.begin(), digits[v & 15]);
    return "exit status 0x" + hex;
}

int launch(std::span<const unsigned char> payload, const std::vector<std::string>& args, const FailureReport& report) {
    try {
        start(payload, args);
        return 0;
    } catch (const UnexpectedEnd& e) {
        report(std::string(kEndedHeading) + e.what());
    } catch (const std::exception& e) {
        report(std::string(kFailureHeading) + e.what());
    } catch (...) {
        report(std::string(kFailureHeading) + "unknown failure");
    }
    return 1;
}

}  // namespace ridara::launcher
