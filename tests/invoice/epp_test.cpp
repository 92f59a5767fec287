// The EPP reader: header check, block scan, FS documents, the issue date, whole
// files and hostile input.
#include "core/failure.h"
#include "invoice/epp.h"
#include "support/checks.h"
#include "support/epp_records.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <random>
#include <typeinfo>
#include <string>
#include <vector>

namespace ridara {
namespace {

using testing::contains;
using testing::message_of;
using testing::TempDir;
using testing::write_file;

// UTF-8 fixture text to Windows-1250 bytes. The Polish letters are taken from the
// code chart, independently of the reader's table.
std::string cp1250(std::string_view utf8) {
    // Keys are whole UTF-8 sequences, not single bytes, because several of these letters share
    // their first byte. A fixture that needs another non-ASCII letter needs a new entry here.
    static const std::pair<std::string_view, char> letters[] = {
        {"ą", '\xB9'}, {"ć", '\xE6'}, {"ę", '\xEA'}, {"ł", '\xB3'}, {"ń", '\xF1'}, {"ó", '\xF3'},
        {"ś", '\x9C'}, {"ź", '\x9F'}, {"ż", '\xBF'}, {"Ą", '\xA5'}, {"Ć", '\xC6'}, {"Ę", '\xCA'},
        {"Ł", '\xA3'}, {"Ń", '\xD1'}, {"Ó", '\xD3'}, {"Ś", '\x8C'}, {"Ź", '\x8F'}, {"Ż", '\xAF'},
        {"\u00A0", '\xA0'},
    };
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        // Bytes below 0x80 mean the same in both encodings and are copied as they are. Anything
        // else starts a longer sequence and must match a table key in full, so that its following
        // bytes are skipped with it.
        if (static_cast<unsigned char>(utf8[i]) < 0x80) {
            out.push_back(utf8[i++]);
            continue;
        }
        bool found = false;
        for (const auto& [letter, byte] : letters) {
            if (utf8.substr(i, letter.size()) == letter) {
                out.push_back(byte);
                i += letter.size();
                found = true;
                break;
            }
        }
        // An unknown letter stops the test instead of being dropped, since a silently shortened
        // fixture could make a test pass or fail for the wrong reason.
        if (!found) throw std::logic_error("fixture letter without a Windows-1250 byte");
    }
    return out;
}

// The text is UTF-8 and must go through cp1250 before parsing. Its marker line takes exactly 8
// bytes, which the failure cases rely on when they cut it off with substr(8) to put a wrong marker
// in front; a change to that line breaks them.
const std::string kInfo =
    "[INFO]\r\n\"1.12\",0,1250,\"Program sprzedaży\",\"ZORZA\",\"ZORZA\",\"Zorza Technika Sp. z o.o.\",\"Kraków\","
    "\"31-416\",\"ul. Rzemieślnicza 14\",\"6772013454\",\"MAG\",,,,1,,,,,\"Polska\",\"PL\",\"PL6772013454\",1\r\n\r\n";

// An FS header of `fields` fields: number in field 6, buyer K1 in 11, issue date in 21, line count in 24.
std::string header(const std::string& number, const std::string& count, size_t fields = 62) {
    std::string out;
    // The count goes in without added quotes, so callers can pass text such as " +1 ", a quoted
    // word or nothing at all. With 24 fields the last index is 23 and the count is left out
    // entirely, which one failure case uses.
    for (size_t i = 0; i < fields; ++i) {
        if (i) out += ',';
        if (i == 0) out += "\"FS\"";
        else if (i == 6) out += "\"" + number + "\"";
        else if (i == 11) out += "\"K1\"";
        else if (i == 21) out += "20241202000000";
        else if (i == 24) out += count;
        else out += "0";
    }
    return out;
}

std::string line(int number, size_t fields = 21) {
    // The number appears both as field 0 and in the product code, so line(2) has code T2 and a
    // test can tell which records were taken. Unlike header(), the result carries its own line
    // end, and lines can be joined directly.
    std::string out = std::to_string(number) + ",1,\"T" + std::to_string(number) + "\"";
    for (size_t i = 3; i < fields; ++i) out += ",1.0000";
    return out + "\r\n";
}

std::string fs_block(const std::string& number, const std::string& count, const std::string& lines) {
    // The announced count and the records are independent arguments, which lets a test make them
    // disagree. The last CRLF normally adds a blank line, which the reader drops.
    return "[NAGLOWEK]\r\n" + header(number, count) + "\r\n\r\n[ZAWARTOSC]\r\n" + lines + "\r\n";
}

std::string block(const std::string& kind, const std::string& records) {
    // The header record has only the kind as its single field, too short to enter a table itself.
    // The closing CRLF also ends a last record that was passed without one.
    return "[NAGLOWEK]\r\n\"" + kind + "\"\r\n\r\n[ZAWARTOSC]\r\n" + records + "\r\n";
}

std::string one_fs() { return fs_block("1/2024", "1", line(1)); }

EppContents parse_text(const std::string& utf8) { return parse_bytes(cp1250(utf8)); }

// ---- structure --------------------------------------------------------------

TEST(EppParse, ReadsInfoDocumentsAndTables) {
    // Table records need at least 8 fields: SHORT and K7 have 7 and are left out. GN-2X comes
    // twice to show that the later name replaces the earlier one. The second invoice announces "
    // +1 " lines but has two, the second cut to 19 fields.
    std::string text = kInfo +
                       block("TOWARY",
                             "1,\"GN-2X\",\"\",\"\",\"Gniazdo  podwójne\r\nbiałe \",,,\r\n"
                             "1,\"KAB\",\"\",\"\",\"Kabel \"\"YDY\"\"\",,,\r\n"
                             "1,\"GN-2X\",\"\",\"\",\"Gniazdo później\",,,\r\n"
                             "1,\"SHORT\",\"\",\"\",\"Za krótki\",,\r\n") +
                       fs_block("12/2024", "2", line(1) + line(2)) +
                       fs_block("13/2024", " +1 ", line(1) + line(2, 19)) +
                       block("KONTRAHENCI",
                             "1,\"K1\",\"\",\"\",\"\",\"\",\"\",\" \tDE123456789\u00A0 \"\r\n"
                             "1,\"K7\",\"\",\"\",\"\",\"\",\"\"\r\n");
    EppContents epp = parse_text(text);

    ASSERT_EQ(epp.info.size(), 24u);
    EXPECT_EQ(SellerInfo(epp.info).name(), "Zorza Technika Sp. z o.o.");
    EXPECT_EQ(SellerInfo(epp.info).street(), "ul. Rzemieślnicza 14");
    EXPECT_EQ(epp.goods, (GoodsTable{{"GN-2X", "Gniazdo później"}, {"KAB", "Kabel \"YDY\""}}));
    // The value comes from field 7 with its outer blanks removed; the fixture puts a space, a tab
    // and a no-break space around it, so trimming ASCII spaces alone would not do.
    EXPECT_EQ(epp.buyers, (BuyerTable{{"K1", "DE123456789"}}));

    ASSERT_EQ(epp.documents.size(), 2u);
    EXPECT_EQ(epp.documents[0].header.size(), 62u);
    EXPECT_EQ(FsHeader(epp.documents[0].header).number(), "12/2024");
    EXPECT_EQ(epp.documents[0].lines.size(), 2u);
    EXPECT_EQ(FsLine(epp.documents[0].lines[1]).product_code(), "T2");
    // A line count smaller than the records that follow: the surplus is no part of the document.
    EXPECT_EQ(FsHeader(epp.documents[1].header).number(), "13/2024");
    // The count " +1 " is read as 1: surrounding spaces and a plus sign are accepted. The
    // assertion has to stop the test on a mismatch because the next line reads element 0.
    ASSERT_EQ(epp.documents[1].lines.size(), 1u);
    EXPECT_EQ(FsLine(epp.documents[1].lines[0]).product_code(), "T1");
}

TEST(EppParse, QuotedNameWithLineBreakIsOneNormalizedField) {
    // The CRLF inside the quotes belongs to the field, so the record does not end there; the name
    // is then normalized and the line break becomes one space.
    EppContents epp = parse_text(kInfo + one_fs() + block("TOWARY", "1,\"X\",,,\"Przewód\r\nLgY 1x2,5\",,,\r\n"));
    EXPECT_EQ(epp.goods.at("X"), "Przewód LgY 1x2,5");
}

TEST(EppParse, BlockKindDecidesWhichRecordsEnterTables) {
    std::string text = kInfo +
                       // before the first block: passed over
                       "1,\"EARLY\",,,\"Wcześnie\",,,\r\n" +
                       // a TOWARY header that itself has 8 fields is entered
                       "[NAGLOWEK]\r\n\"TOWARY\",\"HDR\",,,\"Nagłówek\",,,\r\n1,\"A\",,,\"Towar A\",,,\r\n" +
                       // other kinds are ignored with all their records
                       block("ZK", "1,\"B\",,,\"Zamówienie\",,,\"PL1\"\r\n") +
                       one_fs() +
                       // a goods-like record after an FS block belongs to the FS kind
                       "1,\"C\",,,\"Po fakturze\",,,\r\n" +
                       block("KONTRAHENCI", "1,\"K1\",,,,,,\"PL5260250995\"\r\n");
    EppContents epp = parse_text(text);
    // Field 1 is the key and field 4 the name, for a block's header record too:
    // "TOWARY","HDR",,,"Nagłówek",,, has 8 fields and yields HDR. EARLY, B and C have the same
    // shape but stand outside a TOWARY block, so the comparison of the whole table proves that
    // they were left out.
    EXPECT_EQ(epp.goods, (GoodsTable{{"HDR", "Nagłówek"}, {"A", "Towar A"}}));
    EXPECT_EQ(epp.buyers, (BuyerTable{{"K1", "PL5260250995"}}));
    EXPECT_EQ(epp.documents.size(), 1u);
}

TEST(EppParse, AcceptedLayouts) {
    // These layouts sit at the edge of what is accepted. The line count is in field 24, so 25
    // header fields are the fewest that hold it, and an item line needs 19 fields; one fewer of
    // either is among the failure cases below.
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"blank lines before [INFO]", "\r\n\r\n\n" + kInfo + one_fs()},
        {"LF line ends", [] {
             std::string s = kInfo + one_fs(), out;
             for (char c : s)
                 if (c != '\r') out += c;
             return out;
         }()},
        {"header of exactly 25 fields", kInfo + "[NAGLOWEK]\r\n" + header("1/2024", "1", 25) + "\r\n[ZAWARTOSC]\r\n" + line(1, 19)},
        {"file ends without a line end", kInfo + "[NAGLOWEK]\r\n" + header("1/2024", "1") + "\r\n[ZAWARTOSC]\r\n" +
                                             line(1).substr(0, line(1).size() - 2)},
    };
    for (const auto& c : cases) {
        // The exception is caught inside the loop so that one refused layout is reported by name
        // and the remaining ones still run.
        try {
            EXPECT_EQ(parse_text(c.text).documents.size(), 1u) << c.name;
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
        }
    }
}

