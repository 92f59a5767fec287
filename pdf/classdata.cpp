#include "pdf/classdata.h"

#include "core/failure.h"
#include "core/utf8path.h"
#include "core/wholefile.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/launch.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <system_error>

namespace ridara::classdata {
namespace fs = std::filesystem;
namespace {

using namespace std::chrono_literals;

// A warm-up compiles the stylesheet or loads veraPDF once; this bounds one that hangs.
constexpr std::chrono::milliseconds kWarmUpLimit = 300s;

// The JVM takes its options in the system's code page on Windows: only names it
// cannot misread are passed.
bool ascii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c > 0 && c < 0x7f; });
}

void mix(std::uint64_t& hash, std::string_view text) {
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;  // FNV-1a
    }
    hash ^= 0xff;
    hash *= 0x100000001b3ull;
}

// What the JVM checks of a file: its path, size and time. Links count as the file
// they name, so that a folder of links to an application directory (as tests make
// them) shares its archive instead of making its own.
void mix_file(std::uint64_t& hash, const fs::path& file) {
    std::error_code ec;
    fs::path real = fs::canonical(file, ec);
    if (ec) real = fs::absolute(file, ec);
    mix(hash, path_to_utf8(real));
    mix(hash, std::to_string(fs::file_size(file, ec)));
    mix(hash, std::to_string(fs::last_write_time(file, ec).time_since_epoch().count()));
}

// The files of a class-path element; "dir/*" stands for the jars in dir.
std::vector<fs::path> expand(const fs::path& home, const std::string& element) {
    if (!element.ends_with("/*")) return {home / element};
    std::vector<fs::path> jars;
    std::error_code ec;
    for (fs::directory_iterator it(home / element.substr(0, element.size() - 2), ec), end; !ec && it != end;
         it.increment(ec))
        if (it->path().extension() == ".jar") jars.push_back(it->path());
    std::sort(jars.begin(), jars.end());
    return jars;
}

fs::path with_suffix(const fs::path& file, const char* suffix) {
    fs::path out = file;
    out += suffix;
    return out;
}

// Runs the warm-up with the archive written to `part` at its exit; true when it
// ended well and left one.
bool record(std::vector<std::string> warm_up, const fs::path& part, const fs::path& home,
            const std::vector<std::pair<std::string, std::string>>& environment) {
    const fs::path temp = with_suffix(part, ".tmp");
    std::error_code ec;
    fs::create_directories(temp, ec);
    warm_up.insert(warm_up.begin() + 1, {"-XX:ArchiveClassesAtExit=" + path_to_utf8(part), "-Xlog:disable",
                                         "-Xlog:all=error:stderr", "-Djava.io.tmpdir=" + path_to_utf8(temp)});
    platform::ChildOptions options;
    options.working_dir = home;
    options.environment = platform::utf8_file_names_environment();
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    bool made = false;
    try {
        made = platform::run_process(warm_up, kWarmUpLimit, options).exit_code == 0 && fs::file_size(part, ec) > 0;
    } catch (const std::exception&) {
    }
    fs::remove_all(temp, ec);
    return made;
}

// The archives this helper had before (of a runtime or jars since replaced).
void remove_others(const fs::path& archive) {
    const std::string name = archive.filename().string();
    const std::string prefix = name.substr(0, name.rfind('-') + 1);
    std::error_code ec;
    for (fs::directory_iterator it(archive.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string other = it->path().filename().string();
        if (other != name && other.starts_with(prefix) && other.ends_with(".jsa")) fs::remove(it->path(), ec);
    }
}

// An archive of the application's classes extends the runtime's own archive of its
// classes; a runtime without one (the Windows runtime we ship) takes none.
bool runtime_archive(const fs::path& java) {
    const fs::path runtime = java.parent_path().parent_path();
    std::error_code ec;
    return fs::is_regular_file(runtime / "lib" / "server" / "classes.jsa", ec) ||
           fs::is_regular_file(runtime / "bin" / "server" / "classes.jsa", ec);
}

}  // namespace

fs::path archive_for(std::string_view name, const fs::path& java, const fs::path& home,
                     const std::vector<std::string>& class_path) {
    if (!runtime_archive(java)) return {};
    fs::path folder;
    try {
        folder = platform::user_cache_dir() / "Zelvo" / "Ridara" / "cds";
    } catch (const std::exception&) {
        return {};
    }
    std::uint64_t hash = 0xcbf29ce484222325ull;
    mix_file(hash, java);
    mix_file(hash, java.parent_path().parent_path() / "lib" / "modules");
    for (const auto& element : class_path)
        for (const auto& file : expand(home, element)) mix_file(hash, file);
    char key[17];
    std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(hash));
    return folder / (std::string(name) + "-" + key + ".jsa");
}

std::vector<std::string> use(const fs::path& archive) {
    std::error_code ec;
    if (archive.empty() || !ascii(path_to_utf8(archive)) || !fs::is_regular_file(archive, ec)) return {};
    return {"-XX:SharedArchiveFile=" + path_to_utf8(archive), "-Xlog:disable", "-Xlog:all=error:stderr"};
}

void make(const fs::path& archive, const std::vector<std::string>& warm_up, const fs::path& home,
          const std::vector<std::pair<std::string, std::string>>& environment) {
    std::error_code ec;
    // A JVM that once refused to write one is not asked again.
    const fs::path refused = with_suffix(archive, ".refused");
    if (archive.empty() || warm_up.empty() || !ascii(path_to_utf8(archive)) || fs::exists(archive, ec) ||
        fs::exists(refused, ec))
        return;
    fs::create_directories(archive.parent_path(), ec);
    if (ec) return;
    // One maker at a time; a lock left by a maker that was killed is taken over.
    const fs::path lock = with_suffix(archive, ".lock");
    if (platform::lock_abandoned(lock)) fs::remove(lock, ec);
    std::unique_ptr<platform::FileLock> held;
    try {
        held = std::make_unique<platform::FileLock>(lock);
    } catch (const std::exception&) {
        return;
    }
    const fs::path part = with_suffix(archive, ".part");
    fs::remove(part, ec);
    if (record(warm_up, part, home, environment)) {
        fs::rename(part, archive, ec);
        if (!ec) remove_others(archive);
    } else {
        try {
            write_whole_file(refused, "");
        } catch (const Failure&) {
            // without the mark the next batch tries again
        }
    }
    fs::remove(part, ec);
    held.reset();
    fs::remove(lock, ec);
}

}  // namespace ridara::classdata
