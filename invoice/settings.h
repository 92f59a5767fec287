#pragma once
// The user's settings file: whether FA(3) files are written at all, and the two
// buyer markers of FA(3) that no printout tells (JST, GV), per seller NIP.
//
//     FA3 = nie
//     [NIP 677-201-34-54]
//     JST = 1
//     GV = 2
//
// Lines starting with # or ; are comments; keys are case-insensitive.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ridara {

// FA(3) choice values: 1 yes, 2 no; without a setting both are 2.
struct SellerMarkers {
    int jst = 2;  // the invoice concerns a subordinate unit of a local government (JST)
    int gv = 2;   // the invoice concerns a member of a VAT group (GV)
    friend bool operator==(const SellerMarkers&, const SellerMarkers&) = default;
};

struct Settings {
    bool fa3 = true;                               // write LOG/<name>_FA3.xml
    std::map<std::string, SellerMarkers> sellers;  // NIP, digits only -> markers

    // The markers for a seller NIP as the export holds it (hyphens and spaces ignored).
    SellerMarkers markers(std::string_view seller_nip) const;
};

inline constexpr std::string_view kSettingsFileName = "ustawienia.ini";

// Zelvo/Ridara/ustawienia.ini in the user's settings folder; nothing when the
// system names no such folder.
std::optional<std::filesystem::path> settings_path();

// Reads the settings; a missing file gives the defaults. A file that cannot be
// read or holds a line it does not understand raises a Failure naming the file
// and the line.
Settings load_settings(const std::filesystem::path& path);
// The same over the file's text; `name` names it in messages.
Settings parse_settings(std::string_view text, const std::string& name);

}  // namespace ridara
