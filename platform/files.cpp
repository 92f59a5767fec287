/*
 * Performs a program's file-system work once with Win32 calls and once with POSIX calls, of which
 * the preprocessor keeps one set. A result is built in a private folder with write_new_file and
 * then given its final name by publish_file, and neither step replaces an existing file. Creating,
 * reading, publishing and locking report failure by exception, while removing, renaming, listing
 * and making ordinary folders set an error_code the caller must check. On Windows, path text goes
 * through full_path and long_path before long names reach the system, and moves and removals go
 * through with_retries. The only state an object keeps between calls is the handle in FileLock;
 * the kept runtime copies of ansi_copy live on disk.
 */
#include "platform/files.h"

#include "platform/launch.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <string>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ridara::platform {
namespace fs = std::filesystem;

#ifdef _WIN32

namespace {

// The default argument is evaluated at each call, so last_error() reads the code current at that
// moment. Where another system call comes in between, the code must be saved first and passed in.
std::error_code last_error(DWORD e = GetLastError()) { return std::error_code(int(e), std::system_category()); }

bool disk_full(DWORD e) { return e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL; }

// A hold by another program lasts a moment; these pauses add up to about 0.6 s.
constexpr DWORD kRetryPauses[] = {10, 20, 40, 80, 150, 150, 150};

// Shared by with_retries, in_use and held_open, so that what is retried and what is reported as in
// use stay the same errors.
bool held(DWORD e) { return e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION; }

// Runs `attempt` (which returns 0 or a Windows error) again after each pause while
// the error is one that a short hold by another program gives: a sharing
// violation, or the access denial and the folder not yet empty that a file
// pending removal gives.
template <typename Attempt>
DWORD with_retries(Attempt attempt) {
    // The first attempt comes before any pause, so there are at most eight attempts. A lasting
    // access denial also costs the full wait, and the error returned is that of the last attempt.
    DWORD e = attempt();
    for (DWORD pause : kRetryPauses) {
        if (!(held(e) || e == ERROR_ACCESS_DENIED || e == ERROR_DIR_NOT_EMPTY)) break;
        Sleep(pause);
        e = attempt();
    }
    return e;
}

bool separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Characters of the root that no folder is made for: "C:\", "\\server\share\",
// "\\?\C:\", "\\?\UNC\server\share\"; 0 for a relative path.
std::size_t root_length(const std::wstring& text) {
    // Steps over `count` names, each with one separator after it. For "\\server\share\x" it starts
    // at 2, reaches 9 after the server and 15 after the share, the index of "x". If the text ends
    // early the result is its length, so the whole text is root.
    auto skip_elements = [&](std::size_t at, int count) {
        for (int i = 0; i < count && at < text.size(); ++i) {
            while (at < text.size() && !separator(text[at])) ++at;
            if (at < text.size()) ++at;
        }
        return at;
    };
    std::size_t at = 0;
    // The order of the tests matters: the UNC form also begins with "\\?\", and that in turn
    // begins with two separators, so a later test would take "?" for a server name.
    if (text.rfind(L"\\\\?\\UNC\\", 0) == 0) return skip_elements(8, 2);
    if (text.rfind(L"\\\\?\\", 0) == 0) at = 4;
    else if (text.size() >= 2 && separator(text[0]) && separator(text[1])) return skip_elements(2, 2);
    // Counts the drive letter, colon and separator: "C:\a" gives 3 and "\\?\C:\a" gives 7. The
    // minimum keeps a bare "C:" at its own length of 2.
    if (text.size() >= at + 2 && text[at + 1] == L':') return std::min(text.size(), at + 3);
    return at;
}

// Closes a file handle on every way out of a scope, exceptions included. INVALID_HANDLE_VALUE,
// which CreateFileW returns on failure, means there is nothing to close. It is used as an uncopied
// local, since two copies would close one handle twice.
struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

[[noreturn]] void fail(const char* what, const fs::path& path, DWORD code = GetLastError()) {
    throw fs::filesystem_error(what, path, std::error_code(int(code), std::system_category()));
}

// The current user's SID in its string form ("S-1-5-21-...").
std::wstring user_sid(const fs::path& path) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) fail("cannot read the user's identity", path);
    std::unique_ptr<void, decltype(&CloseHandle)> token_owner(token, &CloseHandle);
    DWORD size = 0;
    // Called without a buffer only to learn the size needed. If it fails for another reason, size
    // stays 0, a one-byte buffer is made, and the second call reports the error.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    auto buffer = std::make_unique<unsigned char[]>(size ? size : 1);
    if (!GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) fail("cannot read the user's identity", path);
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &text))
        fail("cannot read the user's identity", path);
    // The text was allocated by the system, so it is copied before LocalFree gives it back.
    std::wstring sid = text;
    LocalFree(text);
    return sid;
}

}  // namespace

