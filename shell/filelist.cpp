/*
 * Builds the window's file list and the texts shown for it. A folder is expanded one level, then
 * each candidate must be a regular file, carry an accepted extension and have a key not seen
 * before. The key is the case-folded native form of the path, while the list itself keeps the path
 * as it was given. The same native form feeds the list-box text, so spelling differences in
 * separators change neither what counts as a duplicate nor what is displayed.
 */
#include "shell/filelist.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "core/text.h"

namespace fs = std::filesystem;

namespace ridara::shell {

namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
bool is_separator(char c) { return c == '\\' || c == '/'; }
#else
constexpr char kSeparator = '/';
bool is_separator(char c) { return c == '/'; }
#endif

// Looks for the native separator alone, so the argument must already have passed through
// native_form; on Windows a forward slash would not be seen as a cut.
std::string file_name(const std::string& native) {
    size_t cut = native.find_last_of(kSeparator);
    return cut == std::string::npos ? native : native.substr(cut + 1);
}

std::string folder(const std::string& native) {
    size_t cut = native.find_last_of(kSeparator);
    if (cut == std::string::npos) return "";
    if (cut == 0) return native.substr(0, 1);  // a file directly in the root
#ifdef _WIN32
    // "C:\a.pdf" cuts at index 2 and keeps "C:\", because "C:" without the backslash means the
    // current folder of that drive.
    if (cut == 2 && native[1] == ':') return native.substr(0, 3);
#endif
    return native.substr(0, cut);
}

struct Candidate {
    std::string key;  // lower-cased name
    std::string name;
};

// A folder's entries one level deep, files and folders alike, in the order of their
// lower-cased names by code point (UTF-8 byte order is code-point order).
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<Candidate> found;
    // An unreadable folder throws here and ends the whole add; files accepted from earlier
    // arguments stay in the list.
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::string name = path_to_utf8(entry.path().filename());
        found.push_back({lower(name), name});
    }
    std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
        // Names that differ only in case fall back to their exact bytes, so the order does not
        // depend on how the system lists the folder.
        return a.key != b.key ? a.key < b.key : a.name < b.name;
    });
    std::vector<std::string> out;
    for (const auto& c : found) out.push_back(path_to_utf8(dir / utf8_path(c.name)));
    return out;
}

}  // namespace

std::string native_form(const std::string& path) {
    std::string out;
    size_t i = 0;
    bool unc = false;
#ifdef _WIN32
    if (path.size() >= 2 && path[1] == ':') {
        out = path.substr(0, 2);
        i = 2;
    } else if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
        // \\server\share: the leading pair names a network share; it is no
        // repeated separator, and one backslash alone would mean the drive's root.
        out = "\\\\";
        i = 2;
        unc = true;
    }
#endif
    // Tells "C:\a" from "C:a": only the first gets a separator after the drive. A network share
    // already has its leading pair.
    bool rooted = !unc && i < path.size() && is_separator(path[i]);
    if (rooted) out += kSeparator;
    std::string element;
    // Appends the collected element unless it is empty or ".", which is how repeated separators
    // vanish: "/a//./b.pdf" becomes "/a/b.pdf". An element ".." is kept, since nothing is resolved
    // against the disk.
    auto flush = [&] {
        if (!element.empty() && element != ".") {
            if (!out.empty() && out.back() != kSeparator && !(out.size() == 2 && out[1] == ':' && !rooted))
                out += kSeparator;
            out += element;
        }
        element.clear();
    };
    for (; i < path.size(); ++i) {
        if (is_separator(path[i]))
            flush();
        else
            element += path[i];
    }
    // The last element has no separator behind it, so the loop leaves it unflushed.
    flush();
    return out;
}

std::string extension(const std::string& name) {
    size_t dot = name.rfind('.');
    // "a.b.pdf" gives ".pdf", while ".pdf" and "a." both give "".
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
    return name.substr(dot);
}

std::string list_entry(const std::string& path) {
    std::string native = native_form(path);
    return file_name(native) + "     \u00B7     " + folder(native);
}

void FileList::add(const std::vector<std::string>& files, const std::function<void(const std::string&)>& accepted) {
    for (const auto& given : files) {
        std::error_code ec;
        std::vector<std::string> candidates;
        // With the error code, a missing or unreadable path does not throw; it counts as a plain
        // candidate and accept refuses it.
        if (fs::is_directory(utf8_path(given), ec))
            candidates = entries(utf8_path(given));
        else
            candidates.push_back(given);
        for (const auto& candidate : candidates)
            if (accept(candidate)) accepted(candidate);
    }
}

// The key is inserted after the other tests, so a refused candidate leaves no key behind and can
// be added later once it qualifies.
bool FileList::accept(const std::string& candidate) {
    std::error_code ec;
    if (!fs::is_regular_file(utf8_path(candidate), ec)) return false;
    std::string native = native_form(candidate);
    std::string ext = lower(extension(file_name(native)));
    if (ext != ".pdf" && ext != ".epp") return false;
    // "A.PDF" and "a.pdf" in one folder share a key on every platform; the first one added stays.
    if (!keys_.insert(casefold(native)).second) return false;
    paths_.push_back(candidate);
    return true;
}

// Both containers must be emptied together: a key left over would block its file from being added
// again.
void FileList::clear() {
    paths_.clear();
    keys_.clear();
}

namespace {

// The Polish plural of "plik" for a count: 1 plik, 2-4 pliki (not 12-14), else plików.
const char* files_word(std::size_t n) {
    if (n == 1) return "plik";
    // 22 has last digit 2 and gives "pliki"; 112 also ends in 2, but its last two digits are 12,
    // so it gives "plików".
    std::size_t last = n % 10, last_two = n % 100;
    if (last >= 2 && last <= 4 && (last_two < 12 || last_two > 14)) return "pliki";
    return "plików";
}

}  // namespace

std::string count_text(const std::vector<std::string>& paths) {
    if (paths.empty()) return "";
    std::size_t epp = 0;
    for (const auto& p : paths) {
        std::string ext = extension(path_to_utf8(utf8_path(p).filename()));
        for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (ext == ".epp") ++epp;
    }
    // PDF is the remainder after the EPP files, which relies on the list holding these two kinds
    // only.
    return std::to_string(paths.size()) + " " + files_word(paths.size()) + ": " + std::to_string(epp) + " EPP, " +
           std::to_string(paths.size() - epp) + " PDF";
}

}  // namespace ridara::shell
