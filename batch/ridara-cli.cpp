// The engine command line: ridara-cli [--workers=N] [--verapdf=cli|worker] DEST FILE...
#include "batch/run.h"
#include "core/home.h"
#include "platform/signals.h"
#include "platform/utf8.h"

#include <charconv>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: ridara-cli DEST FILE...\n"
    "  options before DEST: --workers=N (invoices at once), --verapdf=cli|worker\n";

// Reads the leading options; false on one it does not know.
bool read_options(const std::vector<std::string>& args, size_t& next, ridara::RunOptions& options) {
    for (; next < args.size(); ++next) {
        std::string_view arg = args[next];
        if (arg.starts_with("--workers=")) {
            arg.remove_prefix(10);
            int n = 0;
            auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), n);
            if (ec != std::errc() || end != arg.data() + arg.size() || n < 1) return false;
            options.workers = n;
        } else if (arg == "--verapdf=cli") {
            options.verapdf_command_line = true;
        } else if (arg == "--verapdf=worker") {
            options.verapdf_command_line = false;
        } else if (arg.starts_with("--")) {
            return false;
        } else {
            break;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Log lines are UTF-8 with "\n" endings on every system.
    ridara::platform::use_utf8_console();
    std::vector<std::string> args = ridara::platform::utf8_arguments(argc, argv);
    if (!args.empty()) args.erase(args.begin());
    ridara::RunOptions options;
    size_t next = 0;
    if (!read_options(args, next, options) || next >= args.size()) {
        std::cerr << kUsage;
        return 1;
    }
    // A signal (Ctrl+C, a closed console) ends the invoice in progress at its next
    // stage; the batch then removes its work folder and logs its summary.
    ridara::platform::install_stop_handlers();
    std::vector<std::string> files(args.begin() + std::ptrdiff_t(next) + 1, args.end());
    options.make_archives = true;
    int status = 1;
    try {
        auto counts = ridara::run(files, args[next], [](const std::string& line) { std::cout << line << '\n' << std::flush; },
                                  ridara::home(), options);
        status = counts.failed == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
    }
    if (ridara::platform::stop_requested()) status = ridara::platform::stop_status();
    ridara::platform::stop_handled();
    return status;
}