bool create_private_directory(const fs::path& path) {
    // A protected access list with one entry, full access for the current user,
    // passed on to the files and folders inside: nothing comes from the parent, so
    // in a shared destination nobody else can open the invoice while it is made.
    const std::wstring sddl = L"D:P(A;OICI;FA;;;" + user_sid(path) + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        fail("cannot create folder", path);
    // The access list is part of the creation itself, so there is no moment at which the folder
    // exists with wider access.
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    BOOL created = CreateDirectoryW(path.c_str(), &attributes);
    // Saved before LocalFree, which may change the last error.
    DWORD e = GetLastError();
    LocalFree(descriptor);
    if (created) return true;
    // Any existing entry of that name gives false, whoever made it. A caller that wants to use it
    // must check it first, as ansi_copy does with owned_by_user.
    if (e == ERROR_ALREADY_EXISTS) return false;
    throw fs::filesystem_error("cannot create folder", path, last_error(e));
}

void publish_file(const fs::path& from, const fs::path& to) {
    // With no flags the move fails when `to` exists, and also when it would have to copy to
    // another volume.
    DWORD e = with_retries([&]() -> DWORD { return MoveFileExW(from.c_str(), to.c_str(), 0) ? 0 : GetLastError(); });
    if (e != 0) throw fs::filesystem_error("cannot move file", from, to, failure_cause(from, last_error(e)));
    // A moved file keeps the work folder's private access list; an empty list that
    // is not protected makes it take the destination's inherited entries instead.
    // Should that fail, the file stays private to the user: safe, so not an error.
    ACL empty;
    // The list is a bare header with no entries, which alone would grant nobody access. The
    // UNPROTECTED flag is what lets the parent's entries in.
    if (InitializeAcl(&empty, sizeof empty, ACL_REVISION))
        SetNamedSecurityInfoW(const_cast<wchar_t*>(to.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &empty, nullptr);
}

void write_new_file(const fs::path& path, std::string_view bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        if (disk_full(e)) throw NoSpace("cannot create file", path, last_error(e));
        throw fs::filesystem_error("cannot create file", path, last_error(e));
    }
    DWORD error = 0;
    while (!bytes.empty() && error == 0) {
        // WriteFile counts in 32 bits, so large data go in pieces of at most 1 GiB: 2.5 GiB is
        // written as 1, 1 and 0.5.
        DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : DWORD(bytes.size());
        DWORD written = 0;
        if (!WriteFile(h, bytes.data(), chunk, &written, nullptr)) error = GetLastError();
        // Advances by what was written, not by what was asked for, so a partial write continues
        // where it stopped.
        bytes.remove_prefix(written);
    }
    if (error == 0 && !FlushFileBuffers(h)) error = GetLastError();
    // CloseHandle stands first in the condition so that it runs after an error too; the first
    // error is the one kept.
    if (!CloseHandle(h) && error == 0) error = GetLastError();
    if (error == 0) return;
    // Must follow the close: the handle was opened without sharing, and while it is open the file
    // cannot be deleted.
    DeleteFileW(path.c_str());
    if (disk_full(error)) throw NoSpace("cannot write file", path, last_error(error));
    throw fs::filesystem_error("cannot write file", path, last_error(error));
}