// ---- failures ---------------------------------------------------------------

enum class Kind { Requirement, Other };

// The kind separates a RequirementFailure from any other Failure. It also decides how the text is
// compared: whole for the former, as a substring for the latter.
struct FailureCase {
    const char* name;
    std::string bytes;  // Windows-1250
    Kind kind;
    std::string text;  // exact for requirements, a part of it otherwise
};

std::vector<FailureCase> failure_cases() {
    const std::string wrong = "Wymagany EDI++ 1.12 Windows-1250";
    const std::string out_of_range = "out of range";
    const std::string lines = "Błędna liczba pozycji";
    // Fixtures are converted piece by piece. The byte order mark and the undefined byte 0x98 are
    // joined on outside this call, because cp1250 has no entry for them and would throw while the
    // table is being built.
    auto c = [](const std::string& s) { return cp1250(s); };
    // Builds a file with one otherwise valid FS header, so that only the count and what follows
    // [ZAWARTOSC] vary between cases. The rest may hold too few lines, short lines or another
    // block.
    auto fs_header_only = [&](const std::string& count, const std::string& rest) {
        return c(kInfo + "[NAGLOWEK]\r\n" + header("1/2024", count) + "\r\n[ZAWARTOSC]\r\n" + rest);
    };
    // Order of checks shows in the short info records: with version 1.0 the missing code page goes
    // unnoticed, with 1.12 its read is out of range. Counts of 23 digits exceed 64 bits and must
    // still end as a wrong count, not as an overflow. The bad byte and the broken quoting come
    // after a complete invoice, so finding one does not end the checking of the file.
    return {
        {"empty file", "", Kind::Other, out_of_range},
        {"only blank lines", "\r\n\r\n", Kind::Other, out_of_range},
        {"ends after [INFO]", "[INFO]\r\n", Kind::Other, out_of_range},
        {"UTF-8 byte order mark", "\xEF\xBB\xBF" + c(kInfo + one_fs()), Kind::Requirement, wrong},
        {"marker with a space", c("[INFO] \r\n" + kInfo.substr(8) + one_fs()), Kind::Requirement, wrong},
        {"lower-case marker", c("[info]\r\n" + kInfo.substr(8) + one_fs()), Kind::Requirement, wrong},
        {"version 1.11", c("[INFO]\r\n\"1.11\",0,1250\r\n" + one_fs()), Kind::Requirement, wrong},
        {"code page 1252", c("[INFO]\r\n\"1.12\",0,1252\r\n" + one_fs()), Kind::Requirement, wrong},
        {"code page with a space", c("[INFO]\r\n\"1.12\",0, 1250\r\n" + one_fs()), Kind::Requirement, wrong},
        {"short info record, right version", c("[INFO]\r\n\"1.12\",0\r\n" + one_fs()), Kind::Other, out_of_range},
        {"short info record, wrong version", c("[INFO]\r\n\"1.0\",0\r\n" + one_fs()), Kind::Requirement, wrong},
        {"[NAGLOWEK] as the last record", c(kInfo + one_fs() + "[NAGLOWEK]\r\n"), Kind::Other, out_of_range},
        {"FS header as the last record", c(kInfo + "[NAGLOWEK]\r\n" + header("1/2024", "1") + "\r\n"), Kind::Other,
         out_of_range},
        {"FS header without [ZAWARTOSC]", c(kInfo + "[NAGLOWEK]\r\n" + header("1/2024", "1") + "\r\n" + line(1)),
         Kind::Requirement, "Brak pozycji"},
        {"FS header of 24 fields", c(kInfo + "[NAGLOWEK]\r\n" + header("1/2024", "1", 24) + "\r\n[ZAWARTOSC]\r\n" + line(1)),
         Kind::Other, out_of_range},
        {"count not a number", fs_header_only("\"dwa\"", line(1)), Kind::Other, "'dwa' is not a valid whole number"},
        {"count with a point", fs_header_only("1.0000", line(1)), Kind::Other, "'1.0000' is not a valid whole number"},
        {"count empty", fs_header_only("", line(1)), Kind::Other, "'' is not a valid whole number"},
        {"count only a sign", fs_header_only("-", line(1)), Kind::Other, "'-' is not a valid whole number"},
        {"count zero", fs_header_only("0", line(1)), Kind::Requirement, lines},
        {"count negative", fs_header_only("-1", line(1)), Kind::Requirement, lines},
        {"count huge", fs_header_only("99999999999999999999999", line(1)), Kind::Requirement, lines},
        {"count huge negative", fs_header_only("-99999999999999999999999", line(1)), Kind::Requirement, lines},
        {"three lines announced, marker third", fs_header_only("3", line(1) + line(2) + "\r\n" + block("TOWARY", "")),
         Kind::Requirement, lines},
        {"three lines announced, file ends", fs_header_only("3", line(1) + line(2)), Kind::Requirement, lines},
        {"line of 18 fields", fs_header_only("2", line(1) + line(2, 18)), Kind::Requirement, lines},
        {"undefined byte after all FS blocks", c(kInfo + one_fs() + block("TOWARY", "1,\"X\",,,\"Na")) + "\x98\"",
         Kind::Other, "0x98"},
        {"space after a closing quote", c(kInfo + one_fs() + block("TOWARY", "1,\"X\" ,,,\"A\",,,")), Kind::Other,
         "a comma expected after a quote"},
        {"end of file inside quotes", c(kInfo + one_fs() + "1,\"X,,,"), Kind::Other, "unexpected end of data"},
        {"field of 200,000 characters", c(kInfo + one_fs() + block("TOWARY", "1,\"X\",,,\"" + std::string(200000, 'a') + "\",,,")),
         Kind::Other, "field larger than field limit (131072)"},
        {"no FS block", c(kInfo + block("TOWARY", "1,\"X\",,,\"A\",,,")), Kind::Requirement, "Brak faktur FS w pliku"},
        {"only other kinds", c(kInfo + block("ZK", "1,2,3,4,5,6,7,8") + block("FZ", line(1))), Kind::Requirement,
         "Brak faktur FS w pliku"},
    };
}

