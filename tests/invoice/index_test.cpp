/*
 * Checks how printed text turns into an index from invoice numbers to the PDFs that mention them.
 * The number search is tested alone on strings from a parameter table. Indexing then runs on PDFs
 * generated in a temporary folder, where the tests look at the order of entries, the text shared
 * between them, unreadable files and the page limit. The bundled example printouts go through the
 * same call.
 */
#include "invoice/index.h"

#include "core/failure.h"
#include "support/checks.h"
#include "support/pdfmake.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <vector>

namespace ridara {
namespace {

using testing::contains;
using testing::message_of;
using testing::PdfMaker;
using testing::text_op;
using Numbers = std::vector<std::string>;

struct NumberCase {
    std::string text;
    Numbers expected;
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside NumberCase.
// Failures then show the text instead of the raw bytes of the struct.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class InvoiceNumbers : public ::testing::TestWithParam<NumberCase> {};

// FS must stand as a word of its own, followed by whitespace, and the next word is taken whole. In
// "FS FS 12/2024" the second FS is therefore the first one's number, and since it is used up,
// 12/2024 is not found.
TEST_P(InvoiceNumbers, AreTheWordsAfterFs) { EXPECT_EQ(invoice_numbers(GetParam().text), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Texts, InvoiceNumbers,
    ::testing::Values(
        NumberCase{"Faktura VAT FS 12/2024 z dnia", {"12/2024"}},
        NumberCase{"FS 12/2024, oraz FS 12/2024", {"12/2024,", "12/2024"}},  // punctuation stays attached
        NumberCase{"(FS 12/2024)", {"12/2024)"}},
        NumberCase{"KFS 12/2024 fs 13/2024 Fs 14/2024", {}},
        NumberCase{"Faktura FS", {}},  // FS at the very end
        NumberCase{"FS FS 12/2024", {"FS"}},
        NumberCase{"FS 1 FS 2 FS 1", {"1", "2"}},  // each once, in order of first mention
        // Unicode letters, numbers and the underscore are word characters; a hyphen is not
        NumberCase{"ąFS 1 µFS 2 ²FS 3 _FS 4 -FS 5 ŁFS 6", {"5"}},
        // whitespace is exactly that of norm: U+001C counts, U+200B does not
        NumberCase{"FS\x1C" "7/2024", {"7/2024"}},
        NumberCase{"FS\u200B8/2024 FS 9\u200B/2024", {"9\u200B/2024"}},
        NumberCase{"FS\u00A0\u2003 10/2024\u3000x", {"10/2024"}}));

class Index : public ::testing::Test {
protected:
    // A printout with one page per content stream.
    std::filesystem::path printout(const std::string& name, std::initializer_list<std::string> pages) {
        PdfMaker pdf;
        // Each string is the raw content of a page, so callers wrap visible text in text_op().
        for (const auto& content : pages) pdf.page(content);
        auto path = dir / name;
        pdf.save(path);
        return path;
    }
    std::filesystem::path printout(const std::string& name, const std::string& text) {
        return printout(name, {text_op(72, 700, 10, text)});
    }

    // Reduces entries to their paths in the order given, so one comparison covers both which
    // printouts match and their order.
    static std::vector<std::filesystem::path> paths(const std::vector<IndexEntry>& entries) {
        std::vector<std::filesystem::path> out;
        for (const auto& e : entries) out.push_back(e.pdf);
        return out;
    }

    testing::TempDir dir;
};

TEST_F(Index, MapsEveryNumberToThePrintoutsInInputOrder) {
    auto a = printout("a.pdf", "Faktura VAT FS 12/2024 z dnia 02-12-2024");
    auto b = printout("b.pdf", "Korekta do FS 12/2024, faktura FS 13/2024");
    auto c = printout("c.pdf", {text_op(72, 700, 10, "Faktura FS 14/2024"), text_op(72, 700, 10, "strona 2: FS 14/2024")});
    auto none = printout("none.pdf", "Potwierdzenie bez numeru");
    auto d = printout("d.pdf", "Duplikat FS 12/2024");

    PdfIndex index = ridara::index({a, b, c, none, d});
    using Paths = std::vector<std::filesystem::path>;
    EXPECT_EQ(paths(index["12/2024"]), (Paths{a, d}));
    // The comma printed after the number in b.pdf is part of the key, which is why b is missing
    // under "12/2024" above.
    EXPECT_EQ(paths(index["12/2024,"]), (Paths{b}));
    EXPECT_EQ(paths(index["13/2024"]), (Paths{b}));
    EXPECT_EQ(paths(index["14/2024"]), (Paths{c}));  // once, though on both pages
    // The keys are 12/2024, the same with a comma, 13/2024 and 14/2024; none.pdf adds nothing.
    EXPECT_EQ(index.size(), 4u);

    // One document text per printout, shared by its numbers.
    EXPECT_EQ(*index["13/2024"][0].text, "Korekta do FS 12/2024, faktura FS 13/2024");
    // Compares the pointers, not the characters: both numbers of b.pdf must share one text object.
    EXPECT_EQ(index["13/2024"][0].text, index["12/2024,"][0].text);
    // The text of both pages is joined by a single space.
    EXPECT_EQ(*index["14/2024"][0].text, "Faktura FS 14/2024 strona 2: FS 14/2024");
}

TEST_F(Index, LineBreakOrNoBreakSpaceBeforeTheNumberStillMatches) {
    auto broken = printout("broken.pdf", {text_op(72, 700, 10, "Faktura VAT FS") + text_op(72, 686, 10, "15/2024")});
    // The literal is split because a hex escape takes as many hex digits as follow; unsplit, the
    // 16 would become part of it.
    auto nbsp = printout("nbsp.pdf", "Faktura VAT FS\xA0" "16/2024");
    PdfIndex index = ridara::index({broken, nbsp});
    // Stops the test if the number is missing, since [] would then give an empty list and [0]
    // would read past its end.
    ASSERT_EQ(index.count("15/2024"), 1u);
    EXPECT_EQ(*index["15/2024"][0].text, "Faktura VAT FS 15/2024");
    ASSERT_EQ(index.count("16/2024"), 1u);
    EXPECT_EQ(*index["16/2024"][0].text, "Faktura VAT FS 16/2024");
}

TEST_F(Index, PrintoutThatCannotBeReadFailsNamingTheFile) {
    // A readable printout goes first in each call, so the message has to single out the bad file,
    // and one bad file must fail the whole call.
    auto good = printout("good.pdf", "Faktura FS 1/2024");
    PdfMaker locked;
    locked.page(text_op(72, 700, 10, "Faktura FS 2/2024"));
    locked.save(dir / "locked.pdf", "secret");
    testing::write_file(dir / "damaged.pdf", "%PDF-1.7\n1 0 obj <</Type /Catalog /Pages 2 0 R");
    testing::write_file(dir / "empty.pdf", "");
    // A folder with a PDF's name; missing.pdf in the list below is not created at all.
    std::filesystem::create_directory(dir / "folder.pdf");

    for (const char* name : {"locked.pdf", "damaged.pdf", "empty.pdf", "folder.pdf", "missing.pdf"}) {
        SCOPED_TRACE(name);
        const std::string message = message_of<Failure>([&] { ridara::index({good, dir / name}); });
        EXPECT_TRUE(contains(message, (dir / name).string())) << message;
    }
}

TEST_F(Index, PrintoutEncryptedWithoutOpenPasswordIsRead) {
    PdfMaker pdf;
    pdf.page(text_op(72, 700, 10, "Faktura FS 3/2024"));
    // The password for opening is empty and only the owner's is set, so the file is encrypted but
    // opens without asking.
    pdf.save(dir / "owner.pdf", "", "owner-only");
    PdfIndex index = ridara::index({dir / "owner.pdf"});
    EXPECT_EQ(index.count("3/2024"), 1u);
}

TEST(IndexExamples, EveryBundledPrintoutStandsUnderItsNumber) {
    const auto dir = testing::example_dir();
    // The number comes from the printed text and not from the file name: the confirmation for
    // 17/2024 is indexed like an invoice.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"FS_12_2024.pdf", "12/2024"}, {"FS_13_2024.pdf", "13/2024"}, {"FS_14_2024.pdf", "14/2024"},
        {"FS_15_2024.pdf", "15/2024"}, {"FS_16_2024.pdf", "16/2024"}, {"Potwierdzenie_FS_17_2024.pdf", "17/2024"},
        {"FS_18_2024.pdf", "18/2024"}, {"FS_19_2024.pdf", "19/2024"},
    };
    std::vector<std::filesystem::path> pdfs;
    for (const auto& [file, number] : expected) pdfs.push_back(dir / file);
    PdfIndex index = ridara::index(pdfs);
    for (const auto& [file, number] : expected) {
        SCOPED_TRACE(file);
        ASSERT_EQ(index.count(number), 1u);
        const auto& entries = index.at(number);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].pdf, dir / file);
        EXPECT_NE(entries[0].text->find("FS " + number), std::string::npos);
    }
}

TEST(IndexPageCount, APrintoutOfMorePagesThanAnInvoiceHasIsLeftOutWithALogLine) {
    testing::TempDir dir;
    struct Case {
        // A printout with exactly the maximum number of pages is still indexed; one page more is
        // left out.
        int pages;
        bool indexed;
    } cases[] = {{kMaxPrintoutPages, true}, {kMaxPrintoutPages + 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pages);
        std::filesystem::path pdf = dir / ("pages" + std::to_string(c.pages) + ".pdf");
        testing::PdfMaker maker;
        // The number stands on the first page and the others are blank, so the page count alone
        // decides the result.
        maker.page(text_op(72, 700, 12, "Faktura VAT FS 7/2024"));
        for (int i = 1; i < c.pages; ++i) maker.page("");
        maker.save(pdf);
        std::vector<std::string> lines;
        PdfIndex result = index({pdf}, [&](const std::string& line) { lines.push_back(line); });
        // Unlike an unreadable file, a printout that is too long does not fail the call: it is
        // skipped, with one log line that gives its name and page count. The expected line spells
        // out the limit of 2000, so it has to change along with kMaxPrintoutPages.
        EXPECT_EQ(result.count("7/2024"), c.indexed ? 1u : 0u);
        if (c.indexed)
            EXPECT_TRUE(lines.empty());
        else
            EXPECT_EQ(lines, (std::vector<std::string>{"Pominięto " + pdf.filename().string() + ": " +
                                                       std::to_string(c.pages) +
                                                       " stron, to nie wydruk faktury (najwyżej 2000)"}));
    }
}

}  // namespace
}  // namespace ridara
