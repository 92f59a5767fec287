// Printed amounts and the numbers of a row, as printouts write them.
#include "invoice/printed.h"

#include "core/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ridara {
namespace {

TEST(AmountPrinted, StandsOnItsOwn) {
    struct Case {
        const char* text;
        bool found;
    };
    // 1230,00 followed by PLN or zł
    const Case cases[] = {
        {"Razem do zapłaty: 1 230,00 PLN", true},
        {"Razem do zapłaty 1230,00PLN", true},
        {"Razem do zapłaty: 1 230,00 zł", true},
        {"Razem 1 000,00 230,00 1 230,00 PLN", true},  // the digits before end another amount
        {"Razem: 11 230,00 PLN", false},               // the tail of 11 230,00
        {"Razem: 1 1 230,00 PLN", false},              // a group before it may belong to it
        {"Razem: 21.230,00 PLN", false},
        {"Razem: 1 230,00 EUR", false},
    };
    for (const auto& c : cases) EXPECT_EQ(amount_printed(c.text, "1230,00", {"PLN", "zł"}), c.found) << c.text;
    // 230,00 is no amount of its own in "1 230,00".
    EXPECT_FALSE(amount_printed("Razem do zapłaty: 1 230,00 PLN", "230,00", {"PLN"}));
    EXPECT_TRUE(amount_printed("Razem: 5,00 230,00 PLN", "230,00", {"PLN"}));
}

// The numbers of a cell as "value" or "value%", its other words as "[word]".
std::string tokens(const char32_t* cell) {
    std::string out;
    for (const auto& t : printed_tokens(cell)) {
        if (!out.empty()) out += ' ';
        const std::u32string_view word = std::u32string_view(cell).substr(t.begin, t.end - t.begin);
        out += t.number ? t.value.str() + (t.percent ? "%" : "") : "[" + encode_utf8(word) + "]";
    }
    return out;
}

TEST(PrintedTokens, WholeWordsOnly) {
    struct Case {
        const char32_t* cell;
        const char* tokens;
    };
    const Case cases[] = {
        {U"25,00", "25.00"},
        {U"1 586,70", "1586.70"},  // one number: its leading 1 is no quantity
        {U"1\u00A0254,00 1\u202F542,42 1\u2009000 2\u2007250,00", "1254.00 1542.42 1000 2250.00"},
        {U"12 345 678,9", "12345678.9"},
        {U"2024 250,00", "2024 250.00"},  // a long group leads no thousands
        {U"12 34", "12 34"},              // two digits are no group
        {U"120,5 kg", "120.5 [kg]"},
        {U"23% 8 % 23,00%", "23% 8% 23.00%"},
        {U"1 230,00zł 5,00PLN 7,10EUR 1.", "1230.00 5.00 7.10 1"},
        {U"-5,00 H07RN-F", "-5.00 [H07RN-F]"},
        // Digits inside codes and symbols make no number.
        {U"GTU_12 26.51.12.0 3x2,5 mm2 450/750 12a", "[GTU_12] [26.51.12.0] [3x2,5] [mm2] [450/750] [12a]"},
        {U"Nr 1234567890123456789012345678901234567890 5", "[Nr] [1234567890123456789012345678901234567890] 5"},
        {U"np. oo", "[np.] [oo]"},
    };
    for (const auto& c : cases) EXPECT_EQ(tokens(c.cell), c.tokens) << encode_utf8(c.cell);
}

// Other marks between thousands and a decimal point, where the text has one reading only.
TEST(PrintedTokens, PointsCommasAndApostrophes) {
    struct Case {
        const char32_t* cell;
        const char* tokens;
    };
    const Case cases[] = {
        {U"1.234,00 1'234,00 1\u2019234,00", "1234.00 1234.00 1234.00"},
        {U"1.234.567,89 12.345,6 -1.234,00zł", "1234567.89 12345.6 -1234.00"},
        {U"23.00% 8.5 % 23.00", "23.00% 8.5% 23.00"},
        {U"1234.50 1,234.50 1,234,567.89 1'234.50 1 234.50", "1234.50 1234.50 1234567.89 1234.50 1234.50"},
        {U"0.250 12.5 1234.567", "0.250 12.5 1234.567"},
        {U"1,234 0,5", "1.234 0.5"},  // a comma alone stays the decimal comma
        // Two readings, or none: no number.
        {U"1.234 -5.000 1.000%", "[1.234] [-5.000] [1.000%]"},
        {U"1.234.567 1'234 1,234,567", "[1.234.567] [1'234] [1,234,567]"},
        {U"1.234,567.89 1,234,56 1.23,00 1'234'56,00", "[1.234,567.89] [1,234,56] [1.23,00] [1'234'56,00]"},
        {U"03.02.2025 26.51.12", "[03.02.2025] [26.51.12]"},
    };
    for (const auto& c : cases) EXPECT_EQ(tokens(c.cell), c.tokens) << encode_utf8(c.cell);
}

TEST(PrintedTokens, DecimalsAndPlaces) {
    auto t = printed_tokens(U"szt 12,3456");
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[1].begin, 4u);
    EXPECT_EQ(t[1].end, 11u);
    EXPECT_EQ(t[1].decimals, 4);
}

TEST(ReverseChargeMark, EveryUsualFormInAnyCase) {
    for (const char32_t* w : {U"oo", U"OO", U"o.o.", U"O.O.", U"np", U"NP.", U"Np"}) EXPECT_TRUE(reverse_charge_mark(w));
    for (const char32_t* w : {U"zw", U"o.o", U"npx", U"0%", U""}) EXPECT_FALSE(reverse_charge_mark(w));
}

}  // namespace
}  // namespace ridara