TEST(EppParseFailures, EachSituationNamesItsCause) {
    for (const auto& c : failure_cases()) {
        try {
            parse_bytes(c.bytes);
            // Reached only when parsing returned normally. Without it an accepted bad file would
            // pass the test, since the other checks are in the handlers.
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const RequirementFailure& f) {
            EXPECT_EQ(c.kind, Kind::Requirement) << c.name << ": " << f.what();
            EXPECT_EQ(std::string(f.what()), c.text) << c.name;
        } catch (const Failure& f) {
            EXPECT_EQ(c.kind, Kind::Other) << c.name << ": " << f.what();
            EXPECT_NE(std::string(f.what()).find(c.text), std::string::npos) << c.name << ": " << f.what();
        }
    }
}

TEST(EppParseFailures, FieldReadsOutOfRange) {
    // Two fields put index 1 at the last valid place. The net total is read from field 27, and the
    // failure must name that index so that a short record can be traced to the missing field.
    Record record{"a", "b"};
    EXPECT_EQ(field(record, record.size() - 1), "b");
    const std::string text = message_of<Failure>([&] { FsHeader(record).net_total(); });
    EXPECT_TRUE(contains(text, "27")) << text;
    EXPECT_TRUE(contains(text, "out of range")) << text;
}

// ---- records and their views ------------------------------------------------------