bool is_link(const fs::path& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would
    // count as a link.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::string read_regular_file(const fs::path& path, std::uintmax_t limit) {
    Handle file;
    file.h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file.h == INVALID_HANDLE_VALUE) {
        // Saved before is_directory makes system calls of its own.
        DWORD e = GetLastError();
        // A folder cannot be opened this way at all.
        if (e == ERROR_ACCESS_DENIED && fs::is_directory(path))
            throw NotRegularFile("not a regular file", path, std::make_error_code(std::errc::is_a_directory));
        throw fs::filesystem_error("cannot open", path, last_error(e));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // The type is asked first, which turns away consoles and pipes. The attributes then come from
    // the open handle, so a later change of the name cannot matter.
    if (GetFileType(file.h) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        throw NotRegularFile("not a regular file", path, std::make_error_code(std::errc::invalid_argument));
    // Joins the two 32-bit halves: high 1 and low 5 give 4294967301.
    std::uintmax_t size = (std::uintmax_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // The limit itself is still allowed. The test comes before the buffer is made, so an oversized
    // file costs no memory.
    if (size > limit) throw FileTooLarge("file too large", path, std::make_error_code(std::errc::file_too_large));
    std::string bytes(size_t(size), '\0');
    size_t got = 0;
    while (got < bytes.size()) {
        DWORD n = 0;
        DWORD want = DWORD(std::min<size_t>(bytes.size() - got, 1u << 30));
        if (!ReadFile(file.h, bytes.data() + got, want, &n, nullptr))
            throw fs::filesystem_error("cannot read", path, last_error());
        if (n == 0) break;  // the file shrank meanwhile
        got += n;
    }
    // Cuts off the zero padding if fewer bytes came than expected. Bytes appended after the size
    // was taken are not read.
    bytes.resize(got);
    return bytes;
}

FileLock::FileLock(const fs::path& path) {
    // No sharing: while this handle is open, nobody else can open the file at all.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw fs::filesystem_error("cannot create lock", path, last_error());
    handle_ = h;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
    // Null means no lock here. The constructor throws before it could store INVALID_HANDLE_VALUE,
    // so a non-null value is an open handle; clearing it afterwards keeps the destructor from
    // closing it again after an explicit release.
    if (handle_) CloseHandle(HANDLE(handle_));
    handle_ = nullptr;
}

// Asks for the file without sharing, which fails while a FileLock has it open. A missing file or
// any other failure gives false. The probe closes on return, so the answer holds for that moment
// only and reserves nothing.
bool lock_abandoned(const fs::path& path) {
    Handle file;
    file.h = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return file.h != INVALID_HANDLE_VALUE;
}

fs::path full_path(const fs::path& path) {
    // The system call refuses an empty name, so an empty path stands for the working folder.
    std::wstring in = path.empty() ? std::wstring(L".") : path.native();
    std::wstring out(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetFullPathNameW(in.c_str(), DWORD(out.size()), out.data(), nullptr);
        if (n == 0) return path;  // a name the system cannot take: the open will say so
        // The return value has two meanings: the length without terminator when the text fitted,
        // the size needed with terminator when it did not. A 300-character result first gives 301
        // against 260, then 300 against 301. The loop also copes with a working folder that
        // changes between the calls.
        if (n < out.size()) {
            out.resize(n);
            break;
        }
        out.assign(n, L'\0');
    }
    // One trailing separator goes, unless it ends a root (C:\, \\server\share\).
    if (out.size() > root_length(out) && separator(out.back())) out.pop_back();
    return fs::path(out);
}

fs::path long_path(const fs::path& path) {
    const std::wstring& text = path.native();
    if (text.size() < kLongPath || text.rfind(L"\\\\?\\", 0) == 0 || text.rfind(L"\\\\.\\", 0) == 0) return path;
    // The system takes extended-length names literally, without resolving "." and ".." or turning
    // slashes round, so both must be done before the prefix goes on.
    std::wstring full = full_path(path).native();
    for (wchar_t& c : full)
        if (c == L'/') c = L'\\';
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return fs::path(L"\\\\?\\" + full);
    // Drops the two leading backslashes: "\\server\share\x" becomes "\\?\UNC\server\share\x".
    if (full.rfind(L"\\\\", 0) == 0) return fs::path(L"\\\\?\\UNC\\" + full.substr(2));
    return path;
}

// Made full first, because long_path measures the text it is given: a short relative name in a
// deep folder would otherwise stay under the limit.
fs::path resolved_path(const fs::path& path) { return long_path(full_path(path)); }

bool is_absolute_path(const fs::path& path) {
    const std::wstring& text = path.native();
    if (text.rfind(L"\\\\?\\", 0) == 0 || text.rfind(L"\\\\.\\", 0) == 0) return text.size() > 4;
    if (text.size() > 2 && separator(text[0]) && separator(text[1])) {
        // \\server\share: a server name, then a share name.
        const std::size_t cut = text.find_first_of(L"\\/", 2);
        // Needs a server name that is not empty and at least one character of a share. In
        // "\\srv\data" the cut is at 5 and "d" follows, so it passes; "\\srv\" ends at the cut and
        // does not.
        return cut != std::wstring::npos && cut > 2 && cut + 1 < text.size() && !separator(text[cut + 1]);
    }
    // "C:a" is not absolute: it depends on the current folder of that drive.
    return text.size() >= 3 && text[1] == L':' && separator(text[2]);
}

bool is_network_path(const fs::path& path) {
    const std::wstring& text = path.native();
    // Answered first, because "\\?\C:\x" also begins with two separators and would pass the test
    // below.
    if (text.rfind(L"\\\\?\\", 0) == 0 || text.rfind(L"\\\\.\\", 0) == 0) return text.rfind(L"\\\\?\\UNC\\", 0) == 0;
    return text.size() > 2 && separator(text[0]) && separator(text[1]);
}

fs::path ordinary_path(const fs::path& path) {
    const std::wstring& text = path.native();
    if (text.rfind(L"\\\\?\\UNC\\", 0) == 0) return fs::path(L"\\\\" + text.substr(8));
    // Only drive forms lose the prefix. Others, such as "\\?\Volume{...}", have no colon at index
    // 5 and stay as they are.
    if (text.rfind(L"\\\\?\\", 0) == 0 && text.size() >= 6 && text[5] == L':') return fs::path(text.substr(4));
    return path;
}

bool remove(const fs::path& path, std::error_code& ec) {
    ec.clear();
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD e = GetLastError();
        // Nothing there is not an error, as with std::filesystem::remove.
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return false;
        ec = last_error(e);
        return false;
    }
    // A link to a folder is a folder entry of its own: RemoveDirectory takes the
    // link away and leaves its target alone.
    const bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
    DWORD e = with_retries([&]() -> DWORD {
        BOOL done = folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
        return done ? 0 : GetLastError();
    });
    if (e == 0) return true;
    // The entry can vanish while the retries run, for instance when a pending removal completes.
    // That gives false without an error, so false does not mean that something is left.
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return false;
    ec = last_error(e);
    return false;
}

// Replaces an existing target file, unlike publish_file. Moves to another volume fail, since
// copying is not allowed for.
void rename(const fs::path& from, const fs::path& to, std::error_code& ec) {
    ec.clear();
    DWORD e = with_retries([&]() -> DWORD {
        return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : GetLastError();
    });
    if (e != 0) ec = last_error(e);
}

std::vector<fs::path> list_folder(const fs::path& path, std::error_code& ec) {
    ec.clear();
    std::vector<fs::path> entries;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileExW((path / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) {
        ec = last_error();
        return entries;
    }
    do {
        std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..") entries.push_back(path / found.cFileName);
    } while (FindNextFileW(h, &found));
    // The loop ends both at the last entry and on a failure, and only this code tells them apart;
    // it is read before FindClose can change it. After a failure the entries found so far are
    // still returned, so callers must look at `ec`.
    DWORD e = GetLastError();
    FindClose(h);
    if (e != ERROR_NO_MORE_FILES) ec = last_error(e);
    return entries;
}

// Links and junctions do not count as folders, which keeps link_tree and remove_tree_quietly from
// descending into their targets.
bool is_folder(const fs::path& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

void create_directories(const fs::path& path, std::error_code& ec) {
    ec.clear();
    const std::wstring& text = path.native();
    const std::size_t root = root_length(text);
    std::vector<std::wstring> missing;  // deepest first
    std::wstring folder = text;
    while (folder.size() > root && separator(folder.back())) folder.pop_back();
    // Climbs from the full path until something exists. For "C:\a\b\c" with only "C:\a" present it
    // collects "C:\a\b\c" and "C:\a\b", which are then created in reverse, parents first.
    while (folder.size() > root) {
        DWORD attributes = GetFileAttributesW(folder.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            // A file in the way ends the climb with an error, and the creating loop below then
            // does nothing.
            if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) ec = last_error(ERROR_DIRECTORY);
            break;
        }
        missing.push_back(folder);
        while (folder.size() > root && !separator(folder.back())) folder.pop_back();
        while (folder.size() > root && separator(folder.back())) folder.pop_back();
    }
    for (auto it = missing.rbegin(); !ec && it != missing.rend(); ++it) {
        if (CreateDirectoryW(it->c_str(), nullptr)) continue;
        DWORD e = GetLastError();
        // Another process may have made the same folder since the climb; that is fine as long as
        // the name is a folder.
        if (e != ERROR_ALREADY_EXISTS || !(GetFileAttributesW(it->c_str()) & FILE_ATTRIBUTE_DIRECTORY))
            ec = last_error(e);
    }
}

// The category is compared too, because numbers overlap: 32 is a sharing violation among system
// codes and a broken pipe among errno values.
bool in_use(const std::error_code& ec) { return ec.category() == std::system_category() && held(DWORD(ec.value())); }


bool ansi_holds(const fs::path& path) {
    const std::wstring& text = path.native();
    // Answered first because the conversion call treats a length of zero as an error.
    if (text.empty()) return true;
    BOOL defaulted = FALSE;
    // No "best fit" stand-in either: Ł would pass as L and name another folder.
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), int(text.size()), nullptr, 0, nullptr,
                                &defaulted);
    return n > 0 && !defaulted;
}

