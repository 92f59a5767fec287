/*
 * Turns troubles of the machine, such as a full disk, lack of memory or a path that is too long,
 * into Polish messages. environment_text() goes by exception type first, then by error code and
 * last by the message text. The kNoSpaceLead opening marks a text as already worded, so it is not
 * replaced a second time. require_room() raises that same wording when a folder has less space
 * than asked for.
 */
#include "core/environment.h"

#include "core/failure.h"
#include "core/utf8path.h"

#include <new>
#include <system_error>

namespace ridara {
namespace fs = std::filesystem;
namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Mebibytes with one decimal, rounded down ("1,2 MiB").
std::string mib(std::uintmax_t bytes) {
    // Dividing by 1024 before multiplying by 10 keeps the product from overflowing. 1300000 bytes
    // give 1269, then 12690, then 12, printed as 1,2 MiB.
    const std::uintmax_t tenths = (bytes >> 10) * 10 >> 10;
    return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " MiB";
}

}  // namespace

std::string no_space_text(const std::string& where) { return std::string(kNoSpaceLead) + where; }

std::string out_of_memory_text(std::string_view tool, const fs::path& file) {
    return std::string(tool) + ": zabrakło pamięci przy sprawdzaniu pliku " + path_to_utf8(file);
}

std::string time_out_text(std::string_view tool, const fs::path& file, std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    std::string seconds = std::to_string(ms / 1000);
    // Tenths are cut off, not rounded: 2590 ms reads 2,5 and 3000 ms reads 3.
    if (ms % 1000) seconds += "," + std::to_string(ms % 1000 / 100);
    return std::string(tool) + " nie skończył sprawdzania pliku " + path_to_utf8(file) + " w ciągu " + seconds + " s";
}

bool says_no_space(std::string_view text) {
    // POSIX strerror (ENOSPC, EDQUOT), Windows (ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL)
    // and our own Polish lead.
    return contains(text, "No space left on device") || contains(text, "Disk quota exceeded") ||
           contains(text, "not enough space on the disk") || contains(text, "disk is full") ||
           text.starts_with(kNoSpaceLead);
}

bool says_out_of_memory(std::string_view text) {
    return contains(text, "OutOfMemoryError") || contains(text, "Java heap space") ||
           contains(text, "GC overhead limit exceeded");
}

// An empty result means that no wording from here applies to the exception.
std::optional<std::string> environment_text(const std::exception& e, const fs::path& dest) {
    if (dynamic_cast<const RequirementFailure*>(&e)) return std::nullopt;  // fixed texts stay
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "Zabrakło pamięci operacyjnej w katalogu wyniku " + path_to_utf8(dest);
    const auto* fe = dynamic_cast<const fs::filesystem_error*>(&e);
    const auto* ff = dynamic_cast<const platform::FileFailure*>(&e);
    if (fe || ff) {
        const fs::path& path = fe ? fe->path1() : ff->path1();
        // An error that carries no path is reported against dest.
        const fs::path& where = path.empty() ? dest : path;
        const std::error_code ec = fe ? fe->code() : ff->code();
        // An exceeded quota has a code of its own, so the message is tested as well.
        if (ec == std::errc::no_space_on_device || says_no_space(ec.message())) return no_space_text(path_to_utf8(where));
        if (ec == std::errc::filename_too_long) return std::string(kPathTooLongLead) + path_to_utf8(where);
        if (ec == std::errc::no_such_file_or_directory) return std::string(kVanishedLead) + path_to_utf8(where);
    }
    // File errors with other codes also get here and are judged by their text.
    const std::string_view text = e.what();
    if (text.starts_with(kNoSpaceLead)) return std::nullopt;  // already ours
    // MuPDF's boundary on a printout that was there when the batch began.
    static constexpr std::string_view kOpen = "cannot open PDF ", kMissing = ": no such file";
    // "cannot open PDF a.pdf: no such file" matches at both ends and leaves a.pdf as the path.
    if (text.starts_with(kOpen) && text.ends_with(kMissing))
        return std::string(kVanishedLead) + std::string(text.substr(kOpen.size(), text.size() - kOpen.size() - kMissing.size()));
    if (says_no_space(text)) return no_space_text(path_to_utf8(dest));
    if (contains(text, "File name too long") || contains(text, "filename or extension is too long"))
        return std::string(kPathTooLongLead) + path_to_utf8(dest);
    return std::nullopt;
}

void require_room(const fs::path& folder, std::uintmax_t bytes) {
    std::error_code ec;
    const fs::space_info space = fs::space(folder, ec);
    // A failed query is not taken for a full disk; the function then returns as if there were
    // room.
    if (ec || space.available >= bytes) return;
    throw Failure(no_space_text(path_to_utf8(folder) + " (potrzeba " + mib(bytes) + ", wolne " + mib(space.available) + ")"));
}

}  // namespace ridara