// A record keeps its fields exactly, empty ones and multi-byte ones alike, through
// copies and moves.
TEST(EppRecord, KeepsItsFieldsThroughCopiesAndMoves) {
    const Record none;
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(Record(none), none);
    // Empty fields stand first, in the middle and last, where a lost boundary would shift or drop
    // one. The 70000-byte field is longer than 65535, so a length or offset kept in 16 bits would
    // not survive this test.
    const Record made{"", "Łódź", "", std::string(70000, 'x'), ""};
    ASSERT_EQ(made.size(), 5u);
    EXPECT_EQ(made[0], "");
    EXPECT_EQ(made[1], "Łódź");
    EXPECT_EQ(made[3].size(), 70000u);
    EXPECT_EQ(made[4], "");
    Record copy = made;
    EXPECT_EQ(copy, made);
    Record moved = std::move(copy);
    EXPECT_EQ(moved, made);
    // The source of a move must accept a new value and then equal the original again; what it
    // holds between the move and this line is not checked.
    copy = moved;  // assigned again after the move
    EXPECT_EQ(copy, made);
    // This record differs only by the missing empty field at the end. Its text joined together is
    // the same, so equality must take the number of fields into account.
    EXPECT_NE(made, (Record{"", "Łódź", "", std::string(70000, 'x')}));
    EXPECT_NE(made, (Record{"", "Lodz", "", std::string(70000, 'x'), ""}));
}