std::optional<fs::path> ansi_short_path(const fs::path& path) {
    DWORD n = GetShortPathNameW(path.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring shorter(n, L'\0');
    n = GetShortPathNameW(path.c_str(), shorter.data(), n);
    // The first call counts the terminator and the second does not, so a result as large as the
    // buffer means the path grew in between.
    if (n == 0 || n >= shorter.size()) return std::nullopt;
    shorter.resize(n);
    // Checked again because the system returns the long name for parts that have no short one.
    if (!ansi_holds(shorter)) return std::nullopt;
    return fs::path(shorter);
}

namespace {

// The folder's owner is the current user.
bool owned_by_user(const fs::path& folder, const fs::path& for_messages) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    PSID user = nullptr;
    // `owner` points into the descriptor, so the comparison must come before that is freed.
    // user_sid may throw; ansi_copy catches it.
    bool same = ConvertStringSidToSidW(user_sid(for_messages).c_str(), &user) && EqualSid(owner, user);
    if (user) LocalFree(user);
    LocalFree(descriptor);
    return same;
}

// `to` made like `from`: folders created, files hard-linked or else copied.
bool link_tree(const fs::path& from, const fs::path& to) {
    // An existing `to` is a failure, so a new tree never mixes with old content. On false a
    // partial tree may remain, which ansi_copy clears away.
    if (!CreateDirectoryW(to.c_str(), nullptr)) return false;
    std::error_code ec;
    for (const fs::path& entry : list_folder(from, ec)) {
        const fs::path target = to / entry.filename();
        bool done = is_folder(entry) ? link_tree(entry, target)
                                     : CreateHardLinkW(target.c_str(), entry.c_str(), nullptr) ||
                                           CopyFileW(entry.c_str(), target.c_str(), TRUE);
        if (!done) return false;
    }
    // A listing that broke off gives only part of the entries, so the tree counts as made only
    // without an error.
    return !ec;
}

// Empties a folder before removing it, since only empty folders can go. Links are removed
// themselves and not followed. Errors are dropped; leftovers make the next link_tree to that name
// fail.
void remove_tree_quietly(const fs::path& path) {
    std::error_code ec;
    if (is_folder(path))
        for (const fs::path& entry : list_folder(path, ec)) remove_tree_quietly(entry);
    // Qualified in full because the path argument also brings std::filesystem::remove into the
    // lookup, with the same parameters, and a plain call would be ambiguous.
    ridara::platform::remove(path, ec);
}

// Name of an empty file added to a copy after everything else; only a tree that contains it is
// handed out.
constexpr const wchar_t* kComplete = L".complete";

}  // namespace

