// The shared helpers every stage leans on: exact decimals, money, norm and patterns.
#include "core/decimal.h"
#include "core/failure.h"
#include "core/money.h"
#include "core/pattern.h"
#include "core/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/checks.h"

namespace ridara {
namespace {

using ridara::testing::message_of;

using Rounding = Decimal::Rounding;

TEST(Money, RoundsHalfAwayFromZeroAndWritesTwoDecimals) {
    struct Case {
        const char* in;
        const char* out;
    };
    // The literal with the no-break space is split before the 7 because a hex escape takes every
    // hex digit that follows it, and "\xA07" would be one escape.
    const Case cases[] = {
        {"2.665", "2.67"},     {"-2.665", "-2.67"},     {"2.664999", "2.66"}, {"0.005", "0.01"},
        {"-0.005", "-0.01"},   {"-0.004", "0.00"},      {"1230", "1230.00"},  {"1230.0000", "1230.00"},
        {"0", "0.00"},         {"1234567.891", "1234567.89"},
        // accepted notations: surrounding whitespace, sign, bare point, exponent
        {"  12.5\t", "12.50"}, {"\xC2\xA0" "7\xE2\x80\x83", "7.00"}, {"+3", "3.00"}, {".5", "0.50"},
        {"5.", "5.00"},        {"1.2345e2", "123.45"},  {"1E3", "1000.00"},  {"-2665e-3", "-2.67"},
        {"2.5E+1", "25.00"},
    };
    for (const auto& c : cases) EXPECT_EQ(money(c.in), c.out) << "input '" << c.in << "'";
    // The overload for a parsed Decimal must round as the text overload does.
    EXPECT_EQ(money(Decimal::parse("2.665")), "2.67");
}

// The input notation is stricter than what a Polish printout shows: a decimal comma and grouping
// spaces are refused rather than reinterpreted, so "1,50" cannot turn into 150.
TEST(Money, RefusesTextThatIsNoDecimal) {
    for (const char* bad : {"1,50", "1 000.00", "", " ", "abc", "1.2.3", "--1", "+", ".", "1e", "e5", "0x10", "1.5 PLN",
                            "\xD9\xA1"}) {  // U+0661, an Arabic-Indic digit
        EXPECT_THROW(money(bad), Failure) << "input '" << bad << "'";
    }
    // The wording is checked too, so the reason for the refusal has to survive into the Failure's
    // message.
    const std::string message = message_of<Failure>([&] { money("1,50"); });
    EXPECT_NE(message.find("conversion syntax error"), std::string::npos) << message;
}

TEST(Decimal, ExactWithManySignificantDigits) {
    struct Case {
        const char *a, *b, *sum, *product;
    };
    const Case cases[] = {
        {"1234567890123456789012345678.9", "0.1", "1234567890123456789012345679.0", "123456789012345678901234567.89"},
        {"0.1", "0.2", "0.3", "0.02"},
        {"99999999999999999999.99999999", "0.00000001", "100000000000000000000.00000000", "999999999999.9999999999999999"},
        {"-4.2623", "870.67", "866.4077", "-3711.056741"},
        {"3", "0.333", "3.333", "0.999"},
    };
    for (const auto& c : cases) {
        Decimal a = Decimal::parse(c.a), b = Decimal::parse(c.b);
        EXPECT_EQ((a + b).str(), c.sum) << c.a << " + " << c.b;
        EXPECT_EQ((a * b).str(), c.product) << c.a << " * " << c.b;
        // Adding and then subtracting b must lose nothing; the comparison is numeric, so a result
        // such as 3.000 still equals 3.
        EXPECT_EQ((a + b) - b, a);
    }
}

// Equality ignores scale and the sign of zero, although str() shows trailing zeros. Code that
// needs the same text must compare str() instead.
TEST(Decimal, ComparesNumerically) {
    auto d = [](const char* t) { return Decimal::parse(t); };
    EXPECT_EQ(d("100.0"), d("100.00"));
    EXPECT_EQ(d("23.00"), Decimal(23));
    EXPECT_EQ(d("1e2"), d("100"));
    EXPECT_EQ(d("-0"), d("0.000"));
    EXPECT_LT(d("-4"), d("0"));
    EXPECT_LT(d("0.1"), d("0.10000000000000000000000000000000000001"));
    // Scales that cannot be aligned within 38 digits still compare exactly.
    EXPECT_GT(d("99999999999999999999999999999999999999"), d("9999999999999999999999999999999999999.9"));
    // Bringing both numbers to one scale would take far more than 38 digits, so the comparison
    // cannot rest on plain alignment.
    EXPECT_LT(d("1.0000000000000000000000000000000000001"), d("99999999999999999999999999999999999999"));
    // Here the signs alone settle the order, although the magnitudes are at opposite ends of the
    // range.
    EXPECT_LT(d("-99999999999999999999999999999999999999"), d("0.00000000000000000000000000000000000001"));
}

// Values that do not fit are refused, not rounded or wrapped, in parsing, in multiplication and in
// conversion to an integer.
TEST(Decimal, OverflowIsAnError) {
    auto d = [](const char* t) { return Decimal::parse(t); };
    const char* big = "99999999999999999999999999999999999999";  // 38 digits
    EXPECT_THROW(d("999999999999999999999999999999999999999"), Failure);  // 39 digits
    // One significant digit is not enough to pass: written out, 1e40 has 41 digits.
    EXPECT_THROW(d("1e40"), Failure);
    // The exact product has 39 digits, one more than fits, even though its last digit is a zero.
    EXPECT_THROW(d(big) * d("10"), Failure);
    EXPECT_THROW(d(big) * d(big), Failure);
    EXPECT_THROW(d("0.0000000000000000000001") * d("0.00000000000000001"), Failure);  // 39 decimal places
    // 1e30 has 31 digits and so is within the 38 that a Decimal takes; it is the integer returned
    // by truncated() that cannot hold it.
    EXPECT_THROW(Decimal::parse("1e30").truncated(), Failure);
}

// The modes part on ties: 10.125 goes to 10.13 away from zero, but to 10.12 in the even mode
// because 2 is even. With 10.135 the even mode goes up to 10.14 because 3 is odd. Rounding also
// pads, so 7 to two places is "7.00".
TEST(Decimal, RoundsInEachMode) {
    struct Case {
        const char* in;
        int places;
        const char *away, *even, *toward;
    };
    // In the 38-place rows the remainder is 9 * 10^37. Doubling it to test for a half would give
    // 1.8 * 10^38, beyond the roughly 1.7 * 10^38 that a signed 128-bit integer holds.
    const Case cases[] = {
        {"10.125", 2, "10.13", "10.12", "10.12"},
        {"10.135", 2, "10.14", "10.14", "10.13"},
        {"-10.125", 2, "-10.13", "-10.12", "-10.12"},
        {"100.0000", 2, "100.00", "100.00", "100.00"},
        {"7", 2, "7.00", "7.00", "7.00"},
        {"-4.9", 0, "-5", "-5", "-4"},
        {"2.5", 0, "3", "2", "2"},
        // the remainder of a 38-place value is close to the coefficient's limit
        {"0.90000000000000000000000000000000000000", 0, "1", "1", "0"},
        {"-0.90000000000000000000000000000000000000", 0, "-1", "-1", "0"},
    };
    for (const auto& c : cases) {
        Decimal v = Decimal::parse(c.in);
        EXPECT_EQ(v.rounded(c.places, Rounding::HalfAwayFromZero).str(), c.away) << c.in;
        EXPECT_EQ(v.rounded(c.places, Rounding::HalfEven).str(), c.even) << c.in;
        EXPECT_EQ(v.rounded(c.places, Rounding::TowardZero).str(), c.toward) << c.in;
    }
    EXPECT_EQ(Decimal::parse("-4.0000").truncated(), -4);
    // The fraction is dropped, not rounded, so 23.99 gives 23.
    EXPECT_EQ(Decimal::parse("23.99").truncated(), 23);
    // Parsing removes the outer spaces but keeps the written scale, trailing zeros included.
    EXPECT_EQ(Decimal::parse(" 1230.0000 ").str(), "1230.0000");
}

TEST(Norm, CollapsesExactlyTheListedWhitespace) {
    // Every listed whitespace character, each alone between two letters.
    const char32_t spaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1D,   0x1E,   0x1F,
                               0x20,   0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                               0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F,
                               0x205F, 0x3000};
    // The character stands both between the letters and at the end, so one input checks that an
    // inner one becomes a plain space and a trailing one disappears.
    for (char32_t c : spaces) {
        std::u32string in = U"a";
        in += c;
        in += U"b";
        in += c;
        EXPECT_EQ(norm(encode_utf8(in)), "a b") << "U+" << std::hex << unsigned(c);
        EXPECT_TRUE(is_space(c));
    }
    // Look-alikes that are no whitespace stay untouched.
    for (char32_t c : {char32_t(0x200B), char32_t(0x180E), char32_t(0xFEFF), char32_t(0x1B), char32_t(0x21),
                       char32_t(0x2060), char32_t(0x08)}) {
        // No trailing copy is needed here: the text must come back byte for byte, with the
        // look-alike still between the letters.
        std::u32string in = U"a";
        in += c;
        in += U"b";
        EXPECT_EQ(norm(encode_utf8(in)), encode_utf8(in)) << "U+" << std::hex << unsigned(c);
        EXPECT_FALSE(is_space(c));
    }
    struct Case {
        const char *in, *out;
    };
    // A run of mixed whitespace, such as space, no-break space, space, collapses to one space. The
    // literals with U+202F and U+3000 are split because the following "230" and the E of "EUR"
    // would be read as part of the hex escape.
    const Case cases[] = {
        {"", ""},
        {" \t\r\n ", ""},
        {"  Wiślany \xC2\xA0 Dom\n\nSp. z o.o.\t", "Wiślany Dom Sp. z o.o."},
        {"1\xE2\x80\xAF" "230,00\xE3\x80\x80" "EUR", "1 230,00 EUR"},
        {"x", "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(norm(c.in), c.out) << c.in;
    // The ends mix a control character, a space and U+2028, and all of them have to go.
    EXPECT_EQ(strip("\x1F a b \xE2\x80\xA8"), "a b");
}

// A word character is wider than a digit: ² blocks the boundary before FS, yet \d does not match
// it. In "101156" the search may start at the second digit, so (\d{5})\b finds "01156"; a pattern
// that must refuse longer numbers needs a boundary in front as well.
TEST(Pattern, FollowsUnicodeLettersDigitsAndBoundaries) {
    struct Case {
        const char *expression, *subject;
        bool found;
    };
    const Case cases[] = {
        {"\\bFS", "-FS", true},  {"\\bFS", "ąFS", false}, {"\\bFS", "µFS", false},     {"\\bFS", "_FS", false},
        {"\\bFS", "²FS", false}, {"\\d{2}", "\xD9\xA4\xD9\xA5", true},                // U+0664 U+0665 are Nd
        {"\\d", "²", false},     {"\\w+ź", "Łódź", true},  {"(\\d{5})\\b", "10115x", false},
        {"(\\d{5})\\b", "10115 ", true}, {"(\\d{5})\\b", "10115ż", false}, {"(\\d{5})\\b", "101156", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Pattern(c.expression).search(c.subject).has_value(), c.found) << c.expression << " in " << c.subject;
    // The second argument turns on caseless matching, which has to cover letters outside ASCII;
    // without it case counts.
    EXPECT_TRUE(Pattern("łódź", true).search("ŁÓDŹ").has_value());
    EXPECT_FALSE(Pattern("łódź").search("ŁÓDŹ").has_value());
    // A malformed expression is reported by the constructor, before a search is tried.
    EXPECT_THROW(Pattern("(unclosed"), Failure);
}

// Passing an offset differs from passing a substring: cutting "aFS" at 1 would leave "FS" and
// create a boundary that the full text does not have.
TEST(Pattern, SearchFromAnOffsetSeesTheTextBefore) {
    Pattern p("\\bFS");
    EXPECT_FALSE(p.search("aFS", 1).has_value());  // a word character precedes the offset
    auto m = p.search("a FS", 1);
    ASSERT_TRUE(m.has_value());
    // Positions count from the start of the whole subject, so the match is at 2 and not at 1.
    EXPECT_EQ(m->begin, 2u);
}

TEST(Pattern, FindAllIsNonOverlappingWithGroups) {
    const std::string text = "Data wystawienia 05-01-2025 i Data wystawienia 06-01-2025, 1111-11-1111";
    auto all = Pattern("Data wystawienia (\\d{2}-\\d{2}-\\d{4})").find_all(text);
    ASSERT_EQ(all.size(), 2u);
    // A match is read together with the subject it came from, so group() must be given that same
    // text. Group 0 is the whole match.
    EXPECT_EQ(all[0].group(text, 1), "05-01-2025");
    EXPECT_EQ(all[1].group(text, 1), "06-01-2025");
    EXPECT_EQ(all[1].group(text, 0), "Data wystawienia 06-01-2025");

    struct Case {
        const char *expression, *subject;
        std::vector<std::string> matches;
    };
    // In "aaaaa" the matches start at 0 and 2, and the last a is left over. For x* on "ąx" there
    // is an empty match at 0, then the scan steps over the two bytes of ą to find "x" at 2, then
    // an empty match at the end, 3.
    const std::vector<Case> cases = {
        {"aa", "aaaaa", {"aa", "aa"}},
        {"\\d{2}(?: \\d{4}){2}", "12 3456 7890 12 3456 7890 1", {"12 3456 7890", "12 3456 7890"}},
        {"x*", "ąx", {"", "x", ""}},  // empty matches step over whole characters
        {"(a)|b", "ba", {"b", "a"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        // begin and end are byte offsets, which is why they can cut a UTF-8 string directly.
        for (const auto& m : Pattern(c.expression).find_all(c.subject)) got.push_back(std::string(c.subject).substr(m.begin, m.end - m.begin));
        EXPECT_EQ(got, c.matches) << c.expression << " in " << c.subject;
    }
    auto alternation = Pattern("(a)|b").find_all("b");
    ASSERT_EQ(alternation.size(), 1u);
    EXPECT_EQ(alternation[0].group("b", 1), "");  // an unset group reads as empty
}

// The literal is joined to a live expression, so escaping must also keep group numbers intact:
// unescaped parentheses in "Bielsko-Biała (Śl.)" would become group 1 and push the postal code to
// group 2.
TEST(Pattern, EscapeMatchesTheLiteralItself) {
    for (const char* literal : {"Bielsko-Biała (Śl.)", "a.b*c+d?[e]{f}|g^h$i\\j", "Kraków", "x\ny", "#1 / 2"}) {
        std::string subject = std::string("pre ") + literal + ", 12345";
        auto m = Pattern(Pattern::escape(literal) + ", (\\d{5})\\b").search(subject);
        ASSERT_TRUE(m.has_value()) << literal;
        // The match starts right after the four bytes of "pre ".
        EXPECT_EQ(m->begin, 4u) << literal;
        EXPECT_EQ(m->group(subject, 1), "12345");
    }
    // An unescaped dot would match the b.
    EXPECT_FALSE(Pattern(Pattern::escape("a.c")).search("abc").has_value());
}

// The escapes serve reading and cannot be reversed: a backslash already in the text stays as it
// is, so a typed "\n" looks the same as an escaped line feed. Runs of spaces are kept, unlike in
// norm.
TEST(OneLine, ControlCharactersAndLineSeparatorsBecomeVisibleEscapes) {
    // The fields are std::string because one input holds a zero byte, where a C string would end.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"12/2024\r\nOK   FAKE", "12/2024\\r\\nOK   FAKE"},
        {"a\tb\x1B[31m\x7F", "a\\tb\\x1B[31m\\x7F"},
        {"\u0085x\u2028y\u2029", "\\x85x\\u2028y\\u2029"},
        {"\xFF\xC5", "\\xFF\\xC5"},  // no valid UTF-8
        {std::string("a\0b", 3), "a\\x00b"},
        {"Łódź \u00B7 C:\\x\\n", "Łódź \u00B7 C:\\x\\n"},  // letters, middle dot and backslashes stay
    };
    for (const auto& c : cases) EXPECT_EQ(one_line(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace ridara