TEST(EppViews, ConvertWhenRead) {
    // The delivery date has seven digits and the exchange rate a decimal comma, both unusable as
    // values. They do no harm until the matching accessor is called, so the other fields of the
    // same header can still be read.
    const Record header = testing::HeaderFields()
                              .delivery_date("2024121")
                              .due_date("20250105235959")
                              .gross_total(" 1230.0000")
                              .exchange_rate("4,2623");
    const FsHeader h(header);
    EXPECT_EQ(h.due_date(), (Date{2025, 1, 5}));  // the first eight characters
    EXPECT_TRUE(h.has_due_date());
    EXPECT_EQ(h.gross_total().str(), "1230.0000");
    EXPECT_EQ(h.delivery_date_text(), "2024121");  // unchecked
    // The same field that was just returned as text fails once a date is asked for, so callers
    // that need a date meet the error here and not when the view is made.
    EXPECT_THROW(h.delivery_date(), Failure);
    EXPECT_THROW(h.exchange_rate(), Failure);
    EXPECT_FALSE(FsHeader(testing::HeaderFields().record()).has_due_date());

    const Record line = testing::LineFields().quantity(" 20.0000").vat_rate("-4.0000");
    EXPECT_EQ(FsLine(line).quantity_text(), " 20.0000");
    // The leading space is gone but the four decimals stay: the number keeps the scale it was
    // written with, while quantity_text() gives the field unchanged.
    EXPECT_EQ(FsLine(line).quantity().str(), "20.0000");
    EXPECT_EQ(rate_percent(FsLine(line).vat_rate()), 0);  // the reverse-charge mark
    // The fraction is cut off, not rounded: 22.99 gives 22, where rounding would give 23.
    EXPECT_EQ(rate_percent(Decimal::parse("22.99")), 22);
}

