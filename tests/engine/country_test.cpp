#include "country.h"
#include "failure.h"

#include <gtest/gtest.h>

#include <string>

namespace ridara {
namespace {

constexpr const char* UNCLEAR = "Nie można jednoznacznie ustalić kraju dostawy z PDF";
constexpr const char* CONFLICT = "Sprzeczne kraje dostawy w PDF";
constexpr const char* NOT_EU = "Brak prawidłowego zagranicznego kraju UE dla WDT";
constexpr const char* FROM_PDF = "PDF";
constexpr const char* FROM_EPP = "przyjęto kraj nabywcy z EPP";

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
        try {
            delivery(c.text, c.buyer_country);
            FAIL() << "expected: " << c.source;
        } catch (const RequirementFailure& e) {
            EXPECT_STREQ(e.what(), c.source);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    CountryLabels, DeliveryTest,
    ::testing::Values(
        Case{"Faktura FS 1/2024 Kraj dostawy: Niemcy Razem", "PL", "DE", FROM_PDF},
        Case{"Lieferland - de", "", "DE", FROM_PDF},                      // two letters upper-cased
        Case{"Delivery country: Germany", "", "DE", FROM_PDF},
        Case{"KRAJ DOSTAWY – Österreich", "", "AT", FROM_PDF},            // caseless label, en dash, umlaut fold
        Case{"państwo dostawy:: ---  Włochy", "", "IT", FROM_PDF},         // a run of leading marks
        Case{"Kraj wysyłki do: 12 Francja", "", "FR", FROM_PDF},           // digits are no word
        Case{"Ship to country: NL", "", "NL", FROM_PDF},                  // not "ship to" plus "country"
        Case{"Kraj dostawy: Republika Federalna Niemiec", "", "", UNCLEAR},  // only the first word counts
        Case{"Kraj dostawy:", "DE", "", UNCLEAR},                          // empty tail
        Case{"Kraj dostawy: 1234567890123456789012345678901234567890123456789012 Niemcy", "", "", UNCLEAR},  // beyond 50
        Case{"Kraj dostawy: Polska", "DE", "", NOT_EU},
        Case{"Kraj dostawy: Poland", "DE", "", NOT_EU},
        Case{"Kraj dostawy: Szwajcaria", "DE", "", UNCLEAR},
        Case{"Kraj dostawy: Niemcy, Kraj dostawy: Austria", "", "", CONFLICT},
        Case{"Kraj dostawy: Niemcy Lieferland: Deutschland", "", "DE", FROM_PDF}));

INSTANTIATE_TEST_SUITE_P(
    AddressLabels, DeliveryTest,
    ::testing::Values(
        Case{"Adres dostawy: Musterstraße 1, 10115 Berlin, Niemcy NIP 123", "", "DE", FROM_PDF},
        Case{"Adres dostawy: Berlin, Niemcy DE", "", "DE", FROM_PDF},                  // one distinct code
        Case{"Adres dostawy: Firma IT Sp., Berlin, Niemcy", "", "", UNCLEAR},          // IT and Niemcy
        Case{"Adres dostawy: Berlin de", "", "", UNCLEAR},                             // lower-case code does not count
        Case{"Lieferadresse: Wien NIP AT12345 Niemcy", "", "", UNCLEAR},               // cut before the stop word
        Case{"Delivery address: Wien, Austria. Odbiorca: Niemcy", "", "AT", FROM_PDF},
        Case{"Ship to: Praha, CZ", "", "CZ", FROM_PDF},
        Case{"Adres dostawy Kraj dostawy: Niemcy", "", "", UNCLEAR},                   // empty address tail
        Case{"Miejsce dostawy: ul. Długa 1, 00-001 Warszawa, Polska", "", "", NOT_EU}));

INSTANTIATE_TEST_SUITE_P(
    BuyerCountry, DeliveryTest,
    ::testing::Values(
        Case{"Faktura bez etykiety dostawy", " de ", "DE", FROM_EPP},
        Case{"relationship to Niemcy", "AT", "AT", FROM_EPP},   // "ship to" needs a word boundary
        Case{"Faktura", "CH", "", NOT_EU},
        Case{"Faktura", "GB", "", NOT_EU},
        Case{"Faktura", "EL", "", NOT_EU},
        Case{"Faktura", "PL", "", NOT_EU},
        Case{"Faktura", "", "", NOT_EU}));

// The windows count characters (code points), not bytes: the padding is multi-byte.
TEST(DeliveryWindows, CountryWordIsTakenFromTheFirstFiftyCharacters) {
    auto text = [](size_t pad) {
        std::string t = "Kraj dostawy: ";
        for (size_t i = 0; i < pad; ++i) t += "\u00B7";  // two bytes, no letter
        return t + "Niemcy";
    };
    EXPECT_EQ(delivery(text(44), "").country, "DE");  // 44 + 6 = 50
    try {
        delivery(text(45), "");  // only "Niemc" in the window
        FAIL();
    } catch (const RequirementFailure& e) {
        EXPECT_STREQ(e.what(), UNCLEAR);
    }
}

TEST(DeliveryWindows, AddressBlockIsTheFirst165Characters) {
    auto text = [](size_t pad) {
        std::string t = "Adres dostawy: ";
        for (size_t i = 0; i < pad; ++i) t += "ż";
        return t + " Niemcy";
    };
    EXPECT_EQ(delivery(text(158), "").country, "DE");  // 158 + 1 + 6 = 165
    try {
        delivery(text(159), "");
        FAIL();
    } catch (const RequirementFailure& e) {
        EXPECT_STREQ(e.what(), UNCLEAR);
    }
}

}  // namespace
}  // namespace ridara
