/*
 * Carries out the launcher's system requests through the Win32 wide-character API. UTF-8 text
 * passes through wide() on its way in, and system error texts through narrow() on their way out. A
 * failed call's error code is turned into text by system_message() and thrown as SystemFailure,
 * except where the caller gets a bool instead. Folder creation, exclusive files and path
 * conversion stand alone, while run_and_wait() joins the quoted command line, null-device handles
 * and a restricted inheritance list into one blocking child run.
 */
#ifdef _WIN32
#include <windows.h>

#include <cwchar>

#include "platform/launch.h"
#include "platform/failure.h"

namespace ridara::platform {
namespace fs = std::filesystem;

namespace {

// Converts in two calls, the first only to learn the length. The length is passed explicitly, so
// no terminator is counted and a NUL inside the text survives. Empty text returns early because
// the system call rejects a zero length.
std::wstring wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

[[noreturn]] void fail(const std::string& operation, const fs::path& path, DWORD code) {
    throw SystemFailure(operation + " " + path_to_utf8(path) + ": " + system_message(int(code)));
}

// The system takes a name up to its first NUL, so a name with one inside would
// quietly become a shorter one: refuse it as the system refuses a name it cannot
// hold, with the NUL shown in the text rather than cutting it short.
void refuse_nul(const std::string& operation, const fs::path& path) {
    if (path.native().find(L'\0') == std::wstring::npos) return;
    std::string shown;
    for (char c : path_to_utf8(path)) shown += c ? std::string(1, c) : std::string("\\0");
    throw SystemFailure(operation + " " + shown + ": " + system_message(ERROR_INVALID_NAME));
}

// GetFullPathNameW, growing the buffer as the system asks.
bool full_path(const std::wstring& in, std::wstring& out, DWORD& error) {
    out.assign(MAX_PATH, L'\0');
    // The result says which case applies: on success it is the length without the NUL, so below
    // the buffer size; otherwise it is the size needed, NUL included. A 300-character result first
    // gives 301, then 300 with a buffer of 301. It loops because the answer can grow between calls
    // if the working directory changes.
    for (;;) {
        DWORD n = GetFullPathNameW(in.c_str(), DWORD(out.size()), out.data(), nullptr);
        if (n == 0) {
            error = GetLastError();
            return false;
        }
        if (n < out.size()) {
            out.resize(n);
            return true;
        }
        out.assign(n, L'\0');
    }
}

// Closes its handle on every way out, exceptions included. Null and INVALID_HANDLE_VALUE both
// count as no handle, since CreateFileW reports failure with the latter. Don't copy one: both
// copies would close the same handle.
struct Handle {
    HANDLE h = nullptr;
    ~Handle() {
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

}  // namespace

std::string system_message(int code) {
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the buffer
    // argument, hence the cast below and the LocalFree. IGNORE_INSERTS leaves placeholders such as
    // %1 alone, as no arguments are supplied for them.
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    for (DWORD language : {DWORD(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)), DWORD(0)}) {
        wchar_t* buffer = nullptr;
        DWORD n = FormatMessageW(flags, nullptr, DWORD(code), language, reinterpret_cast<wchar_t*>(&buffer), 0,
                                 nullptr);
        if (n > 0 && buffer) {
            std::wstring text(buffer, n);
            LocalFree(buffer);
            while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
                text.pop_back();
            return narrow(text);
        }
    }
    return "error " + std::to_string(unsigned(code));
}

namespace {

// The folder a variable names, taken unchanged; unset or empty is "%NAME% is not defined".
fs::path folder_variable(const wchar_t* name, const std::string& shown) {
    const std::string undefined = "%" + shown + "% is not defined";
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    // The size counts the NUL, so 0 means unset and 1 means set but empty. The second call returns
    // the length without the NUL, and the resize drops it.
    if (n <= 1) throw SystemFailure(undefined);
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(name, value.data(), n);
    value.resize(n);
    if (value.empty()) throw SystemFailure(undefined);
    return fs::path(value);
}

}  // namespace

fs::path user_cache_dir() { return folder_variable(L"LocalAppData", "LocalAppData"); }

fs::path user_settings_dir() { return folder_variable(L"AppData", "AppData"); }

bool create_private_directory(const fs::path& path, std::nothrow_t) {
    if (CreateDirectoryW(path.c_str(), nullptr)) return true;
    DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS) return false;
    fail("mkdir", path, code);
}

void create_private_directories(const fs::path& path) {
    refuse_nul("mkdir", path);
    // Worked on one copy of the text, level by level: a name of thousands of levels
    // must not cost a path object, or a recursion, per level.
    std::wstring text = path.native();
    const std::size_t root = path.root_path().native().size();
    auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    while (text.size() > root && separator(text.back())) text.pop_back();
    if (text.empty()) fail("mkdir", path, ERROR_PATH_NOT_FOUND);
    // Runs `call` on the folder that ends at `end`: the character there is NUL meanwhile.
    auto at = [&](std::size_t end, auto call) {
        // When end is text.size() this is the string's own terminator, which may be overwritten
        // only with NUL, as happens here.
        wchar_t saved = text[end];
        text[end] = L'\0';
        DWORD code = call(text.c_str());
        text[end] = saved;
        return code;
    };
    // ERROR_SUCCESS a folder, ERROR_FILE_NOT_FOUND missing, ERROR_PATH_NOT_FOUND a file.
    auto examine = [](const wchar_t* name) -> DWORD {
        DWORD attributes = GetFileAttributesW(name);
        // Any failed query counts as not found, access problems included; the later
        // CreateDirectoryW then reports the actual error.
        if (attributes == INVALID_FILE_ATTRIBUTES) return ERROR_FILE_NOT_FOUND;
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ERROR_SUCCESS : ERROR_PATH_NOT_FOUND;
    };

    // Up to the first folder that exists; a file there ends it.
    std::vector<std::size_t> missing;  // where the folders to make end, deepest first
    // For C:\a\b\\c the root is 3 long and end takes the values 9, 6 and 4, the doubled separator
    // being skipped in one step. If none exist, they are created in the order 4, 6, 9, parents
    // first.
    for (std::size_t end = text.size(); end > root;) {
        DWORD state = at(end, examine);
        if (state == ERROR_SUCCESS) break;
        if (state == ERROR_PATH_NOT_FOUND) fail("mkdir", fs::path(text.substr(0, end)), state);
        missing.push_back(end);
        while (end > root && !separator(text[end - 1])) --end;
        while (end > root && separator(text[end - 1])) --end;
    }
    for (auto end = missing.rbegin(); end != missing.rend(); ++end) {
        DWORD code = at(*end, [&](const wchar_t* name) -> DWORD {
            if (CreateDirectoryW(name, nullptr)) return ERROR_SUCCESS;
            DWORD error = GetLastError();
            // Another process may have made it in the meantime.
            return error == ERROR_ALREADY_EXISTS && examine(name) == ERROR_SUCCESS ? ERROR_SUCCESS : error;
        });
        if (code != ERROR_SUCCESS) fail("mkdir", fs::path(text.substr(0, *end)), code);
    }
}

void rename_no_replace(const fs::path& from, const fs::path& to) {
    // Without flags the call neither replaces an existing target nor falls back to copying onto
    // another volume.
    if (MoveFileExW(from.c_str(), to.c_str(), 0)) return;
    DWORD code = GetLastError();
    throw SystemFailure("rename " + path_to_utf8(from) + " " + path_to_utf8(to) + ": " +
                             system_message(int(code)));
}

NewFile::NewFile(const fs::path& path, unsigned) : path_(path) {
    refuse_nul("open", path);
    // CREATE_NEW makes the existence test and the creation one step. Share mode 0 keeps others
    // from opening the file until it is closed.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) fail("open", path, GetLastError());
    handle_ = h;
}

NewFile::~NewFile() {
    if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

void NewFile::write(const unsigned char* data, std::size_t size) {
    while (size > 0) {
        // WriteFile takes a 32-bit count, so larger data goes in pieces of at most 1 GiB: 2.5 GiB
        // takes three calls when each writes in full.
        DWORD chunk = size > (1u << 30) ? DWORD(1u << 30) : DWORD(size);
        DWORD written = 0;
        if (!WriteFile(static_cast<HANDLE>(handle_), data, chunk, &written, nullptr)) fail("write", path_, GetLastError());
        data += written;
        size -= written;
    }
}

void NewFile::close() {
    HANDLE h = static_cast<HANDLE>(handle_);
    // Cleared before closing, so that the destructor doesn't close the handle again when fail()
    // throws. Call close() once, and write nothing after it.
    handle_ = nullptr;
    if (!CloseHandle(h)) fail("close", path_, GetLastError());
}

fs::path absolute_path(std::string_view argument) {
    // GetFullPathNameW fails on an empty name, so "." stands for the working directory.
    std::wstring in = argument.empty() ? std::wstring(L".") : wide(argument);
    std::wstring out;
    DWORD error = 0;
    if (!full_path(in, out, error)) throw SystemFailure(system_message(int(error)));
    // Clean: one separator between elements and none at the end, except after a root.
    fs::path path = fs::path(out).lexically_normal();
    std::wstring text = path.wstring();
    while (text.size() > 1 && (text.back() == L'\\' || text.back() == L'/') &&
           path.root_path().wstring().size() < text.size()) {
        text.pop_back();
        path = fs::path(text);
    }
    return fs::path(text);
}

bool is_device_element(std::string_view element) {
    std::wstring out;
    DWORD error = 0;
    if (!full_path(wide(element), out, error)) return false;
    return out.rfind(L"\\\\.\\", 0) == 0;
}

bool set_environment(const std::string& name, const std::string& value) {
    // An empty value sets the variable to empty text; only a null pointer would delete it.
    return SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str()) != 0;
}

ChildEnd run_and_wait(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& dir) {
    std::vector<std::string> words{path_to_utf8(program)};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::wstring command = wide(quote_command_line(words));

    // The handles must be inheritable to be allowed in the handle list below.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle null_in, null_out;
    null_in.h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                            nullptr);
    null_out.h = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                             nullptr);
    if (null_in.h == INVALID_HANDLE_VALUE || null_out.h == INVALID_HANDLE_VALUE)
        throw SystemFailure("open NUL: " + system_message(int(GetLastError())));

    // Only the null device goes to the child, not every inheritable handle of ours.
    SIZE_T size = 0;
    // This call is expected to fail; it only reports how many bytes the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> list_memory(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size))
        throw SystemFailure("start " + words[0] + ": " + system_message(int(GetLastError())));
    // The list keeps a pointer to this array rather than a copy, so the array must live until the
    // list is deleted.
    HANDLE handles[] = {null_in.h, null_out.h};
    UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof(handles), nullptr, nullptr);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_in.h;
    startup.StartupInfo.hStdOutput = null_out.h;
    startup.StartupInfo.hStdError = null_out.h;
    startup.lpAttributeList = list;
    PROCESS_INFORMATION info{};
    // The program is given separately, so no search along PATH takes place and the first word only
    // serves as the child's argv[0]. The command line must be writable, as CreateProcessW may
    // modify it.
    BOOL ok = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                             EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT, nullptr, dir.c_str(),
                             &startup.StartupInfo, &info);
    // Read before the list is deleted, since a later call could overwrite the error code.
    DWORD code = GetLastError();
    DeleteProcThreadAttributeList(list);
    if (!ok) throw SystemFailure("start " + words[0] + ": " + system_message(int(code)));
    CloseHandle(info.hThread);
    Handle process;
    process.h = info.hProcess;
    WaitForSingleObject(process.h, INFINITE);
    DWORD status = 0;
    if (!GetExitCodeProcess(process.h, &status))
        throw SystemFailure("wait " + words[0] + ": " + system_message(int(GetLastError())));
    // Windows has no ending signal, so that field stays 0; a crash shows up in the status as its
    // exception code.
    return ChildEnd{std::uint32_t(status), 0};
}

}  // namespace ridara::platform
#endif
