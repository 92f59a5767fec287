// The engine command line: ridara-cli [--workers=N] [--verapdf=cli|worker] DEST FILE...
#include "batch/run.h"
#include "core/home.h"
#include "platform/signals.h"

#include <charconv>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

constexpr const char* kUsage =
    "usage: ridara-cli DEST FILE...\n"
    "  options before DEST: --workers=N (invoices at once), --verapdf=cli|worker\n";

// The arguments after the program's name as UTF-8. Windows hands main() the ANSI
// code page's bytes, where Polish letters outside it are lost: the wide command
// line is taken instead.
std::vector<std::string> arguments(int argc, char** argv) {
#ifdef _WIN32
    (void)argc;
    (void)argv;
    std::vector<std::string> out;
    int n = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!wide) return out;
    for (int i = 1; i < n; ++i) {
        int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(size_t(size > 0 ? size - 1 : 0), '\0');
        if (size > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), size, nullptr, nullptr);
        out.push_back(std::move(text));
    }
    LocalFree(wide);
    return out;
#else
    return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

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
#ifdef _WIN32
    // Log lines are UTF-8 with "\n" endings, as on Linux; a console shows them as UTF-8.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
#endif
    const std::vector<std::string> args = arguments(argc, argv);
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
