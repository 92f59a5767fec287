// ridara_child_helper ACTION...: a child process for the process tests that does
// the same on Linux and Windows, where no POSIX shell can be assumed. The actions
// run from left to right:
//   out N C / err N C   write N copies of the character C to standard output / error
//   print TEXT          write TEXT to standard output
//   args ARG...         write every remaining argument as [ARG] and stop
//   cat                 copy standard input to standard output until its end
//   sleep MS            wait MS milliseconds
//   spawn-sleep MS      start a copy of this program that waits MS milliseconds
//                       holding both output streams, and go on at once
//   close               close both output streams
//   flood out|err       write to that stream without end
//   pwd                 write the working folder and a line break (UTF-8)
//   env NAME            write the variable's value (UTF-8) and a line break
//   count-env NAME      write how many environment entries are named NAME
//   exit K              end with status K
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#else
#include <spawn.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

#ifdef _WIN32
// UTF-8 and the wide text of the Windows API, through the standard library.
std::string utf8(const std::wstring& text) {
    const std::u8string bytes = std::filesystem::path(text).u8string();
    return std::string(bytes.begin(), bytes.end());
}

std::wstring wide(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end())).wstring();
}

std::vector<std::string> arguments() {
    int count = 0;
    wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; list && i < count; ++i) args.push_back(utf8(list[i]));
    if (list) LocalFree(list);
    return args;
}

std::string working_folder() {
    std::wstring dir(32768, L'\0');
    dir.resize(GetCurrentDirectoryW(DWORD(dir.size()), dir.data()));
    return utf8(dir);
}

std::string variable(const std::string& name) {
    std::wstring value(32768, L'\0');
    value.resize(GetEnvironmentVariableW(wide(name).c_str(), value.data(), DWORD(value.size())));
    return utf8(value);
}

int count_variable(const std::string& name) {
    const std::wstring prefix = wide(name) + L"=";
    wchar_t* block = GetEnvironmentStringsW();
    int count = 0;
    for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1)
        if (std::wstring(entry).rfind(prefix, 0) == 0) ++count;
    FreeEnvironmentStringsW(block);
    return count;
}

void spawn_sleep(const std::string& ms) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" sleep " + wide(ms);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info))
        std::exit(90);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
}

#else
std::string working_folder() {
    char dir[4096];
    return getcwd(dir, sizeof dir) ? dir : "";
}

std::string variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? value : "";
}

int count_variable(const std::string& name) {
    int count = 0;
    for (char** entry = environ; *entry; ++entry)
        if (std::string(*entry).rfind(name + "=", 0) == 0) ++count;
    return count;
}

void spawn_sleep(const std::string& ms) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) std::exit(90);
    self[n] = '\0';
    std::string sleep = "sleep", value = ms;
    char* argv[] = {self, sleep.data(), value.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, self, nullptr, nullptr, argv, environ) != 0) std::exit(90);
}
#endif

// Closing the C streams closes the descriptors, and on Windows the handles, below them.
void close_streams() {
    std::fclose(stdout);
    std::fclose(stderr);
}

void write_copies(std::FILE* stream, long count, char c) {
    const std::string block(65536, c);
    for (; count > 0; count -= long(block.size()))
        std::fwrite(block.data(), 1, size_t(count < long(block.size()) ? count : long(block.size())), stream);
    std::fflush(stream);
}

// Copies what arrives as it arrives: a read returns what the pipe holds.
void copy_input() {
    char buffer[65536];
#ifdef _WIN32
    for (int n; (n = _read(0, buffer, sizeof buffer)) > 0;) {
#else
    for (ssize_t n; (n = read(0, buffer, sizeof buffer)) > 0;) {
#endif
        std::fwrite(buffer, 1, size_t(n), stdout);
        std::fflush(stdout);
    }
}

}  // namespace

#ifdef _WIN32
int main() {
    const std::vector<std::string> args = arguments();
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#else
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
#endif
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& action = args[i];
        auto next = [&]() -> const std::string& {
            if (i + 1 >= args.size()) std::exit(91);
            return args[++i];
        };
        if (action == "out" || action == "err") {
            const long count = std::stol(next());
            write_copies(action == "out" ? stdout : stderr, count, next()[0]);
        } else if (action == "print") {
            std::fputs(next().c_str(), stdout);
            std::fflush(stdout);
        } else if (action == "args") {
            for (++i; i < args.size(); ++i) std::printf("[%s]", args[i].c_str());
            std::fflush(stdout);
        } else if (action == "cat") {
            copy_input();
        } else if (action == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(next())));
        } else if (action == "spawn-sleep") {
            spawn_sleep(next());
        } else if (action == "close") {
            close_streams();
        } else if (action == "flood") {
            std::FILE* stream = next() == "err" ? stderr : stdout;
            for (;;) write_copies(stream, 65536, '0');
        } else if (action == "pwd") {
            std::printf("%s\n", working_folder().c_str());
        } else if (action == "env") {
            std::printf("%s\n", variable(next()).c_str());
        } else if (action == "count-env") {
            std::printf("%d\n", count_variable(next()));
        } else if (action == "exit") {
            std::fflush(stdout);
            return std::stoi(next());
        } else {
            return 92;
        }
    }
    std::fflush(stdout);
    return 0;
}
