/*
 * Moves the results of one conversion out of its work folder. deliver() tests the target name,
 * fills the LOG folder and publishes the PDF last, so a LOG copy that fails leaves no PDF under
 * the final name. Each LOG copy goes through copy_whole(), which writes a temporary file beside
 * the target and renames it, so the final name never holds half a file. The writer is a parameter,
 * while renaming and publishing stay with the platform layer.
 */
#include "batch/deliver.h"

#include "core/failure.h"
#include "core/reason.h"
#include "core/utf8path.h"
#include "core/workfiles.h"
#include "platform/files.h"

#include <random>
#include <system_error>

namespace ridara {
namespace fs = std::filesystem;
namespace {

// Retries after a temporary name that is already taken; with the first try that makes 101 names.
constexpr int kAttempts = 100;

// ".<name>.<random>.tmp": hidden, and never one of the names the batch writes.
fs::path temporary_name(const fs::path& folder, const std::string& name) {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    // The upper bound is inclusive and sizeof counts the closing zero byte: 37 bytes, so the last
    // index is 35, the "9".
    std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
    std::string suffix;
    for (int i = 0; i < 8; ++i) suffix.push_back(kAlphabet[pick(rd)]);
    return folder / utf8_path("." + name + "." + suffix + ".tmp");
}

// Looks at the entry itself, so a link whose target is missing still counts as taken.
bool name_taken(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// The LOG folder, created when missing; a link there is refused, whatever it points to.
fs::path log_folder(const fs::path& dest) {
    fs::path log_dir = dest / "LOG";
    if (platform::is_link(log_dir)) throw Failure(std::string(kLogIsLink) + path_to_utf8(log_dir));
    std::error_code ec;
    fs::create_directory(log_dir, ec);
    if (ec) throw fs::filesystem_error("cannot create folder", log_dir, ec);
    // Checked again: a link planted between the test and the creation is refused as well.
    if (platform::is_link(log_dir)) throw Failure(std::string(kLogIsLink) + path_to_utf8(log_dir));
    if (!fs::is_directory(fs::symlink_status(log_dir, ec)))
        throw Failure("cannot use " + path_to_utf8(log_dir) + ": not a folder");
    return log_dir;
}

}  // namespace

void copy_whole(const fs::path& from, const fs::path& folder, const std::string& name, const FileWriter& write) {
    // Read before a temporary file is made, so a source that cannot be read leaves nothing behind
    // in the folder.
    const std::string bytes = read_whole_file(from);
    const fs::path target = folder / utf8_path(name);
    for (int attempt = 0;; ++attempt) {
        fs::path temporary = temporary_name(folder, name);
        try {
            write(temporary, bytes);
        } catch (const platform::NoSpace&) {
            throw Failure(std::string(kNoSpace) + path_to_utf8(target));
        } catch (const fs::filesystem_error& e) {
            // Another random suffix helps only against a taken name, which the writer must report
            // as file_exists; other errors go straight to the caller.
            if (e.code() == std::errc::file_exists && attempt < kAttempts) continue;
            throw;
        }
        std::error_code ec;
        platform::rename(temporary, target, ec);
        if (!ec) return;
        // A separate code, so that the removal does not overwrite the rename's error, which the
        // message below needs.
        std::error_code ignored;
        platform::remove(temporary, ignored);
        // Most often the old copy is open in another program (a re-run while it is viewed).
        throw Failure(std::string(kCannotWrite) + path_to_utf8(platform::ordinary_path(target)) + ": " +
                      reason(platform::failure_cause(target, ec)));
    }
}

void deliver(const fs::path& dest, const fs::path& work, const std::string& base_name, const FileWriter& write) {
    fs::path target = dest / utf8_path(base_name + ".pdf");
    // Tested before LOG is touched, so a refused invoice does not replace the LOG copies of the
    // earlier one with the same name.
    require(!name_taken(target), kExists);
    fs::path log_dir = log_folder(dest);
    const WorkFiles files(work);
    copy_whole(files.result_xml(), log_dir, base_name + ".xml", write);
    copy_whole(files.verapdf_xml(), log_dir, base_name + "_veraPDF.xml", write);
    std::error_code ec;
    // The file's presence is the only sign that convert() wrote one; test documents, for example,
    // have none.
    if (fs::exists(files.fa3_xml(), ec)) copy_whole(files.fa3_xml(), log_dir, base_name + "_FA3.xml", write);
    platform::publish_file(files.result_pdf(), target);
}

void deliver(const fs::path& dest, const fs::path& work, const std::string& base_name) {
    deliver(dest, work, base_name, platform::write_new_file);
}

}  // namespace ridara