std::optional<fs::path> ansi_copy(const fs::path& folder, const std::string& name) {
    DWORD n = GetEnvironmentVariableW(L"ProgramData", nullptr, 0);
    // The count includes the terminator, so 0 means no such variable and 1 an empty one.
    if (n <= 1) return std::nullopt;
    std::wstring base(n, L'\0');
    base.resize(GetEnvironmentVariableW(L"ProgramData", base.data(), n));
    fs::path mine;
    try {
        mine = fs::path(base) / L"Zelvo" / user_sid(folder);
    } catch (const fs::filesystem_error&) {
        return std::nullopt;
    }
    const fs::path target = mine / utf8_to_path(name);
    if (!ansi_holds(target)) return std::nullopt;
    // The result is not looked at: the folder usually exists already, and if it cannot be made,
    // creating the one below it fails and is handled there.
    CreateDirectoryW((fs::path(base) / L"Zelvo").c_str(), nullptr);
    // Private to the user; one that someone else made first is never used.
    try {
        if (!create_private_directory(mine) && !owned_by_user(mine, folder)) return std::nullopt;
    } catch (const fs::filesystem_error&) {
        return std::nullopt;  // no such place to be had
    }
    // A finished copy is returned without being compared with `folder`, so `name` has to change
    // whenever the contents do.
    if (GetFileAttributesW((target / kComplete).c_str()) != INVALID_FILE_ATTRIBUTES) return target;
    // Made under a name of its own and renamed when complete, so that two batches
    // starting at once never use half a tree.
    fs::path temporary = target;
    temporary += L"." + std::to_wstring(GetCurrentProcessId()) + L".new";
    // Clears what an earlier process with the same id may have left behind.
    remove_tree_quietly(temporary);
    bool made = link_tree(folder, temporary);
    if (made) {
        HANDLE mark = CreateFileW((temporary / kComplete).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        made = mark != INVALID_HANDLE_VALUE && CloseHandle(mark);
    }
    // Without a replace flag the rename fails if another process finished first. This one then
    // discards its own tree, and the last check finds and returns the other's.
    if (made && !MoveFileExW(temporary.c_str(), target.c_str(), 0)) made = false;
    if (!made) remove_tree_quietly(temporary);
    if (GetFileAttributesW((target / kComplete).c_str()) != INVALID_FILE_ATTRIBUTES) return target;
    return std::nullopt;
}

bool held_open(const fs::path& path, bool for_reading) {
    // Another program's handle without FILE_SHARE_READ refuses a reader; one without
    // FILE_SHARE_DELETE refuses an open that asks for removal.
    Handle probe;
    // Shares everything itself, so a sharing refusal can only come from another handle.
    // FILE_FLAG_BACKUP_SEMANTICS is needed to open folders.
    probe.h = CreateFileW(path.c_str(), for_reading ? GENERIC_READ : DELETE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return probe.h == INVALID_HANDLE_VALUE && held(GetLastError());
}

std::error_code failure_cause(const fs::path& path, const std::error_code& ec) {
    // An error that already says so needs no probe. Otherwise any error, not just an access
    // denial, gives way to the sharing violation when the probe finds the file held.
    if (in_use(ec) || !held_open(path, false)) return ec;
    return last_error(ERROR_SHARING_VIOLATION);
}

#else

namespace {

std::error_code errno_code(int e = errno) { return std::error_code(e, std::generic_category()); }

// A user's used-up quota counts as lack of room, like a full disk.
bool disk_full(int e) { return e == ENOSPC || e == EDQUOT; }

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace


bool create_private_directory(const fs::path& path) {
    // The mode is given at creation, so the folder is never open to others; the umask can only
    // take rights away.
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    if (errno == EEXIST) return false;
    throw fs::filesystem_error("cannot create folder", path, errno_code());
}

void publish_file(const fs::path& from, const fs::path& to) {
    // link fails on an existing name in one step, where rename would replace it. Both names must
    // be on the same file system.
    if (::link(from.c_str(), to.c_str()) != 0) throw fs::filesystem_error("cannot link file", from, to, errno_code());
}

void write_new_file(const fs::path& path, std::string_view bytes) {
    // O_EXCL fails on any existing name, a dangling link included.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        int e = errno;
        if (disk_full(e)) throw NoSpace("cannot create file", path, errno_code(e));
        throw fs::filesystem_error("cannot create file", path, errno_code(e));
    }
    int error = 0;
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        // A signal interrupted the call before anything was written, so it is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            break;
        }
        bytes.remove_prefix(size_t(n));
    }
    // Room on some file systems is only claimed when the data reach the disk.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    // close stands first so that it runs after an error too. Its own failure counts because some
    // file systems, NFS among them, report a failed write only here.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0) return;
    ::unlink(path.c_str());
    if (disk_full(error)) throw NoSpace("cannot write file", path, errno_code(error));
    throw fs::filesystem_error("cannot write file", path, errno_code(error));
}

