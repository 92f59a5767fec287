/*
 * Keeps name and value pairs in a map that is filled from the file once, at construction. Each
 * change goes into the map first and then rewrites the whole file through a temporary one, so
 * lookups see the new value even when the write fails.
 */
#include "shell/settings.h"

#include <sstream>
#include <system_error>

#include "core/failure.h"
#include "core/reason.h"
#include "core/wholefile.h"
#include "platform/desktop.h"
#include "platform/launch.h"
#include "shell/filelist.h"

namespace fs = std::filesystem;

namespace ridara::shell {

namespace {

// The window's few remembered values; a larger file is no settings file of ours.
constexpr std::uintmax_t kMaxSettingsBytes = 1 << 20;

}  // namespace

Settings::Settings(fs::path file) : file_(std::move(file)) {
    if (file_.empty()) return;
    std::string text;
    try {
        text = read_whole_file(file_, kMaxSettingsBytes);
    } catch (const Failure&) {
        return;  // none yet, or unreadable: the defaults
    }
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Accepts a file saved with CRLF line ends; otherwise the carriage return would become
        // part of the value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto eq = line.find('=');
        // Splits at the first "=", so "a=b=c" stores "b=c" under "a". Lines without a name are
        // dropped, and a repeated name takes its last value.
        if (eq != std::string::npos && eq > 0) values_[line.substr(0, eq)] = line.substr(eq + 1);
    }
}

std::string Settings::get(const std::string& name) const {
    auto it = values_.find(name);
    return it == values_.end() ? std::string() : it->second;
}

std::string Settings::set(const std::string& name, const std::string& value) {
    if (value.find_first_of("\r\n") != std::string::npos) return {};
    // An unchanged value costs no write. Setting "" for an unknown name also ends here, as get
    // returns "" for it.
    if (get(name) == value) return {};
    values_[name] = value;
    if (file_.empty()) return {};
    std::error_code ec;
    fs::create_directories(file_.parent_path(), ec);
    if (ec) return reason(ec);
    // The temporary file lies beside the target, so the rename stays within one folder and the old
    // file remains whole until it is replaced.
    fs::path part = file_;
    part += ".new";
    std::string text;
    for (const auto& [n, v] : values_) text += n + '=' + v + '\n';
    try {
        write_whole_file(part, text);
    } catch (const Failure&) {
        return "nie można zapisać pliku " + path_to_utf8(part);
    }
    fs::rename(part, file_, ec);
    if (ec) {
        // A separate error code keeps a failed clean-up from overwriting the rename error that is
        // returned.
        std::error_code ignored;
        fs::remove(part, ignored);
        return reason(ec);
    }
    return {};
}

fs::path settings_file() {
    try {
        return platform::user_settings_dir() / "Zelvo" / "Ridara" / "okno.txt";
    } catch (const std::exception&) {
        return {};  // no settings folder: the session alone remembers
    }
}

}  // namespace ridara::shell
