/*
 * Asks the system for the running program's own path and converts a time to UTC, hiding the
 * platform differences; a failed path lookup throws SystemFailure.
 */
#include "platform/platform.h"
#include "platform/failure.h"

#include <stdexcept>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace ridara::platform {

std::filesystem::path executable_path() {
#ifdef _WIN32
    std::wstring buf(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
    // A result equal to the buffer size means the path was cut short, which is refused like an
    // outright failure.
    if (n == 0 || n >= buf.size()) {
        DWORD e = n == 0 ? GetLastError() : DWORD(ERROR_INSUFFICIENT_BUFFER);
        throw SystemFailure("cannot find the running executable: " + std::system_category().message(int(e)));
    }
    // Drops the unused zeros, which would otherwise stay in the path.
    buf.resize(n);
    // Wine names a program started from a network share "UNC\server\share\..." (its
    // NT name without the \??\ in front); Windows gives "\\server\share\...".
    if (buf.rfind(L"UNC\\", 0) == 0) buf = L"\\" + buf.substr(3);
    return std::filesystem::path(buf);
#else
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw SystemFailure("cannot find the running executable: " + ec.message());
    return p;
#endif
}

// Both variants fill the caller's own structure instead of gmtime's shared one; their argument
// orders are opposite.
std::tm utc_time(std::time_t t) {
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &t);
#else
    gmtime_r(&t, &utc);
#endif
    return utc;
}

}  // namespace ridara::platform