bool is_link(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string read_regular_file(const fs::path& path, std::uintmax_t limit) {
    // Examined before opening, so that no device is ever opened, and again through
    // the handle, so that a name swapped in between is caught too.
    struct stat st {};
    // stat follows links, so a link to a regular file is accepted.
    if (::stat(path.c_str(), &st) != 0) throw fs::filesystem_error("cannot open", path, errno_code());
    if (!S_ISREG(st.st_mode)) throw NotRegularFile("not a regular file", path, errno_code(EINVAL));
    Fd file;
    // O_NONBLOCK lets the open return at once even if a FIFO has taken the name since the check.
    file.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file.fd < 0) throw fs::filesystem_error("cannot open", path, errno_code());
    if (::fstat(file.fd, &st) != 0) throw fs::filesystem_error("cannot examine", path, errno_code());
    if (!S_ISREG(st.st_mode)) throw NotRegularFile("not a regular file", path, errno_code(EINVAL));
    if (std::uintmax_t(st.st_size) > limit)
        throw FileTooLarge("file too large", path, errno_code(EFBIG));
    std::string bytes(size_t(st.st_size), '\0');
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(file.fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw fs::filesystem_error("cannot read", path, errno_code());
        if (n == 0) break;  // the file shrank meanwhile
        got += size_t(n);
    }
    bytes.resize(got);
    return bytes;
}

