/*
 * Reads a folder's owner and write permissions and throws unless both are acceptable. Each build
 * of require_own_folder first judges the owner of a link at the path, then follows the path and
 * judges the folder itself. The Windows build compares SIDs from current_user and security and
 * passes the access list to broad_write; the POSIX build needs only lstat and stat. Refusals and
 * failed system calls alike leave as SystemFailure, so a normal return means the checks passed.
 */
#include "platform/trust.h"
#include "platform/failure.h"

#include "platform/launch.h"

#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#else
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ridara::platform {
namespace {

[[noreturn]] void refuse(const std::filesystem::path& folder, const char* why) {
    throw SystemFailure("refusing folder " + path_to_utf8(folder) + ": " + why);
}

constexpr const char* kForeignLink = "it is a link that belongs to another user";
constexpr const char* kForeignFolder = "it belongs to another user";
constexpr const char* kWritable = "other users can write to it";

}  // namespace

#ifdef _WIN32

namespace {

struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

// GetSecurityInfo allocates the descriptor, and the owner and access list it returns are pointers
// into it, so this must outlive both.
struct LocalMemory {
    PSECURITY_DESCRIPTOR p = nullptr;
    ~LocalMemory() {
        if (p) LocalFree(p);
    }
};

std::string error_text(DWORD code) { return system_message(int(code)); }

// The user of this process's token, in `buffer`.
PSID current_user(std::string& buffer) {
    Handle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token.h))
        throw SystemFailure("OpenProcessToken: " + error_text(GetLastError()));
    DWORD size = 0;
    // Given no buffer, this first call is expected to fail and only sets the size; a real error
    // shows up in the second.
    GetTokenInformation(token.h, TokenUser, nullptr, 0, &size);
    buffer.resize(size);
    if (!GetTokenInformation(token.h, TokenUser, buffer.data(), size, &size))
        throw SystemFailure("GetTokenInformation: " + error_text(GetLastError()));
    // The SID lies inside the buffer, so the caller must keep the buffer alive and unchanged while
    // it uses the SID.
    return reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
}

// Owner and access list of the folder or, with `link`, of the reparse point itself.
void security(const std::filesystem::path& folder, bool link, LocalMemory& descriptor, PSID* owner, PACL* dacl) {
    Handle h;
    // A folder opens only with FILE_FLAG_BACKUP_SEMANTICS; without the reparse flag the open
    // follows a link to its target.
    h.h = CreateFileW(folder.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | (link ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
    if (h.h == INVALID_HANDLE_VALUE)
        throw SystemFailure("open " + path_to_utf8(folder) + ": " + error_text(GetLastError()));
    DWORD rc = GetSecurityInfo(h.h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, owner,
                               nullptr, dacl, nullptr, &descriptor.p);
    if (rc != ERROR_SUCCESS) throw SystemFailure("GetSecurityInfo " + path_to_utf8(folder) + ": " + error_text(rc));
}

bool is_broad_group(PSID sid) {
    for (const wchar_t* text : {L"S-1-1-0", L"S-1-5-11", L"S-1-5-32-545"}) {  // Everyone, Authenticated Users, Users
        PSID group = nullptr;
        if (!ConvertStringSidToSidW(text, &group)) continue;
        bool same = EqualSid(sid, group);
        LocalFree(group);
        if (same) return true;
    }
    return false;
}

bool broad_write(PACL dacl) {
    if (!dacl) return true;  // no access list at all: everyone may do everything
    // One of these bits is enough to count as write access: modify, 0x1301BF, shares DELETE
    // (0x10000) with the mask, while read and execute, 0x1200A9, shares none.
    constexpr ACCESS_MASK kChanges = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                     WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) continue;
        auto* header = static_cast<ACE_HEADER*>(ace);
        // Inherit-only entries affect children, not this folder. Deny entries are passed over, so
        // a broad allow counts even beside a deny.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        if ((allowed->Mask & kChanges) && is_broad_group(PSID(&allowed->SidStart))) return true;
    }
    return false;
}

}  // namespace

void require_own_folder(const std::filesystem::path& folder) {
    std::string buffer;
    PSID user = current_user(buffer);
    DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        throw SystemFailure("stat " + path_to_utf8(folder) + ": " + error_text(GetLastError()));
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        LocalMemory d;
        PSID owner = nullptr;
        PACL dacl = nullptr;
        security(folder, true, d, &owner, &dacl);
        if (!owner || !EqualSid(owner, user)) refuse(folder, kForeignLink);
    }
    LocalMemory d;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    security(folder, false, d, &owner, &dacl);
    // Folders made by an elevated process belong to the Administrators group.
    PSID admins = nullptr;
    bool admin_owned = false;
    // If the conversion fails, admin_owned stays false and only the user's own folder passes.
    if (ConvertStringSidToSidW(L"S-1-5-32-544", &admins)) {
        admin_owned = owner && EqualSid(owner, admins);
        LocalFree(admins);
    }
    if (!owner || (!EqualSid(owner, user) && !admin_owned)) refuse(folder, kForeignFolder);
    if (broad_write(dacl)) refuse(folder, kWritable);
}

#else

void require_own_folder(const std::filesystem::path& folder) {
    const uid_t user = ::geteuid();
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        throw SystemFailure("stat " + path_to_utf8(folder) + ": " + system_message(errno));
    // The link's mode is not tested, since symbolic links usually show 0777; its owner matters
    // because the owner can point it elsewhere.
    if (S_ISLNK(st.st_mode) && st.st_uid != user) refuse(folder, kForeignLink);
    if (::stat(folder.c_str(), &st) != 0)
        throw SystemFailure("stat " + path_to_utf8(folder) + ": " + system_message(errno));
    if (st.st_uid != user) refuse(folder, kForeignFolder);
    // Mode 0775 & 0022 leaves 0020 and is refused; 0755 leaves 0 and passes. The sticky bit makes
    // no difference, so 1777 is refused too.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) refuse(folder, kWritable);
}

#endif

}  // namespace ridara::platform