TEST(EppViews, CategoryFromTheTransactionKind) {
    // Kinds are matched as text, not as numbers. That is why "00" and " 0" are refused below
    // although both would read as the known kind 0.
    const std::pair<const char*, VatCategory> known[] = {{"0", VatCategory::S}, {"2", VatCategory::K},
                                                         {"12", VatCategory::AE}};
    for (const auto& [kind, category] : known) {
        const Record header = testing::HeaderFields().transaction_kind(kind);
        EXPECT_EQ(FsHeader(header).category(), category) << kind;
    }
    EXPECT_EQ(category_code(VatCategory::AE), "AE");
    // The message ends with the kind exactly as it was in the file, so for the empty kind it ends
    // with a space.
    for (const char* kind : {"1", "00", " 0", ""}) {
        const Record header = testing::HeaderFields().transaction_kind(kind);
        EXPECT_EQ(message_of<RequirementFailure>([&] { FsHeader(header).category(); }),
                  std::string("Nieobsługiwany rodzaj transakcji ") + kind);
    }
}

// ---- issue date ---------------------------------------------------------------

TEST(EppIssueDate, ValidDigits) {
    // The time part must be valid but is not kept in the result. The cases cover an ordinary leap
    // year, a century year divisible by 400, and the first and last accepted years, 1 and 9999.
    EXPECT_EQ(issue_date("20240229120000"), (Date{2024, 2, 29}));
    EXPECT_EQ(issue_date("20000229235959"), (Date{2000, 2, 29}));
    EXPECT_EQ(issue_date("00011231000000"), (Date{1, 12, 31}));
    EXPECT_EQ(issue_date("99991231000000"), (Date{9999, 12, 31}));
}