FileLock::FileLock(const fs::path& path) {
    // Locked under a side name first and then linked to its own name, so that the
    // name never stands for a lock that nobody holds.
    fs::path side = path;
    side += ".new";
    // A side file left by an earlier process makes this fail because of O_EXCL.
    int fd = ::open(side.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw fs::filesystem_error("cannot create lock", side, errno_code());
    int error = 0;
    // The lock belongs to the open file and not to its name, so the link made next is a second
    // name for a file already locked.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) error = errno;
    // Fails if the lock name exists, whether or not anyone still holds that lock.
    if (error == 0 && ::link(side.c_str(), path.c_str()) != 0) error = errno;
    ::unlink(side.c_str());
    if (error != 0) {
        ::close(fd);
        throw fs::filesystem_error("cannot create lock", path, errno_code(error));
    }
    fd_ = fd;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
    // Closing the descriptor lets the lock go. O_CLOEXEC at the open keeps a program started
    // meanwhile from inheriting it and holding on.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool lock_abandoned(const fs::path& path) {
    Fd file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (file.fd < 0) return false;
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // This open is separate from the holder's, so the attempt is refused even when the holder is
    // in the same process. A lock gained here ends when `file` closes on return.
    return ::flock(file.fd, LOCK_EX | LOCK_NB) == 0;
}

fs::path full_path(const fs::path& path) {
    std::error_code ec;
    fs::path full = fs::absolute(path, ec);
    if (ec) full = path;
    // Works on the text alone: "/a/link/../b" becomes "/a/b" wherever the link leads.
    // resolved_path follows links only after this step.
    full = full.lexically_normal();
    // "/a/b/" cleans to "/a/b/": the trailing separator goes, except the root's.
    if (full.has_relative_path() && full.filename().empty()) full = full.parent_path();
    return full;
}

fs::path long_path(const fs::path& path) { return path; }

fs::path ordinary_path(const fs::path& path) { return path; }

bool is_network_path(const fs::path&) { return false; }

bool is_absolute_path(const fs::path& path) { return path.is_absolute(); }

fs::path resolved_path(const fs::path& path) {
    fs::path full = full_path(path);
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(full, ec);
    return ec ? full : resolved;
}

bool remove(const fs::path& path, std::error_code& ec) { return fs::remove(path, ec); }

void rename(const fs::path& from, const fs::path& to, std::error_code& ec) { fs::rename(from, to, ec); }

std::vector<fs::path> list_folder(const fs::path& path, std::error_code& ec) {
    std::vector<fs::path> entries;
    fs::directory_iterator it(path, ec);
    // Both the constructor and increment report through `ec` instead of throwing; after a failure
    // the entries read so far are returned.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(it->path());
    return entries;
}

bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec));
}

void create_directories(const fs::path& path, std::error_code& ec) { fs::create_directories(path, ec); }

bool in_use(const std::error_code&) { return false; }

bool held_open(const fs::path&, bool) { return false; }

bool ansi_holds(const fs::path&) { return true; }

// Code pages play no part here, so the folder itself is the answer and nothing is copied.
std::optional<fs::path> ansi_copy(const fs::path& folder, const std::string&) { return folder; }

std::optional<fs::path> ansi_short_path(const fs::path& path) { return path; }

std::error_code failure_cause(const fs::path&, const std::error_code& ec) { return ec; }

#endif

}  // namespace ridara::platform
