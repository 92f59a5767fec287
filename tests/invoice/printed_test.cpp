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

std::vector<std::string> readings(const char32_t* cell) {
    int run = 0;
    std::vector<std::string> out;
    for (const auto& n : printed_numbers(cell, run)) out.push_back(n.value.str() + (n.percent ? "%" : ""));
    return out;
}

TEST(PrintedNumbers, EveryReadingOfTheGroups) {
    using V = std::vector<std::string>;
    EXPECT_EQ(readings(U"25,00"), (V{"25.00"}));
    EXPECT_EQ(readings(U"1 254,00"), (V{"1", "1254.00", "254.00"}));
    EXPECT_EQ(readings(U"1\u00A0254,00 1\u202F542,42"), (V{"1", "1254.00", "254.00", "1", "1542.42", "542.42"}));
    EXPECT_EQ(readings(U"2 250,00"), (V{"2", "2250.00", "250.00"}));  // two columns, or one number
    EXPECT_EQ(readings(U"120,5 kg"), (V{"120.5"}));
    EXPECT_EQ(readings(U"23%"), (V{"23%"}));
    EXPECT_EQ(readings(U"8 %"), (V{"8%"}));
    EXPECT_EQ(readings(U"2024 250,00"), (V{"2024", "250.00"}));  // a long group leads no thousands
    EXPECT_EQ(readings(U"12 34"), (V{"12", "34"}));              // two digits are no group
    EXPECT_EQ(readings(U"-5,00 H07RN-F"), (V{"-5.00", "7"}));
    // A long run of digits (a code, a reference) is no figure and no failure.
    EXPECT_EQ(readings(U"Nr 1234567890123456789012345678901234567890 5"), (V{"5"}));
}

TEST(PrintedNumbers, RunsAndGroupsTellFiguresApart) {
    int run = 3;
    auto numbers = printed_numbers(U"1 254,00 szt 7", run);
    EXPECT_EQ(run, 5);
    ASSERT_EQ(numbers.size(), 4u);
    EXPECT_EQ(numbers[1].value, Decimal::parse("1254"));
    EXPECT_EQ(numbers[1].run, 3);
    EXPECT_EQ(numbers[1].first, 0);
    EXPECT_EQ(numbers[1].last, 1);
    EXPECT_EQ(numbers[3].run, 4);
}

TEST(HasWord, WholeWordsInAnyCase) {
    EXPECT_TRUE(has_word(U"np.", U"np"));
    EXPECT_TRUE(has_word(U"0,00 NP", U"np"));
    EXPECT_FALSE(has_word(U"npx", U"np"));
    EXPECT_FALSE(has_word(U"", U"np"));
}

}  // namespace
}  // namespace ridara
