/*
 * Decides from the text alone, without touching the file system, whether an entry name stays below
 * its folder. A name is split at both separators, each element is tested against the device names,
 * and names with dot elements are then cleaned to see whether a ".." is left in front. The
 * caller's device test is asked only about a reserved base followed by more text.
 */
#include "launcher/localpath.h"

#include <array>

#include "platform/launch.h"

namespace ridara::launcher {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::vector<std::string_view> split(std::string_view name) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Runs one step past the end to close the last part; empty parts are kept, so "a//b" gives
    // "a", "", "b".
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || is_separator(name[i])) {
            parts.push_back(name.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// Independent of the locale; UTF-8 bytes above 127 pass unchanged.
char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool equal_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

bool is_reserved_base(std::string_view base) {
    for (std::string_view name : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (equal_ascii_case(base, name)) return true;
    if (base.size() < 4) return false;
    std::string_view stem = base.substr(0, 3), number = base.substr(3);
    if (!equal_ascii_case(stem, "COM") && !equal_ascii_case(stem, "LPT")) return false;
    if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
    // The superscript digits one, two and three in UTF-8.
    for (std::string_view digit : {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"})
        if (number == digit) return true;
    return false;
}

}  // namespace

bool is_reserved_element(std::string_view element, const DeviceTest& is_device) {
    std::string_view base = element.substr(0, element.find_first_of(".:"));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    if (!is_reserved_base(base)) return false;
    // "nul" is refused outright, while "nul.txt" has the base "nul" and goes to the device test;
    // an empty test counts as no.
    if (base.size() == element.size()) return true;
    return is_device && is_device(element);
}

std::vector<std::string> clean_elements(std::string_view name) {
    std::vector<std::string> out;
    for (std::string_view part : split(name)) {
        if (part.empty() || part == ".") continue;
        // A ".." with nothing to take away stays, so "a/../../b" becomes "..", "b".
        if (part == ".." && !out.empty() && out.back() != "..") out.pop_back();
        else out.emplace_back(part);
    }
    return out;
}

bool is_local(std::string_view name, const DeviceTest& is_device) {
    if (name.empty() || is_separator(name[0])) return false;
    if (name.find(':') != std::string_view::npos) return false;
    bool dots = false;
    for (std::string_view part : split(name)) {
        if (is_reserved_element(part, is_device)) return false;
        if (part == "." || part == "..") dots = true;
    }
    if (dots) {
        auto cleaned = clean_elements(name);
        // Cleaning leaves unmatched ".." elements only at the front, so the first element settles
        // it.
        if (!cleaned.empty() && cleaned.front() == "..") return false;
    }
    return true;
}

bool is_local(std::string_view name) { return is_local(name, platform::is_device_element); }

}  // namespace ridara::launcher
