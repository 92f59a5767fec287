#include "platform/files.h"

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <string>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ridara::platform {
namespace fs = std::filesystem;

#ifdef _WIN32

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, DWORD code = GetLastError()) {
    throw fs::filesystem_error(what, path, std::error_code(int(code), std::system_category()));
}

// The current user's SID in its string form ("S-1-5-21-...").
std::wstring user_sid(const fs::path& path) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) fail("cannot read the user's identity", path);
    std::unique_ptr<void, decltype(&CloseHandle)> token_owner(token, &CloseHandle);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    auto buffer = std::make_unique<unsigned char[]>(size ? size : 1);
    if (!GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) fail("cannot read the user's identity", path);
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &text))
        fail("cannot read the user's identity", path);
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
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    BOOL created = CreateDirectoryW(path.c_str(), &attributes);
    DWORD e = GetLastError();
    LocalFree(descriptor);
    if (created) return true;
    if (e == ERROR_ALREADY_EXISTS) return false;
    throw fs::filesystem_error("cannot create folder", path, std::error_code(int(e), std::system_category()));
}

void publish_file(const fs::path& from, const fs::path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), 0))
        throw fs::filesystem_error("cannot move file", from, to,
                                   std::error_code(int(GetLastError()), std::system_category()));
    // A moved file keeps the work folder's private access list; an empty list that
    // is not protected makes it take the destination's inherited entries instead.
    // Should that fail, the file stays private to the user: safe, so not an error.
    ACL empty;
    if (InitializeAcl(&empty, sizeof empty, ACL_REVISION))
        SetNamedSecurityInfoW(const_cast<wchar_t*>(to.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &empty, nullptr);
}

std::string java_argument(const fs::path& path) {
    auto ascii = [](const std::wstring& text) {
        for (wchar_t c : text)
            if (c >= 0x80) return false;
        return true;
    };
    const std::wstring& wide = path.native();
    if (!ascii(wide)) {
        DWORD n = GetShortPathNameW(wide.c_str(), nullptr, 0);
        std::wstring brief(n, L'\0');
        if (n != 0) n = GetShortPathNameW(wide.c_str(), brief.data(), n);
        if (n != 0 && n < brief.size()) {
            brief.resize(n);
            if (ascii(brief)) return fs::path(brief).string();  // .string() is UTF-8
        }
    }
    return path.string();
}

#else

std::string java_argument(const fs::path& path) { return path.string(); }

bool create_private_directory(const fs::path& path) {
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    if (errno == EEXIST) return false;
    throw fs::filesystem_error("cannot create folder", path, std::error_code(errno, std::generic_category()));
}

void publish_file(const fs::path& from, const fs::path& to) {
    if (::link(from.c_str(), to.c_str()) != 0)
        throw fs::filesystem_error("cannot link file", from, to, std::error_code(errno, std::generic_category()));
}

#endif

}  // namespace ridara::platform
