#include "platform/files.h"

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

std::error_code last_error(DWORD e = GetLastError()) { return std::error_code(int(e), std::system_category()); }

bool disk_full(DWORD e) { return e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL; }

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
    throw fs::filesystem_error("cannot create folder", path, last_error(e));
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

void write_new_file(const fs::path& path, std::string_view bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        if (disk_full(e)) throw NoSpace("cannot create file", path, last_error(e));
        throw fs::filesystem_error("cannot create file", path, last_error(e));
    }
    DWORD error = 0;
    while (!bytes.empty() && error == 0) {
        DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : DWORD(bytes.size());
        DWORD written = 0;
        if (!WriteFile(h, bytes.data(), chunk, &written, nullptr)) error = GetLastError();
        bytes.remove_prefix(written);
    }
    if (error == 0 && !FlushFileBuffers(h)) error = GetLastError();
    if (!CloseHandle(h) && error == 0) error = GetLastError();
    if (error == 0) return;
    DeleteFileW(path.c_str());
    if (disk_full(error)) throw NoSpace("cannot write file", path, last_error(error));
    throw fs::filesystem_error("cannot write file", path, last_error(error));
}

bool is_link(const fs::path& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::string read_regular_file(const fs::path& path, std::uintmax_t limit) {
    Handle file;
    file.h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file.h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        // A folder cannot be opened this way at all.
        if (e == ERROR_ACCESS_DENIED && fs::is_directory(path))
            throw NotRegularFile("not a regular file", path, std::make_error_code(std::errc::is_a_directory));
        throw fs::filesystem_error("cannot open", path, last_error(e));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file.h) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        throw NotRegularFile("not a regular file", path, std::make_error_code(std::errc::invalid_argument));
    std::uintmax_t size = (std::uintmax_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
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
    if (handle_) CloseHandle(HANDLE(handle_));
    handle_ = nullptr;
}

bool lock_abandoned(const fs::path& path) {
    Handle file;
    file.h = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return file.h != INVALID_HANDLE_VALUE;
}

#else

namespace {

std::error_code errno_code(int e = errno) { return std::error_code(e, std::generic_category()); }

bool disk_full(int e) { return e == ENOSPC || e == EDQUOT; }

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace


bool create_private_directory(const fs::path& path) {
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    if (errno == EEXIST) return false;
    throw fs::filesystem_error("cannot create folder", path, errno_code());
}

void publish_file(const fs::path& from, const fs::path& to) {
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
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            break;
        }
        bytes.remove_prefix(size_t(n));
    }
    // Room on some file systems is only claimed when the data reach the disk.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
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
    if (::stat(path.c_str(), &st) != 0) throw fs::filesystem_error("cannot open", path, errno_code());
    if (!S_ISREG(st.st_mode)) throw NotRegularFile("not a regular file", path, errno_code(EINVAL));
    Fd file;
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
    int fd = ::open(side.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw fs::filesystem_error("cannot create lock", side, errno_code());
    int error = 0;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) error = errno;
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
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool lock_abandoned(const fs::path& path) {
    Fd file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (file.fd < 0) return false;
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::flock(file.fd, LOCK_EX | LOCK_NB) == 0;
}

#endif

}  // namespace ridara::platform
