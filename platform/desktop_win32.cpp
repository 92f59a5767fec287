/*
 * Carries out the desktop functions through the wide Win32 API. Text arrives as UTF-8 and passes
 * through wide() before a system call, while results and error texts return through utf8();
 * filesystem paths are already wide here and are handed over unconverted. Failures differ by
 * function: add_library_directory and open_folder throw, documents_dir returns an empty path, and
 * set_app_identity carries on.
 */
#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/desktop.h"
#include "platform/failure.h"

namespace ridara::platform {

namespace {

std::string identity_value;

std::wstring wide(const std::string& utf8) {
    // A zero length is an error for MultiByteToWideChar, so empty text returns early. Otherwise
    // the first call measures and the second fills; the explicit length keeps a terminator out of
    // the count.
    if (utf8.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace

void message_box(const std::string& caption, const std::string& text) {
    MessageBoxW(nullptr, wide(text).c_str(), wide(caption).c_str(), MB_OK | MB_ICONERROR);
}

void set_app_identity(const std::string& identity) {
    identity_value = identity;
    SetCurrentProcessExplicitAppUserModelID(wide(identity).c_str());  // failure ignored
}

const std::string& app_identity() { return identity_value; }

void add_library_directory(const std::filesystem::path& dir) {
    DWORD attributes = GetFileAttributesW(dir.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        throw std::system_error(ERROR_PATH_NOT_FOUND, std::system_category(), utf8(dir.wstring()));
    // Folders added by AddDllDirectory are searched by an ordinary load only once the process uses
    // these default directories.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!AddDllDirectory(dir.c_str()))
        throw std::system_error(int(GetLastError()), std::system_category(), utf8(dir.wstring()));
}

std::optional<std::string> environment(const std::string& name) {
    std::wstring key = wide(name);
    std::wstring value(256, L'\0');
    while (true) {
        // A result of 0 means either unset or empty, so the old error code is cleared to let the
        // check below tell them apart.
        SetLastError(ERROR_SUCCESS);
        DWORD n = GetEnvironmentVariableW(key.c_str(), value.data(), DWORD(value.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();  // set, but empty
        }
        // On success n leaves out the terminator. A value of 300 characters first gives 301, the
        // buffer grows to that, and the next pass gives 300.
        if (n < value.size()) {
            value.resize(n);
            return utf8(value);
        }
        value.resize(n);  // n counts the terminating null when the buffer was too small
    }
}

char path_list_separator() { return ';'; }

std::filesystem::path documents_dir() {
    wchar_t path[MAX_PATH];
    if (SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) return {};
    return std::filesystem::path(path);
}

void open_folder(const std::filesystem::path& dir) {
    auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, nullptr, dir.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports success by a value above 32; lower ones are error codes.
    if (result <= 32)
        throw SystemFailure("system nie otworzył folderu (kod " + std::to_string(result) + ")");
}

}  // namespace ridara::platform
#endif
