// The launcher's Windows code on Windows (run under Wine): the command line read
// back by CommandLineToArgvW, the child process with its folder, null streams and
// exit status, absolute paths, the device-name test, and unpack with Windows
// paths. A console program with its own checks: it prints each failure and the
// closing line "N passed, N failed", and exits with 1 when anything failed. With the
// product file and the product icon as arguments it checks the product's resources too.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/localpath.h"
#include "launcher/start.h"
#include "launcher/unpack.h"
#include "launcher/zip.h"
#include "launcher/zipwrite.h"
#include "platform/launch.h"

namespace fs = std::filesystem;
using namespace ridara;
using platform::path_to_utf8;

namespace {

int passed = 0, failed = 0;

void check(bool ok, const std::string& what) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAILED: %s\n", what.c_str());
    }
}

void check_eq(const std::string& got, const std::string& want, const std::string& what) {
    check(got == want, what + "\n  got:  [" + got + "]\n  want: [" + want + "]");
}

std::string failure_of(const std::function<void()>& f) {
    try {
        f();
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

std::vector<std::string> split_command_line(const std::string& line) {
    std::wstring wide = platform::utf8_to_path(line).wstring();
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(wide.c_str(), &count);
    std::vector<std::string> out;
    for (int i = 0; words && i < count; ++i) out.push_back(path_to_utf8(words[i]));
    if (words) LocalFree(words);
    return out;
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) out += "<" + w + ">";
    return out;
}

fs::path self() {
    wchar_t buffer[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(nullptr, buffer, DWORD(std::size(buffer)));
    return fs::path(std::wstring(buffer, n));
}

// Argument vectors that need every rule of the quoting.
const std::vector<std::vector<std::string>> kWords = {
    {"C:\\Program Files\\Zelvo\\ridara.exe", "C:\\a b\\faktura.epp", "plain"},
    {"C:\\x\\ridara.exe", "", "tab\there", "trailing\\", "trailing space\\", "two\\\\"},
    {"C:\\x\\ridara.exe", "quote\"inside", "back\\\"slash", "\\\\\"", "a \"b\" c", "\"", "\\"},
    {"C:\\x\\ridara.exe", "zażółć gęślą", "C:\\Users\\Łukasz\\FS 1.pdf", "end\\\\ with space\\\\"},
};

void quoting() {
    for (const auto& words : kWords) {
        std::string line = platform::quote_command_line(words);
        check_eq(joined(split_command_line(line)), joined(words), "CommandLineToArgvW reads back " + line);
    }
}

// Child mode: compares its own arguments with those in the file named by the
// first one, checks its folder and streams, and ends with the status asked for.
int child(int argc, wchar_t** argv) {
    std::ifstream expected_file{fs::path(argv[2])};
    std::stringstream expected;
    expected << expected_file.rdbuf();
    std::string got;
    for (int i = 3; i < argc; ++i) {
        got += "<";  // in three steps: GCC 12 warns wrongly about "<" + s + ">" here
        got += path_to_utf8(argv[i]);
        got += ">";
    }
    if (got != expected.str()) return 3;
    wchar_t cwd[MAX_PATH * 4];
    GetCurrentDirectoryW(DWORD(std::size(cwd)), cwd);
    if (fs::path(cwd) != fs::path(argv[2]).parent_path()) return 4;
    for (DWORD id : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
        if (GetFileType(GetStdHandle(id)) != FILE_TYPE_CHAR) return 5;  // the null device
    wchar_t root[MAX_PATH * 4];
    if (GetEnvironmentVariableW(L"ZELVO_ROOT", root, DWORD(std::size(root))) == 0) return 6;
    return int(std::wcstoul(argv[1] + 8, nullptr, 16));  // "--child=HEX"
}

void child_process(const fs::path& dir) {
    fs::path expected = dir / "expected.txt";
    platform::set_environment("ZELVO_ROOT", path_to_utf8(dir));
    for (const auto& words : kWords) {
        std::vector<std::string> args(words.begin() + 1, words.end());
        {
            std::ofstream out(expected, std::ios::binary);
            out << joined(args);
        }
        std::vector<std::string> with_mode{"--child=0", path_to_utf8(expected)};
        with_mode.insert(with_mode.end(), args.begin(), args.end());
        auto end = platform::run_and_wait(self(), with_mode, dir);
        check(end.status == 0, "the child got " + joined(args) + " (status " + std::to_string(end.status) + ")");
    }
    {
        std::ofstream out(expected, std::ios::binary);
    }
    auto crashed = platform::run_and_wait(self(), {"--child=C0000005", path_to_utf8(expected)}, dir);
    check_eq(launcher::exit_status_text(crashed.status), "exit status 0xc0000005", "a crash status");
    std::string text = failure_of([&] { platform::run_and_wait(dir / "missing.exe", {}, dir); });
    check(text.starts_with("start " + path_to_utf8(dir / "missing.exe") + ": "), "a missing program: " + text);
}

void paths(const fs::path& dir) {
    fs::path old = fs::current_path();
    fs::current_path(dir);
    std::string cwd = path_to_utf8(fs::current_path());
    check_eq(path_to_utf8(platform::absolute_path("faktura.epp")), cwd + "\\faktura.epp", "a relative argument");
    check_eq(path_to_utf8(platform::absolute_path("")), cwd, "the empty argument");
    check_eq(path_to_utf8(platform::absolute_path("C:\\a\\.\\b\\..\\c\\")), "C:\\a\\c", "an absolute argument");
    check_eq(path_to_utf8(platform::absolute_path("sub/dir/")), cwd + "\\sub\\dir", "forward slashes");
    check_eq(path_to_utf8(platform::absolute_path("C:\\")), "C:\\", "a root");
    fs::current_path(old);

    check(!platform::is_device_element("faktura.txt"), "an ordinary name is no device");
    // Wine words its texts differently from Windows: any text of its own will do.
    std::string message = platform::system_message(ERROR_FILE_NOT_FOUND);
    check(!message.empty() && message != "error 2" && message.back() != '\n', "the system's message text: " + message);
    check_eq(platform::system_message(0x2345678), "error 36984440", "a code without a text");
    std::printf("note: GetFullPathNameW makes NUL.txt a device here: %s\n",
                platform::is_device_element("NUL.txt") ? "yes" : "no");
}

void cache_folder() {
    wchar_t old[MAX_PATH * 4];
    DWORD n = GetEnvironmentVariableW(L"LocalAppData", old, DWORD(std::size(old)));
    SetEnvironmentVariableW(L"LocalAppData", L"C:\\Users\\u\\AppData\\Local");
    check_eq(path_to_utf8(platform::user_cache_dir()), "C:\\Users\\u\\AppData\\Local", "LocalAppData taken as it is");
    SetEnvironmentVariableW(L"LocalAppData", nullptr);
    check_eq(failure_of([] { platform::user_cache_dir(); }), "%LocalAppData% is not defined", "LocalAppData not set");
    SetEnvironmentVariableW(L"LocalAppData", L"");
    check_eq(failure_of([] { platform::user_cache_dir(); }), "%LocalAppData% is not defined", "LocalAppData empty");
    if (n > 0) SetEnvironmentVariableW(L"LocalAppData", old);
}

std::string archive_of(const std::vector<std::pair<std::string, std::string>>& extra) {
    launcher::ZipWriter zip;
    zip.add_directory("tcl/");
    zip.add_directory("java/");
    for (const auto& name : launcher::required_files()) zip.add_file(name, "contents of " + name);
    for (const auto& [name, data] : extra) zip.add_file(name, data);
    return zip.finish();
}

std::span<const unsigned char> bytes(const std::string& s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

void unpacking(const fs::path& dir) {
    fs::path base = dir / "base";
    fs::create_directories(base);
    std::string archive = archive_of({{"a/./b.txt", "first"}, {"a/../b.txt", "second"}, {"x/y/z.txt", "deep"}});
    fs::path install;
    check_eq(failure_of([&] { install = launcher::unpack(base, bytes(archive)); }), "", "unpack");
    check(install == base / launcher::version_name(bytes(archive)), "the install directory's name");
    check(launcher::complete(install), "complete");
    std::ifstream b(install / "a" / "b.txt");
    std::string first;
    b >> first;
    check_eq(first, "first", "a/./b.txt");
    check(fs::exists(install / "b.txt") && fs::exists(install / "x" / "y" / "z.txt"), "a/../b.txt and x/y/z.txt");
    auto count = [&] { return std::distance(fs::directory_iterator(base), fs::directory_iterator()); };
    check(count() == 1, "no temporary folder left");
    check(launcher::unpack(base, bytes(archive)) == install && count() == 1, "a second start");

    for (std::string name : {"NUL", "com1", "C:x", "a\\..\\..\\x", "\\x", "x/CONOUT$", "Lpt\xC2\xB2"}) {
        std::string text = failure_of([&] { launcher::unpack(base, bytes(archive_of({{name, "x"}}))); });
        check_eq(text, "Nieprawidlowa sciezka: " + name, "hostile name " + name);
    }
    check(count() == 1, "hostile names leave nothing");

    // Names that differ only in case are one file here: the second fails.
    std::string twice = archive_of({{"Faktura.txt", "1"}, {"FAKTURA.TXT", "2"}});
    std::string text = failure_of([&] { launcher::unpack(base, bytes(twice)); });
    check(text.starts_with("open ") && text.find("FAKTURA.TXT") != std::string::npos, "case-only twins: " + text);
    check(count() == 1, "case-only twins leave nothing");

    // A NUL inside a name would cut it short in the system's calls.
    text = failure_of([&] { launcher::unpack(base, bytes(archive_of({{std::string("a\0b.txt", 7), "x"}}))); });
    check(text.starts_with("open ") && text.find("a\\0b.txt: ") != std::string::npos, "a NUL in a name: " + text);
    check(count() == 1, "a NUL in a name leaves nothing");

    // Folders are made level by level below the first one that exists; a file in
    // the way ends it, named. (Wine takes paths far beyond MAX_PATH and then cannot
    // remove them, so very deep names are left to the Linux test.)
    text = failure_of([&] { launcher::unpack(base, bytes(archive_of({{"f", "x"}, {"f/g/h.txt", "y"}}))); });
    check(text.starts_with("mkdir " + path_to_utf8(base / "inst-")) && text.find("\\f: ") != std::string::npos,
          "a file where a folder goes: " + text);
    check(count() == 1, "a file where a folder goes leaves nothing");

    fs::remove(install / launcher::required_files().front());
    text = failure_of([&] { launcher::unpack(base, bytes(archive)); });
    check(text.starts_with("rename "), "a damaged install blocks the rename: " + text);
}

// Stage mode, when this program runs as the ridara.exe of a test payload: writes
// ZELVO_ROOT, its folder and its arguments to %RECORD%, one a line, and ends with
// the status in %STATUS% (hexadecimal).
int stage(int argc, wchar_t** argv) {
    wchar_t value[MAX_PATH * 4];
    std::ofstream out{fs::path(std::wstring(value, GetEnvironmentVariableW(L"RECORD", value, MAX_PATH * 4)))};
    out << path_to_utf8(std::wstring(value, GetEnvironmentVariableW(L"ZELVO_ROOT", value, MAX_PATH * 4))) << '\n';
    out << path_to_utf8(std::wstring(value, GetCurrentDirectoryW(MAX_PATH * 4, value))) << '\n';
    for (int i = 1; i < argc; ++i) out << path_to_utf8(argv[i]) << '\n';
    out.close();
    DWORD n = GetEnvironmentVariableW(L"STATUS", value, MAX_PATH * 4);
    return int(std::wcstoul(std::wstring(value, n).c_str(), nullptr, 16));
}

std::vector<std::string> lines_of(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The whole start sequence with the Windows paths: a payload whose program is this
// test program in stage mode, the cache folder from LocalAppData.
void sequence(const fs::path& dir) {
    std::ifstream in(self(), std::ios::binary);
    std::string program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    launcher::ZipWriter zip;
    for (const auto& name : launcher::required_files())
        zip.add_file(name, &name == &launcher::required_files().front() ? program : "contents of " + name);
    std::string archive = zip.finish();
    std::span<const unsigned char> payload = bytes(archive);

    const fs::path local = dir / "Local", base = local / "Zelvo" / "Ridara", work = dir / "work";
    const fs::path install = base / launcher::version_name(payload), record = dir / "record.txt";
    const std::string log = path_to_utf8(base / "START.log");
    fs::create_directories(work);
    fs::path old = fs::current_path();
    fs::current_path(work);
    SetEnvironmentVariableW(L"LocalAppData", local.c_str());
    SetEnvironmentVariableW(L"RECORD", record.c_str());

    // A stage that ends with 0: no message, and what the stage got.
    SetEnvironmentVariableW(L"STATUS", L"0");
    std::string message;
    auto report = [&](const std::string& text) { message += text; };
    int exit = launcher::launch(payload, {"faktura.epp", "", "C:\\a\\.\\b\\..\\c\\", "FS 1.pdf"}, report);
    check(exit == 0 && message.empty(), "a stage that ends with 0: " + message);
    std::string cwd = path_to_utf8(work);
    check_eq(joined(lines_of(record)),
             joined({path_to_utf8(self().parent_path()), path_to_utf8(install), cwd + "\\faktura.epp", cwd,
                     "C:\\a\\c", cwd + "\\FS 1.pdf"}),
             "the stage's ZELVO_ROOT, folder and absolute arguments");

    struct Case {
        const wchar_t* status;
        std::string heading, text;
    };
    const Case cases[] = {{L"1", "Błąd uruchamiania programu", "exit status 1"},
                          {L"C0000005", "Program zakończył się niespodziewanie", "exit status 0xc0000005"}};
    for (const auto& c : cases) {
        SetEnvironmentVariableW(L"STATUS", c.status);
        message.clear();
        exit = launcher::launch(payload, {}, report);
        check(exit == 1, "the launcher's status for a stage that ends with " + path_to_utf8(c.status));
        check_eq(message, c.heading + "\n" + c.text + "\nLog: " + log, "the message for " + c.text);
    }

    // Without LocalAppData nothing is made.
    SetEnvironmentVariableW(L"LocalAppData", nullptr);
    fs::remove_all(local);
    message.clear();
    check(launcher::launch(payload, {}, report) == 1, "no LocalAppData: 1");
    check_eq(message, "Błąd uruchamiania programu\n%LocalAppData% is not defined", "no LocalAppData");
    check(!fs::exists(local), "no LocalAppData: nothing created");
    fs::current_path(old);
}

// The product file: graphical subsystem, icon group 1 in US English with the images of
// the product icon, no manifest and no version resource.
void product(const fs::path& exe, const fs::path& ico) {
    std::ifstream file(exe, std::ios::binary);
    std::string head(4096, '\0');
    file.read(head.data(), std::streamsize(head.size()));
    auto u16 = [&](std::size_t at) { return unsigned(std::uint8_t(head[at])) | unsigned(std::uint8_t(head[at + 1])) << 8; };
    std::size_t pe = u16(0x3c) | u16(0x3e) << 16;
    check(pe + 24 + 70 < head.size() && u16(pe + 24 + 68) == IMAGE_SUBSYSTEM_WINDOWS_GUI, "graphical subsystem");

    HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    check(module != nullptr, "the product loads as a resource file");
    if (!module) return;
    HRSRC group = FindResourceExW(module, MAKEINTRESOURCEW(14), MAKEINTRESOURCEW(1), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    check(group != nullptr, "icon group 1 in US English");
    std::ifstream icon(ico, std::ios::binary);
    std::string icon_bytes((std::istreambuf_iterator<char>(icon)), std::istreambuf_iterator<char>());
    if (group) {
        const auto* g = static_cast<const unsigned char*>(LockResource(LoadResource(module, group)));
        std::size_t count = g[4] | g[5] << 8;
        check(count == 7 && std::size_t(icon_bytes[4]) == 7, "seven images");
        for (std::size_t i = 0; i < count && i < 7; ++i)
            check(std::memcmp(g + 6 + 14 * i, icon_bytes.data() + 6 + 16 * i, 12) == 0, "image " + std::to_string(i) + " as in the .ico");
    }
    check(!FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)) && !FindResourceW(module, MAKEINTRESOURCEW(2), MAKEINTRESOURCEW(24)), "no manifest");
    check(!FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16)), "no version resource");
    FreeLibrary(module);
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc >= 3 && std::wstring(argv[1]).rfind(L"--child=", 0) == 0) return child(argc, argv);
    if (self().filename() == L"ridara.exe") return stage(argc, argv);

    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    fs::path dir = fs::path(temp) / ("launcher-test-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(dir);

    quoting();
    child_process(dir);
    paths(dir);
    cache_folder();
    unpacking(dir);
    sequence(dir);
    if (argc >= 3) product(argv[1], argv[2]);

    std::error_code ec;
    fs::remove_all(dir, ec);
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
