// The user's settings file: FA(3) on or off, JST and GV per seller NIP, and the
// lines it refuses, each named by its number.
#include "core/failure.h"
#include "invoice/settings.h"

#include "support/checks.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace ridara {
namespace {

using testing::contains;
using testing::message_of;

TEST(Settings, MarkersChangeForTheNamedSellerOnly) {
    // One text mixes what the parser must accept: a leading UTF-8 byte order mark, CRLF and LF
    // endings, a blank line, both comment signs, an indented lower-case key, and section headers
    // with and without the NIP word and hyphens.
    const Settings s = parse_settings("\xEF\xBB\xBF# Zelvo Ridara\r\n"
                                      "\r\n"
                                      "[NIP 677-201-34-54]\r\n"
                                      "  jst = 1\r\n"
                                      "; GV stays 2\r\n"
                                      "[5260250995]\n"
                                      "GV=1\n",
                                      "ustawienia.ini");
    // The text doesn't set FA3, so this is its default.
    EXPECT_TRUE(s.fa3);
    // The pair is JST, then GV. Only jst = 1 counts for this seller; the GV line is a comment, so
    // GV keeps its default 2.
    EXPECT_EQ(s.markers("6772013454"), (SellerMarkers{1, 2}));
    // Lookup takes the hyphenated spelling too, and both must reach the same entry.
    EXPECT_EQ(s.markers("677-201-34-54"), (SellerMarkers{1, 2}));
    EXPECT_EQ(s.markers("5260250995"), (SellerMarkers{2, 1}));
    // A NIP without a section gets the defaults instead of an error.
    EXPECT_EQ(s.markers("8731045524"), (SellerMarkers{2, 2}));

    // Key and value are accepted in either case, and the last line needs no newline.
    EXPECT_FALSE(parse_settings("FA3 = nie\n", "x").fa3);
    EXPECT_TRUE(parse_settings("fa3 = TAK", "x").fa3);
    EXPECT_EQ(parse_settings("", "x").markers("6772013454"), (SellerMarkers{2, 2}));
}

TEST(Settings, LinesItDoesNotUnderstandAreRefusedByNumber) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Line numbers start at 1 and count comments and section headers, so the text with "#
    // komentarz" fails on "wiersz 2". An unknown name is reported in lower case: JTS becomes
    // „jts”.
    const Case cases[] = {
        {"FA3 = tak\nJST = 1\n", "wiersz 2: JST należy do sprzedawcy: wpisz je pod [NIP …]"},
        {"[NIP 6772013454]\nFA3 = nie\n", "wiersz 2: FA3 obowiązuje dla wszystkich sprzedawców"},
        {"FA3 = 0\n", "wiersz 1: FA3 przyjmuje „tak” albo „nie”"},
        {"[NIP 6772013454]\nJST = tak\n", "wiersz 2: JST i GV przyjmują 1 (tak) albo 2 (nie)"},
        {"[NIP 677201345]\n", "wiersz 1: oczekiwano [NIP sprzedawcy], dziesięć cyfr"},
        {"[NIP 6772013454\n", "wiersz 1: brak „]”"},
        {"# komentarz\nJST 1\n", "wiersz 2: oczekiwano „nazwa = wartość” albo „[NIP …]”"},
        {"[NIP 6772013454]\nJTS = 1\n", "wiersz 2: nieznane ustawienie „jts”"},
    };
    for (const auto& c : cases) {
        // The path is only text for the message here; the settings come from c.text.
        const std::string message =
            message_of<Failure>([&] { parse_settings(c.text, "C:\\Users\\u\\ustawienia.ini"); });
        EXPECT_TRUE(message.starts_with("Błąd w pliku ustawień C:\\Users\\u\\ustawienia.ini, ")) << c.text << ": " << message;
        EXPECT_TRUE(contains(message, c.message)) << message;
    }
}

TEST(Settings, AMissingFileIsTheDefaultsAndAFolderIsRefused) {
    testing::TempDir tmp;
    const Settings none = load_settings(tmp / "ustawienia.ini");
    EXPECT_TRUE(none.fa3);
    EXPECT_TRUE(none.sellers.empty());

    testing::write_file(tmp / "ustawienia.ini", "[NIP 6772013454]\nGV = 1\n");
    // The same path gave the defaults a moment ago, so this also shows that an earlier result
    // isn't kept.
    EXPECT_EQ(load_settings(tmp / "ustawienia.ini").markers("6772013454"), (SellerMarkers{2, 1}));

    // Something exists at this path but can't be read as a file, which must not pass for a missing
    // file and its defaults.
    std::filesystem::create_directory(tmp / "folder.ini");
    const std::string message = message_of<Failure>([&] { load_settings(tmp / "folder.ini"); });
    EXPECT_TRUE(message.starts_with("Nie można odczytać pliku ustawień ")) << message;
}

TEST(Settings, TheFileLivesInTheUsersSettingsFolder) {
    auto path = settings_path();
    ASSERT_TRUE(path);
    EXPECT_EQ(path->filename(), "ustawienia.ini");
    EXPECT_EQ(path->parent_path().filename(), "Ridara");
    EXPECT_EQ(path->parent_path().parent_path().filename(), "Zelvo");
#ifndef _WIN32
    // $XDG_CONFIG_HOME when absolute, else $HOME/.config; neither: no settings file.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // Copied before the first setenv, which may invalidate what getenv returned; after this, xdg
    // and home only tell whether each variable was set.
    const std::string saved_xdg = xdg ? xdg : "", saved_home = home ? home : "";
    setenv("HOME", "/home/u", 1);
    setenv("XDG_CONFIG_HOME", "/etc/u", 1);
    EXPECT_EQ(settings_path(), std::filesystem::path("/etc/u/Zelvo/Ridara/ustawienia.ini"));
    setenv("XDG_CONFIG_HOME", "relative", 1);
    EXPECT_EQ(settings_path(), std::filesystem::path("/home/u/.config/Zelvo/Ridara/ustawienia.ini"));
    // XDG_CONFIG_HOME is still "relative" and so ignored; without HOME no base folder is left.
    unsetenv("HOME");
    EXPECT_EQ(settings_path(), std::nullopt);
    if (xdg) setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
    // No else here: HOME was already unset above.
    if (home) setenv("HOME", saved_home.c_str(), 1);
#endif
}

}  // namespace
}  // namespace ridara