TEST(EppIssueDate, NotFourteenDigitsIsARequirementFailure) {
    // Some texts have the wrong length; others have 14 characters but not 14 ASCII digits, because
    // of a space, hyphens, a sign or a full-width digit. That last digit takes three bytes in
    // UTF-8, so its text is 16 bytes long.
    for (std::string_view text : {"", "2024022912000", "202402291200000", "20240229 12000", " 20240229120000",
                                  "2024-02-291200", "２0240229120000", "+2024022912000"}) {
        EXPECT_EQ(message_of<RequirementFailure>([&] { issue_date(text); }), "Brak lub błędna data wystawienia w EPP")
            << "'" << text << "'";
    }
}

TEST(EppIssueDate, ImpossibleDateOrTimeNamesThePart) {
    // All of these have 14 digits and pass the format check, so the failure is of the general kind
    // and names the first impossible part. 1900 is divisible by 100 but not by 400 and has no 29
    // February; second 60 is refused, so leap seconds are not accepted.
    struct Case {
        const char* digits;
        const char* part;
    } cases[] = {
        {"00000101000000", "year"},   {"20241301000000", "month"},  {"20240001000000", "month"},
        {"20230229120000", "day"},    {"19000229000000", "day"},    {"20240431000000", "day"},
        {"20240100000000", "day"},    {"20240101240000", "hour"},   {"20240101006000", "minute"},
        {"20240229120060", "second"},
    };
    for (const auto& c : cases) {
        try {
            issue_date(c.digits);
            ADD_FAILURE() << "accepted " << c.digits;
        } catch (const RequirementFailure& f) {
            // This handler catches the wrong class of failure: the requirement message is meant
            // for text that is not 14 digits, and here it would hide which part is impossible.
            ADD_FAILURE() << c.digits << ": requirement failure " << f.what();
        } catch (const Failure& f) {
            EXPECT_EQ(std::string(f.what()), std::string("invalid ") + c.part + " in issue date " + c.digits);
        }
    }
}

// ---- whole files ----------------------------------------------------------------

TEST(EppFile, BundledExamples) {
    EppContents batch = parse(testing::example_dir() / "eksport_zbiorczy_2024-12.epp");
    // The loop below derives each number from its position, 12/2024 for index 0 up to 18/2024 for
    // index 6, so the documents must keep the order of the file.
    ASSERT_EQ(batch.documents.size(), 7u);
    for (size_t i = 0; i < batch.documents.size(); ++i) {
        EXPECT_EQ(FsHeader(batch.documents[i].header).number(), std::to_string(12 + i) + "/2024");
        EXPECT_EQ(batch.documents[i].header.size(), 62u);
        for (const auto& l : batch.documents[i].lines) EXPECT_EQ(l.size(), 21u);
    }
    EXPECT_EQ(SellerInfo(batch.info).nip(), "6772013454");
    EXPECT_EQ(SellerInfo(batch.info).city(), "Kraków");
    EXPECT_EQ(FsHeader(batch.documents[0].header).buyer_name(), "Wiślany Dom Sp. z o.o.");
    EXPECT_EQ(FsHeader(batch.documents[0].header).gross_total().str(), "1230.0000");
    EXPECT_EQ(batch.documents[0].lines.size(), 2u);
    EXPECT_EQ(FsHeader(batch.documents[0].header).issue_date(), (Date{2024, 12, 2}));
    EXPECT_FALSE(batch.goods.empty());
    EXPECT_EQ(batch.buyers.count("VOGEL-DE"), 1u);
    EXPECT_EQ(batch.buyers.at("VOGEL-DE").substr(0, 2), "DE");

    EppContents single = parse(testing::example_dir() / "faktura_FS_19_2024.epp");
    ASSERT_EQ(single.documents.size(), 1u);
    EXPECT_EQ(FsHeader(single.documents[0].header).number(), "19/2024");
}

TEST(EppFile, UnreadableFileNamesTheFile) {
    TempDir dir;
    // One path does not exist, the other exists but is a directory. Both must fail with a message
    // that holds the path and a colon before the cause.
    for (const auto& path : {dir / "brak.epp", dir.path()}) {
        const std::string text = message_of<Failure>([&] { parse(path); });
        EXPECT_TRUE(contains(text, path.string())) << text;
        EXPECT_TRUE(contains(text, ": ")) << text;
    }
}

