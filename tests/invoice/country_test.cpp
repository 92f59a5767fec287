#include "core/failure.h"
#include "invoice/country.h"
#include "support/checks.h"

#include <gtest/gtest.h>

#include <string>

namespace ridara {
namespace {

using testing::message_of;

constexpr const char* kUnclear = "Nie można jednoznacznie ustalić kraju dostawy z PDF";
constexpr const char* kConflict = "Sprzeczne kraje dostawy w PDF";
constexpr const char* kNotEu = "Brak prawidłowego zagranicznego kraju UE dla WDT";
constexpr const char* kFromPdf = "PDF";
constexpr const char* kFromEpp = "przyjęto kraj nabywcy z EPP";

struct Case {
    const char* text;
    const char* buyer_country;
    const char* country;  // expected code, or empty when a failure is expected
    const char* source;   // expected source, or the expected failure message
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << '"' << c.text << "\" / \"" << c.buyer_country << '"'; }

class DeliveryTest : public ::testing::TestWithParam<Case> {};

TEST_P(DeliveryTest, FindsTheOneCountryOrRefuses) {
    const Case& c = GetParam();
    if (*c.country) {
        Delivery d = delivery(c.text, c.buyer_country);
        EXPECT_EQ(d.country, c.country);
        EXPECT_EQ(d.note, std::string(" · WDT ") + c.country + " (" + c.source + ")");
    } else {
        EXPECT_EQ(message_of<RequirementFailure>([&] { delivery(c.text, c.buyer_country); }), c.source);
    }
}

INSTANTIATE_TEST_SUITE_P(
    CountryLabels, DeliveryTest,
    ::testing::Values(
        Case{"Faktura FS 1/2024 Kraj dostawy: Niemcy Razem", "PL", "DE", kFromPdf},
        Case{"Lieferland - de", "", "DE", kFromPdf},                      // two letters upper-cased
        Case{"Delivery country: Germany", "", "DE", kFromPdf},
        Case{"KRAJ DOSTAWY – Österreich", "", "AT", kFromPdf},            // caseless label, en dash, umlaut fold
        Case{"państwo dostawy:: ---  Włochy", "", "IT", kFromPdf},         // a run of leading marks
        Case{"Kraj wysyłki do: 12 Francja", "", "FR", kFromPdf},           // digits are no word
        Case{"Ship to country: NL", "", "NL", kFromPdf},                  // not "ship to" plus "country"
        Case{"Kraj dostawy: Republika Federalna Niemiec", "", "", kUnclear},  // only the first word counts
        Case{"Kraj dostawy:", "DE", "", kUnclear},                          // empty tail
        Case{"Kraj dostawy: 1234567890123456789012345678901234567890123456789012 Niemcy", "", "", kUnclear},  // beyond 50
        Case{"Kraj dostawy: Polska", "DE", "", kNotEu},
        Case{"Kraj dostawy: Poland", "DE", "", kNotEu},
        Case{"Kraj dostawy: Szwajcaria", "DE", "", kUnclear},
        Case{"Kraj dostawy: Niemcy, Kraj dostawy: Austria", "", "", kConflict},
        Case{"Kraj dostawy: Niemcy Lieferland: Deutschland", "", "DE", kFromPdf}));

INSTANTIATE_TEST_SUITE_P(
    AddressLabels, DeliveryTest,
    ::testing::Values(
        Case{"Adres dostawy: Musterstraße 1, 10115 Berlin, Niemcy NIP 123", "", "DE", kFromPdf},
        Case{"Adres dostawy: Berlin, Niemcy DE", "", "DE", kFromPdf},                  // one distinct code
        Case{"Adres dostawy: Firma IT Sp., Berlin, Niemcy", "", "", kUnclear},          // IT and Niemcy
        Case{"Adres dostawy: Berlin de", "", "", kUnclear},                             // lower-case code does not count
        Case{"Lieferadresse: Wien NIP AT12345 Niemcy", "", "", kUnclear},               // cut before the stop word
        Case{"Delivery address: Wien, Austria. Odbiorca: Niemcy", "", "AT", kFromPdf},
        Case{"Ship to: Praha, CZ", "", "CZ", kFromPdf},
        Case{"Adres dostawy Kraj dostawy: Niemcy", "", "", kUnclear},                   // empty address tail
        Case{"Miejsce dostawy: ul. Długa 1, 00-001 Warszawa, Polska", "", "", kNotEu}));

INSTANTIATE_TEST_SUITE_P(
    BuyerCountry, DeliveryTest,
    ::testing::Values(
        Case{"Faktura bez etykiety dostawy", " de ", "DE", kFromEpp},
        Case{"relationship to Niemcy", "AT", "AT", kFromEpp},   // "ship to" needs a word boundary
        Case{"Faktura", "CH", "", kNotEu},
        Case{"Faktura", "GB", "", kNotEu},
        Case{"Faktura", "EL", "", kNotEu},
        Case{"Faktura", "PL", "", kNotEu},
        Case{"Faktura", "", "", kNotEu}));

// The windows count characters (code points), not bytes: the padding is multi-byte.
TEST(DeliveryWindows, CountryWordIsTakenFromTheFirstFiftyCharacters) {
    auto text = [](size_t pad) {
        std::string t = "Kraj dostawy: ";
        for (size_t i = 0; i < pad; ++i) t += "\u00B7";  // two bytes, no letter
        return t + "Niemcy";
    };
    EXPECT_EQ(delivery(text(44), "").country, "DE");  // 44 + 6 = 50
    EXPECT_EQ(message_of<RequirementFailure>([&] { delivery(text(45), ""); }), kUnclear);  // only "Niemc" in the window
}

TEST(DeliveryWindows, AddressBlockIsTheFirst165Characters) {
    auto text = [](size_t pad) {
        std::string t = "Adres dostawy: ";
        for (size_t i = 0; i < pad; ++i) t += "ż";
        return t + " Niemcy";
    };
    EXPECT_EQ(delivery(text(158), "").country, "DE");  // 158 + 1 + 6 = 165
    EXPECT_EQ(message_of<RequirementFailure>([&] { delivery(text(159), ""); }), kUnclear);
}

}  // namespace
}  // namespace ridara
