/*
 * Turns the text of the settings file into a Settings value, line by line. load_settings gets the
 * text and hands it to parse_settings, which cuts it at line feeds and feeds a Parser. The parser
 * remembers which seller's section is open, so the order of lines matters: fa3 must come before
 * the first section, jst and gv after one. The first line it cannot accept throws a Failure, so a
 * partly read Settings never gets out.
 */
#include "invoice/settings.h"

#include "core/failure.h"
#include "core/text.h"
#include "core/utf8path.h"
#include "platform/files.h"
#include "platform/launch.h"

#include <system_error>

namespace ridara {
namespace fs = std::filesystem;
namespace {

constexpr std::uintmax_t kMaxSettingsBytes = 64 * 1024;

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// Other characters stay in, so that is_nip rejects them: "677-201-34-54" becomes "6772013454", but
// "PL6772013454" keeps its letters and fails.
std::string digits_of_nip(std::string_view nip) {
    std::string out;
    for (char c : nip)
        if (c != '-' && c != ' ') out.push_back(c);
    return out;
}

bool is_nip(const std::string& digits) {
    if (digits.size() != 10) return false;
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    return true;
}

class Parser {
public:
    explicit Parser(const std::string& name) : name_(name) {}

    void line(std::string_view raw, int number) {
        number_ = number;
        std::string text = strip(raw);
        if (text.empty() || text[0] == '#' || text[0] == ';') return;
        if (text.front() == '[') return section(text);
        size_t eq = text.find('=');
        if (eq == std::string::npos) fail("oczekiwano „nazwa = wartość” albo „[NIP …]”");
        setting(ascii_lower(strip(text.substr(0, eq))), ascii_lower(strip(text.substr(eq + 1))));
    }

    Settings done() { return std::move(settings_); }

private:
    [[noreturn]] void fail(const std::string& why) const {
        throw Failure("Błąd w pliku ustawień " + name_ + ", wiersz " + std::to_string(number_) + ": " + why);
    }

    void section(const std::string& text) {
        if (text.back() != ']') fail("brak „]”");
        // Both brackets are certain by now, so the text has at least two characters and the length
        // cannot wrap below zero.
        std::string inside = strip(text.substr(1, text.size() - 2));
        if (ascii_lower(inside.substr(0, 3)) == "nip") inside = strip(inside.substr(3));
        std::string nip = digits_of_nip(inside);
        if (!is_nip(nip)) fail("oczekiwano [NIP sprzedawcy], dziesięć cyfr");
        // Creates the entry with its defaults, or reopens that of a repeated NIP, where later
        // values replace earlier ones. The pointer survives further sections because std::map does
        // not move its elements.
        seller_ = &settings_.sellers[nip];
    }

    void setting(const std::string& key, const std::string& value) {
        if (key == "fa3") {
            if (seller_) fail("FA3 obowiązuje dla wszystkich sprzedawców: wpisz je przed pierwszym [NIP …]");
            if (value != "tak" && value != "nie") fail("FA3 przyjmuje „tak” albo „nie”");
            settings_.fa3 = value == "tak";
        } else if (key == "jst" || key == "gv") {
            if (!seller_) fail(key == "jst" ? "JST należy do sprzedawcy: wpisz je pod [NIP …]"
                                            : "GV należy do sprzedawcy: wpisz je pod [NIP …]");
            if (value != "1" && value != "2") fail("JST i GV przyjmują 1 (tak) albo 2 (nie)");
            (key == "jst" ? seller_->jst : seller_->gv) = value == "1" ? 1 : 2;
        } else {
            fail("nieznane ustawienie „" + key + "”");
        }
    }

    // Only a reference: the caller's string must outlive the parser.
    const std::string& name_;
    int number_ = 0;
    Settings settings_;
    SellerMarkers* seller_ = nullptr;
};

}  // namespace

SellerMarkers Settings::markers(std::string_view seller_nip) const {
    auto it = sellers.find(digits_of_nip(seller_nip));
    // A seller without a section gets the defaults, 2 and 2.
    return it == sellers.end() ? SellerMarkers{} : it->second;
}

std::optional<fs::path> settings_path() {
    try {
        return platform::user_settings_dir() / "Zelvo" / "Ridara" / utf8_path(std::string(kSettingsFileName));
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

Settings parse_settings(std::string_view text, const std::string& name) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // Notepad's byte order mark
    Parser parser(name);
    int number = 0;
    while (!text.empty()) {
        size_t end = text.find('\n');
        // Blank and comment lines are counted too, so messages give the line's real place in the
        // file.
        parser.line(text.substr(0, end), ++number);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return parser.done();
}

Settings load_settings(const fs::path& path) {
    const std::string name = path_to_utf8(path);
    std::error_code ec;
    // The link itself is tested, not its target, so a dangling link goes on to the read instead of
    // passing for a missing file.
    if (!fs::exists(fs::symlink_status(path, ec))) return Settings{};
    std::string text;
    try {
        text = platform::read_regular_file(path, kMaxSettingsBytes);
    } catch (const std::exception& e) {
        throw Failure("Nie można odczytać pliku ustawień " + name + ": " + e.what());
    }
    // Kept outside the try: parse failures already name the file and line.
    return parse_settings(text, name);
}

}  // namespace ridara