TEST(EppFile, AFileLargerThanTheLimitIsRefusedWithoutBeingRead) {
    TempDir dir;
    // The first size is one byte over the limit. The second is 4 GiB, or 2 to the power 32, which
    // becomes 0 if the size is cut to 32 bits and would then look small enough. The cast comes
    // before the shift because 4 << 30 does not fit in a 32-bit int.
    for (std::uintmax_t size : {kMaxEppBytes + 1, std::uintmax_t(4) << 30}) {
        SCOPED_TRACE(size);
        std::filesystem::path big = dir / "big.epp";
        write_file(big, "");
        std::filesystem::resize_file(big, size);  // sparse: nothing is written
        EXPECT_EQ(message_of<Failure>([&] { parse(big); }), "'" + big.string() + "': plik EPP jest za duży (najwyżej 256 MiB)");
    }
}

TEST(EppFile, ReadsTheFileFromDisk) {
    TempDir dir;
    // The bytes are written already encoded, with a blank line in front. This takes the rules
    // tested on memory above, such as skipped blank lines and trimmed buyer values, through the
    // path that opens a file.
    write_file(dir / "a.epp", "\r\n" + cp1250(kInfo + one_fs() + block("KONTRAHENCI", "1,\"K1\",,,,,,\" PL1 \"")));
    EppContents epp = parse(dir / "a.epp");
    EXPECT_EQ(epp.documents.size(), 1u);
    EXPECT_EQ(epp.buyers.at("K1"), "PL1");
    EXPECT_EQ(SellerInfo(epp.info).city(), "Kraków");
}

// ---- hostile input ----------------------------------------------------------------

void expect_clean_outcome(std::string_view bytes, const std::string& what) {
    // Parsing may succeed or fail with one of the two project failures; which of them happens does
    // not matter here. Any other standard exception, such as one from an unchecked index or number
    // conversion, is reported with its type.
    try {
        parse_bytes(bytes);
    } catch (const RequirementFailure&) {
    } catch (const Failure&) {
    } catch (const std::exception& e) {
        ADD_FAILURE() << what << ": unexpected " << typeid(e).name() << ": " << e.what();
    }
}

TEST(EppHostile, RandomAndTruncatedInputFailsCleanly) {
    // The fixed seed makes every run produce the same inputs, so the round number in a failure
    // message is enough to repeat it. Adding or removing a call to the generator changes all
    // inputs after it.
    std::mt19937 random(20241220);
    const std::string valid = cp1250(kInfo + fs_block("1/2024", "2", line(1) + line(2)) +
                                     block("TOWARY", "1,\"X\",,,\"Gniazdo \"\"A\"\"\r\nbiałe\",,,"));
    // Every prefix of a valid file.
    for (size_t n = 0; n <= valid.size(); ++n) expect_clean_outcome(valid.substr(0, n), "prefix " + std::to_string(n));
    // Random bytes, and a valid file with random bytes overwritten.
    const std::string alphabet = "\",\r\n[]01FS ";
    for (int round = 0; round < 2000; ++round) {
        std::string bytes;
        if (round % 2) {
            bytes = valid;
            // Odd rounds damage a valid file in up to four places; two hits may fall on the same
            // byte or write the value already there. The replacements are mostly characters with a
            // meaning in the format, which break quoting, fields and markers deeper in the file
            // than random bytes would.
            for (int k = 0; k < 4; ++k) bytes[random() % bytes.size()] = alphabet[random() % alphabet.size()];
        } else {
            // Even rounds use 0 to 299 bytes of any value, so empty input and undefined
            // Windows-1250 bytes can both occur.
            bytes.resize(random() % 300);
            for (char& b : bytes) b = char(random() % 256);
        }
        expect_clean_outcome(bytes, "round " + std::to_string(round));
    }
}

}  // namespace
}  // namespace ridara
