#include "launcher/unpack.h"

#include <random>
#include <stdexcept>
#include <system_error>

#include "launcher/localpath.h"
#include "launcher/zip.h"
#include "platform/failure.h"
#include "platform/launch.h"

namespace ridara::launcher {

namespace fs = std::filesystem;
using platform::path_to_utf8;
using platform::utf8_to_path;

namespace {

constexpr int kTemporaryAttempts = 10000;

std::string with_argument(const char* format, const std::string& argument) {
    std::string text = format;
    return text.replace(text.find("%s"), 2, argument);
}

// The temporary install directory, removed with everything in it on every way out.
class TemporaryInstall {
public:
    explicit TemporaryInstall(const fs::path& base) {
        std::random_device random;
        for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
            fs::path candidate = base / ("inst-" + std::to_string(std::uint32_t(random())));
            if (platform::create_private_directory(candidate, std::nothrow)) {
                path_ = candidate;
                return;
            }
        }
        throw Failure("mkdir " + path_to_utf8(base / "inst-*") + ": " + std::to_string(kTemporaryAttempts) +
                                 " names taken");
    }
    ~TemporaryInstall() {
        if (path_.empty()) return;
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TemporaryInstall(const TemporaryInstall&) = delete;
    TemporaryInstall& operator=(const TemporaryInstall&) = delete;
    const fs::path& path() const { return path_; }
    // After the rename the name is free again and may be another launcher's: keep off it.
    void release() { path_.clear(); }

private:
    fs::path path_;
};

// Owner-executable files keep the mode the archive records, without write
// permission for others; everything else is owner-only.
unsigned file_mode(const ZipEntry& entry) {
    unsigned recorded = entry.mode();
    return (recorded & 0100) ? ((recorded & 0755) | 0700) : 0600;
}

void unpack_entry(const ZipArchive& archive, const ZipEntry& entry, const fs::path& root) {
    fs::path destination = root;
    for (const auto& element : clean_elements(entry.name)) destination /= utf8_to_path(element);
    platform::create_private_directories(destination.parent_path());

    ZipArchive::Reader reader = archive.open(entry);
    platform::NewFile file(destination, file_mode(entry));
    reader.copy_to([&](const unsigned char* data, std::size_t size) { file.write(data, size); });
    file.close();
}

}  // namespace

const std::vector<std::string>& required_files() {
    // The programs, then everything the window opens before it shows: Tcl's and
    // Tk's start scripts, the icon and the logo (X11 shows the icon's PNG form).
#ifdef _WIN32
    static const std::vector<std::string> files{"ridara.exe",          "ridara-engine.dll", "tcl86.dll",
                                                "tk86.dll",            "tcl/tcl8.6/init.tcl", "tcl/tk8.6/tk.tcl",
                                                "cli-1.30.4.jar",      "Zelvo_Ridara.ico",  "logo.png",
                                                "java/java-runtime/bin/java.exe"};
#else
    static const std::vector<std::string> files{"ridara",           "tcl/tcl8.6/init.tcl", "tcl/tk8.6/tk.tcl",
                                                "cli-1.30.4.jar",   "Zelvo_Ridara.ico",    "Zelvo_Ridara.png",
                                                "logo.png",         "java/java-runtime/bin/java"};
#endif
    return files;
}

bool complete(const fs::path& dir) {
    for (const auto& name : required_files()) {
        std::error_code ec;
        auto size = fs::file_size(dir / utf8_to_path(name), ec);  // follows links
        if (ec || size == 0) return false;
    }
    return true;
}

fs::path unpack(const fs::path& base, std::span<const unsigned char> payload) {
    const fs::path install = base / version_name(payload);
    if (complete(install)) return install;

    TemporaryInstall temporary(base);
    ZipArchive archive(payload);
    for (const auto& entry : archive.entries()) {
        EntryType type = entry.type();
        if (type == EntryType::directory) continue;
        if (type != EntryType::regular || !is_local(entry.name)) throw Failure(with_argument(kBadName, entry.name));
        unpack_entry(archive, entry, temporary.path());
    }

    try {
        platform::rename_no_replace(temporary.path(), install);
        temporary.release();
    } catch (const std::runtime_error&) {
        // Another launcher may have installed the same version in the meantime.
        if (!complete(install)) throw;
    }
    if (!complete(install)) throw Failure(with_argument(kIncomplete, path_to_utf8(install)));
    return install;
}

}  // namespace ridara::launcher
