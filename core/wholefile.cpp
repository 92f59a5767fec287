/*
 * Wraps the platform layer's file reading and writing so that both of its exception types leave as
 * one Failure that names the path. Reading passes on the reason text a FileFailure carries, while
 * writing derives the reason from the error code through why(), as both do for a filesystem_error.
 */
#include "core/wholefile.h"

#include "core/failure.h"
#include "core/reason.h"
#include "platform/files.h"
#include "platform/utf8.h"

namespace ridara {
namespace {

// As a portable condition, so that a Windows code reads as the same POSIX text.
std::string why(const std::error_code& code) {
    return platform::in_use(code) ? std::string(kInUse) : code.default_error_condition().message();
}

// Being [[noreturn]], it lets read_whole_file end in its handlers without a return value there.
[[noreturn]] void fail(std::string_view lead, const std::filesystem::path& path, const std::string& reason) {
    throw Failure(std::string(lead) + platform::path_to_utf8(path) + ": " + reason);
}

}  // namespace

std::string read_whole_file(const std::filesystem::path& path, std::uintmax_t limit) {
    try {
        return platform::read_regular_file(path, limit);
    } catch (const platform::FileFailure& e) {
        // The text is taken from the exception because a rejected file type or size has its own
        // reason.
        fail(kCannotRead, path, std::string(e.reason()));
    } catch (const std::filesystem::filesystem_error& e) {
        fail(kCannotRead, path, why(e.code()));
    }
}

void write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
    try {
        std::error_code ignored;
        platform::remove(path, ignored);  // a folder stays, and the creation then fails
        platform::write_new_file(path, bytes);
    } catch (const platform::FileFailure& e) {
        fail(kCannotWrite, path, why(e.code()));
    } catch (const std::filesystem::filesystem_error& e) {
        fail(kCannotWrite, path, why(e.code()));
    }
}

}  // namespace ridara
