/*
 * Converts paths and arguments between UTF-8 and the system's form, by way of char8_t strings or
 * the wide command line, and sets the console up to match.
 */
#include "platform/utf8.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <memory>
#endif

namespace ridara::platform {

std::filesystem::path utf8_to_path(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

#ifdef _WIN32

std::vector<std::string> utf8_arguments(int, char**) {
    int count = 0;
    // One LocalFree releases the pointer array and its strings together; if parsing fails, wide is
    // null and the result is empty.
    std::unique_ptr<LPWSTR, decltype(&LocalFree)> wide(CommandLineToArgvW(GetCommandLineW(), &count), &LocalFree);
    std::vector<std::string> args;
    for (int i = 0; wide && i < count; ++i) {
        // A lone surrogate becomes U+FFFD rather than a failure.
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide.get()[i], -1, nullptr, 0, nullptr, nullptr);
        // Length -1 makes size count the closing null: "ą" gives 3, so text holds 2 bytes. An
        // empty argument gives 1 and stays as an empty string, which keeps later positions.
        std::string text(size_t(size > 1 ? size - 1 : 0), '\0');
        if (size > 1) WideCharToMultiByte(CP_UTF8, 0, wide.get()[i], -1, text.data(), size, nullptr, nullptr);
        args.push_back(std::move(text));
    }
    return args;
}

void use_utf8_console() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
}

#else

std::vector<std::string> utf8_arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void use_utf8_console() {}

#endif

}  // namespace ridara::platform
