// Windows-1250 decoding and the comma-separated dialect of EPP files.
#include "core/failure.h"
#include "core/text.h"
#include "invoice/epp.h"
#include "support/checks.h"
#include "support/epp_records.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace ridara {
namespace {

using testing::contains;
using testing::message_of;

using Records = std::vector<Record>;

// Each entry pairs a capital and its small letter in one string, so a single decode covers both.
// Besides letters the table holds the euro sign, the no-break space, two German letters and a zero
// byte in the middle of the text, which must pass through as an ordinary character.
TEST(EppDecode, PolishLettersAndEuro) {
    // Letters checked against the Windows-1250 code chart, not against the decoder's table.
    struct Case {
        // These are std::string rather than char pointers because one case holds a zero byte. It
        // is built with an explicit length of 3; a pointer would end that text after the "a".
        std::string bytes, utf8;
    } cases[] = {
        {"\xA5\xB9", "Ąą"}, {"\xC6\xE6", "Ćć"}, {"\xCA\xEA", "Ęę"}, {"\xA3\xB3", "Łł"},
        {"\xD1\xF1", "Ńń"}, {"\xD3\xF3", "Óó"}, {"\x8C\x9C", "Śś"}, {"\x8F\x9F", "Źź"},
        {"\xAF\xBF", "Żż"}, {"\x80", "€"},      {"\xA0", "\u00A0"}, {"\xE4\xDF", "äß"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_windows_1250(c.bytes), c.utf8);
}

TEST(EppDecode, UndefinedBytesFailNamingValueAndPosition) {
    for (unsigned char b : {0x81, 0x83, 0x88, 0x90, 0x98}) {
        // The prefix fixes the expected position: 6 characters of marker, 2 of line end and 2
        // letters take indexes 0 to 9, so the bad byte sits at index 10. Positions thus count from
        // zero over the whole input, not within the line.
        std::string bytes = "[INFO]\r\nab";
        bytes.push_back(char(b));
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", unsigned(b));
        const std::string text = message_of<Failure>([&] { decode_windows_1250(bytes); });
        EXPECT_TRUE(contains(text, hex)) << text;
        EXPECT_TRUE(contains(text, "position 10")) << text;
    }
}

TEST(EppDecode, EveryOtherByteDecodes) {
    std::string all;
    // The counter is an int because an unsigned char wraps to 0 after 255 and the loop would not
    // end. 256 values less the five undefined ones leave 251 bytes, control characters included,
    // and each must become exactly one character.
    for (int b = 0; b < 256; ++b)
        if (b != 0x81 && b != 0x83 && b != 0x88 && b != 0x90 && b != 0x98) all.push_back(char(b));
    std::string text = decode_windows_1250(all);
    EXPECT_EQ(length(text), all.size());
}

// One dialect case. The name becomes part of the GoogleTest test name, so it must be unique in the
// suite and use letters, digits and underscores.
struct SplitCase {
    const char* name;
    std::string text;
    Records records;
};

class EppSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(EppSplit, Records) { EXPECT_EQ(split_records(GetParam().text), GetParam().records); }

// A quote opens a quoted field only as its first character; later in the field, or after a space,
// it is plain text, as in 12"5. Inside quotes two quotes stand for one, and commas and line ends
// are data. A line of nothing gives no record, but one of spaces gives a record with one field.
INSTANTIATE_TEST_SUITE_P(
    Dialect, EppSplit,
    ::testing::Values(
        SplitCase{"crlf", "a,b\r\nc\r\n", {{"a", "b"}, {"c"}}},
        SplitCase{"lf", "a,b\nc\n", {{"a", "b"}, {"c"}}},
        SplitCase{"cr", "a,b\rc\r", {{"a", "b"}, {"c"}}},
        SplitCase{"last_line_without_end", "a\r\nb,c", {{"a"}, {"b", "c"}}},
        SplitCase{"blank_lines_dropped", "\r\n\n\r\r\na\r\n\r\n\r\nb\n\n", {{"a"}, {"b"}}},
        SplitCase{"spaces_line_is_one_field", "a\r\n   \r\nb", {{"a"}, {"   "}, {"b"}}},
        SplitCase{"empty_fields", ",a,,\r\n,", {{"", "a", "", ""}, {"", ""}}},
        SplitCase{"nothing_trimmed", " a , 1.0 ", {{" a ", " 1.0 "}}},
        SplitCase{"quoted_comma", "\"a,b\",c", {{"a,b", "c"}}},
        SplitCase{"doubled_quote", "\"Kabel \"\"YDY\"\"\",x", {{"Kabel \"YDY\"", "x"}}},
        SplitCase{"only_doubled_quote", "\"\"\"\"", {{"\""}}},
        SplitCase{"quoted_empty", "\"\",\"\"\r\n\"\"", {{"", ""}, {""}}},
        SplitCase{"line_ends_kept_in_quotes", "\"a\r\nb\nc\rd\",e", {{"a\r\nb\nc\rd", "e"}}},
        SplitCase{"quoted_then_line_end", "\"a\"\r\n\"b\"\n\"c\"\r\"d\"", {{"a"}, {"b"}, {"c"}, {"d"}}},
        SplitCase{"quote_in_unquoted_field", "12\"5,a\"b\"", {{"12\"5", "a\"b\""}}},
        SplitCase{"space_then_quote_is_unquoted", " \"a\",b", {{" \"a\"", "b"}}},
        SplitCase{"empty_text", "", {}},
        SplitCase{"only_blank_lines", "\r\n\r\n", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EppSplitErrors, MalformedFieldsFailWithTheirCause) {
    struct Case {
        std::string text, message;
    } cases[] = {
        {"\"a\" ,b", "line 1: a comma expected after a quote"},
        {"x\r\n\"a\"b", "line 2: a comma expected after a quote"},
        {"x\r\r\n\"a\"b", "line 3: a comma expected after a quote"},
        {"\"a\"\"b\"c", "a comma expected after a quote"},
        {"a\n\"abc", "line 2: unexpected end of data"},
        {"\"a\r\nb\r\n", "unexpected end of data"},
        {"\"", "unexpected end of data"},
    };
    for (const auto& c : cases) {
        const std::string text = message_of<Failure>([&] { split_records(c.text); });
        EXPECT_TRUE(contains(text, c.message)) << c.text << ": " << text;
    }
}

TEST(EppSplitErrors, FieldLimitCountsCharacters) {
    const size_t limit = 131072;
    // At the limit: accepted, quoted or not, also when the characters take two bytes each.
    for (const std::string& ch : {std::string("x"), std::string("ł")}) {
        std::string field;
        for (size_t i = 0; i < limit; ++i) field += ch;
        // The qualified name is needed because the local string hides the function. With the
        // two-byte letter the field is 262144 bytes long, so a limit counted in bytes would refuse
        // it.
        EXPECT_EQ(ridara::field(split_records(field + ",a").at(0), 0), field);
        EXPECT_EQ(ridara::field(split_records("\"" + field + "\"").at(0), 0), field);
        EXPECT_THROW(split_records(field + ch), Failure);
    }
    // One over, with the quote doubling counted as one character.
    std::string quoted = "\"" + std::string(limit - 1, 'q') + "\"\"\"";
    // 131071 letters plus one doubled quote make 131072 characters, just at the limit; the
    // enclosing quotes are not counted.
    EXPECT_EQ(ridara::field(split_records(quoted).at(0), 0).size(), limit);
    std::string over = "\"" + std::string(limit, 'q') + "\"\"\"";
    const std::string text = message_of<Failure>([&] { split_records(over); });
    EXPECT_TRUE(contains(text, "field larger than field limit (131072)")) << text;
    // The long field stands in the second record, which shows that the limit holds beyond the
    // first one.
    EXPECT_THROW(split_records("a,b\r\n" + std::string(200000, 'z') + "\r\n"), Failure);
}

}  // namespace
}  // namespace ridara
