/*
 * Builds invoice exports together with printouts that match them, passes both to reconcile(), and
 * checks either the resulting invoice or the exact refusal text. Fixture starts from an invoice
 * that reconciles; a test changes its fields and then calls run(), which assembles the document
 * and the PDF index from the fields as they stand. Parameterized tables drive the refused and the
 * accepted changes through that same path. Later tests use real or generated PDFs, where names,
 * rows and dates are read from the page layout, and the last one reconciles a whole directory of
 * examples.
 */
#include "invoice/reconcile.h"

#include "core/failure.h"
#include "core/text.h"
#include "invoice/epp.h"
#include "invoice/index.h"
#include "invoice/export_fixture.h"
#include "support/epp_records.h"
#include "support/pdfmake.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ridara {
namespace {

using testing::Export;
using testing::TempDir;

// These texts are compared whole with what() of a refusal, so a change of wording, letter case or
// punctuation in reconcile() must be made here as well. Messages that end in a product code or a
// transaction kind are spelled out in the cases instead.
constexpr const char* kBadIssue = "Brak lub błędna data wystawienia w EPP";
constexpr const char* kNoPrintout = "Brak PDF lub kilka PDF o tym numerze";
constexpr const char* kDateMismatch = "Data EPP i PDF różna lub brak daty na wydruku";
constexpr const char* kParties = "Niezgodne strony transakcji";
constexpr const char* kCurrency = "Waluta poza zakresem";
constexpr const char* kReverseCharge = "Nie potwierdzono odwrotnego obciążenia";
constexpr const char* kVatin = "Sprawdź VATIN nabywcy";
constexpr const char* kBuyerNip = "Niezgodny NIP nabywcy";
constexpr const char* kSums = "Błąd sum EPP";
constexpr const char* kGross = "Brutto lub waluta różni się od PDF";
constexpr const char* kPayment = "Obsługiwany przelew odroczony bez przedpłaty";
constexpr const char* kDueDate = "Niezgodny termin zapłaty";
constexpr const char* kAccount = "Brak jednoznacznego rachunku PL";
constexpr const char* kIban = "Niepoprawny IBAN";
constexpr const char* kRate = "Niezgodna stawka i typ transakcji";
constexpr const char* kPrice = "Niezgodna cena × ilość. Sprawdź rabat";
constexpr const char* kDeliveryUnclear = "Nie można jednoznacznie ustalić kraju dostawy z PDF";
constexpr const char* kDeliveryConflict = "Sprzeczne kraje dostawy w PDF";
constexpr const char* kDeliveryNotEu = "Brak prawidłowego zagranicznego kraju UE dla WDT";

// A one-page PDF without text: for the steps that only read the document text
// from the index, the printout must merely open and show no conflicting date.
constexpr std::string_view kBlankPdf =
    "%PDF-1.4\n"
    "1 0 obj <</Type/Catalog/Pages 2 0 R>> endobj\n"
    "2 0 obj <</Type/Pages/Kids[3 0 R]/Count 1>> endobj\n"
    "3 0 obj <</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]>> endobj\n"
    "trailer <</Root 1 0 R/Size 4>>\n"
    "%%EOF\n";

// A printout that shows the text on one line of one page, so that the steps that
// read the printout itself (the sorted first page, the text blocks, the rows of
// the lines) see the very text that the index holds.
void render(const std::string& text, const std::filesystem::path& path) {
    // The page grows with the text so that nothing runs off its right edge: 20 points of margin on
    // either side plus 0.7 of the font size per character. With size 4, a text of 500 characters
    // gets 40 + 0.7 * 4 * 500 = 1440 points.
    testing::PdfMaker pdf;
    pdf.embed_font();
    const float size = 4, width = 40 + 0.7f * size * float(length(text));
    pdf.page("BT /Emb 4 Tf 20 400 Td " + pdf.glyphs(text) + " Tj ET", width, 842);
    pdf.save(path);
}

// Changes the first occurrence only, so `from` must be long enough to single out its place. A
// fatal assertion leaves just this helper: when `from` is absent the text stays as it was, the
// test is marked failed, and the caller runs on.
void replace(std::string& text, std::string_view from, std::string_view to) {
    auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

// One consistent FS invoice of two lines and its printout's document text, in
// one of the three VAT treatments. Each test case changes one thing.
struct Fixture {
    // Tests write to these fields directly. Nothing is derived from them until run(), so changes
    // may come in any order, but a test that alters a figure has to alter its counterparts in the
    // header, the lines and the text itself.
    testing::SellerFields info;
    testing::HeaderFields header;
    std::vector<testing::LineFields> lines;
    GoodsTable goods;
    BuyerTable buyers;
    std::string text;
    std::filesystem::path pdf;
    int copies = 1;  // printouts filed under the number
    std::filesystem::path rendered;  // while `pdf` is this file, it shows `text`

    // Fills in the domestic case first and then rewrites the parts that differ for K and AE, so
    // the S values double as the base of all three. The printout path is kept twice: tests may
    // repoint `pdf`, while `rendered` goes on naming the file that run() is allowed to draw.
    explicit Fixture(std::string_view cat, const std::filesystem::path& printout) : pdf(printout), rendered(printout) {
        info.format_version("1.12");
        info.code_page("1250");
        info.name("Zorza Technika Sp. z o.o.");
        info.nip("6772013454");
        info.country("PL");

        header.block_kind("FS");
        header.number("12/2024");
        header.buyer_id("BUYER");
        header.buyer_name("Wiślany  Dom Sp. z o.o.");  // norm joins the double space
        header.buyer_city(" Kraków ");
        header.buyer_postcode("30-348");
        header.buyer_nip("526-025-09-95");
        header.issue_date("20241202000000");
        header.line_count("2");
        header.net_total("1000.0000");
        header.vat_total("230.0000");
        header.gross_total("1230.0000");
        header.payment_form("Odroczony");
        header.due_date("20241216000000");
        header.amount_to_pay("1230.0000");
        header.currency("PLN");
        header.transaction_kind("0");
        header.buyer_country("PL");
        // Two lines with equal amounts: 20 x 25 = 500 and 2 x 250 = 500 net, each with 23% VAT of
        // 115. They add up to the header's 1000 net, 230 VAT and 1230 gross.
        lines = {line("1", "GN-2X-B", "20.0000", "25.0000", "23.0000", "500.0000", "115.0000", "615.0000"),
                 line("2", "YDY-3X25", "2.0000", "250.0000", "23.0000", "500.0000", "115.0000", "615.0000")};
        goods = {{"GN-2X-B", "Gniazdo podwójne, białe"}, {"YDY-3X25", "Przewód YDY 3x2,5 450/750 V"}};
        // Keyed by the header's buyer_id. The number here carries the country prefix and no
        // hyphens, while the header and the text give the same digits as 526-025-09-95.
        buyers = {{"BUYER", "PL5260250995"}};
        text =
            "Faktura VAT FS 12/2024 Data wystawienia 02-12-2024 Sprzedawca Zorza Technika Sp. z o.o. "
            "NIP 677-201-34-54 Nabywca Wiślany Dom Sp. z o.o. ul. Zakopiańska 62, 30-348 Kraków NIP 526-025-09-95 "
            "Lp Nazwa 1 Gniazdo podwójne, białe 20 szt 25,00 500,00 23% 2 Przewód YDY 3x2,5 450/750 V 2 szt "
            "250,00 500,00 23% Razem do zapłaty 1 230,00 PLN Płatność: przelew, termin 16-12-2024 "
            "Rachunek 86 1750 1237 0000 4826 1195 0027";

        // The transaction kind selects the treatment: 0 stands for S in the base, 2 for K and 12
        // for AE. Both foreign cases drop the buyer's NIP and give a VATIN instead, in the table
        // and in the text alike, because the two are compared.
        if (cat == "K") {
            header.transaction_kind("2");
            header.buyer_country("DE");
            header.buyer_nip("");
            buyers["BUYER"] = "DE123456789";
            replace(text, "NIP 526-025-09-95", "VATIN DE123456789 Kraj dostawy: Niemcy");
        } else if (cat == "AE") {
            // Reverse charge has no delivery country in its text. What it needs there is the
            // phrase on the reverse charge, which stands beside the VATIN.
            header.transaction_kind("12");
            header.buyer_country("CZ");
            header.buyer_nip("");
            buyers["BUYER"] = "CZ12345678";
            replace(text, "NIP 526-025-09-95", "VATIN CZ12345678 Odwrotne obciążenie");
        }
        // Both foreign treatments carry no VAT, so gross equals net: 1000 in the header and 500 on
        // each line. The amount to pay has to follow the gross, or the invoice would count as
        // prepaid.
        if (cat != "S") {
            header.vat_total("0.0000");
            header.gross_total("1000.0000").amount_to_pay("1000.0000");
            header.currency("EUR");
            // The two treatments are told apart on the lines by the rate, 0 for K and -4 for AE.
            // Each gross value is copied from that line's own net value.
            for (auto& l : lines) l.vat_rate(cat == "K" ? "0.0000" : "-4.0000").vat_value("0.0000").gross_value(l.net_value());
            replace(text, "1 230,00 PLN", "1 000,00 EUR");
            // The rows print the rate these lines carry.
            const char* rate = cat == "K" ? "0%" : "np.";
            // The word after the rate picks the row, since both rows end in "500,00 23%": the
            // first is followed by the ordinal 2 of the next row, the second by "Razem".
            replace(text, "500,00 23% 2", std::string("500,00 ") + rate + " 2");
            replace(text, "500,00 23% Razem", std::string("500,00 ") + rate + " Razem");
        }
    }

    // Static, so that tests can build whole replacement tables without a fixture at hand. The
    // values are export strings and keep whatever scale the test gives them, such as "23", "23.00"
    // or "23.0000".
    static testing::LineFields line(std::string no, std::string code, std::string qty, std::string price,
                                    std::string rate, std::string net, std::string vat, std::string gross) {
        return testing::LineFields::of(no, code, qty, price, rate, net, vat, gross);
    }

    // Mutable because run() is const and still stores the document it builds. As a member it lives
    // as long as the fixture, beyond the return of run(); the next run() replaces it.
    mutable FsDocument document;

    // Rebuilds the printout, the index and the document at each call, so a test can change a field
    // and run the same fixture again. The index key is fixed at 12/2024: a header with another
    // number finds no printout.
    Invoice run() const {
        // A test that points `pdf` at its own file keeps that file untouched. Otherwise the text
        // is drawn anew, so that the page agrees with changes made since the last call.
        if (pdf == rendered) render(text, pdf);
        auto shared = std::make_shared<const std::string>(text);
        PdfIndex index;
        // Each copy is a separate entry under the same number, although path and text are shared.
        // With `copies` at 2 the number is therefore ambiguous, which is what the TwoPrintouts
        // case needs.
        for (int i = 0; i < copies; ++i) index["12/2024"].push_back({pdf, shared});
        document = FsDocument{header, testing::records(lines)};
        return reconcile(info, goods, buyers, document, index);
    }
};

class ReconcileTest : public ::testing::Test {
protected:
    // Gives the path a valid PDF from the start. A fixture that keeps this path has it overwritten
    // by run() with a page that shows its text.
    void SetUp() override { testing::write_file(blank, kBlankPdf); }
    Fixture make(std::string_view cat = "S") const { return Fixture(cat, blank); }

    // Declared before `blank`, because members are initialized in order of declaration and the
    // path is built from the directory.
    TempDir dir;
    std::filesystem::path blank = dir / "blank.pdf";
};

// Turns a refusal into its text so that it can be compared in one expectation. Other exceptions
// are not caught and fail the test, which keeps a run-time failure from passing as a refusal; a
// successful run gives a marker that equals none of the messages.
std::string refusal(const Fixture& f) {
    try {
        f.run();
    } catch (const RequirementFailure& e) {
        return e.what();
    }
    return "(no refusal)";
}

// Covers the whole result of the unchanged S fixture, so it also proves the base from which the
// refusal cases start. The IBAN is the printed account with its spaces removed and PL put in
// front, and the totals come out with two decimals although the export holds four.
TEST_F(ReconcileTest, DomesticInvoiceIsReconciled) {
    Fixture f = make();
    Invoice inv = f.run();
    EXPECT_EQ(inv.number, "FS 12/2024");
    EXPECT_EQ(inv.issue_date, (Date{2024, 12, 2}));
    EXPECT_EQ(inv.pdf, blank);
    EXPECT_EQ(inv.printout_text, f.text);
    EXPECT_FALSE(inv.confirmation);
    EXPECT_EQ(inv.category, VatCategory::S);
    EXPECT_EQ(inv.ship_to, "");
    EXPECT_EQ(inv.ship_to_note, "");
    EXPECT_EQ(inv.buyer_vat_id, "PL5260250995");
    EXPECT_EQ(inv.buyer_postcode, "30-348");
    EXPECT_EQ(inv.net_total.str(), "1000.00");
    EXPECT_EQ(inv.vat_total.str(), "230.00");
    EXPECT_EQ(inv.gross_total.str(), "1230.00");
    EXPECT_EQ(inv.iban, "PL86175012370000482611950027");
    EXPECT_EQ(inv.names, (std::map<std::string, std::string>{{"1", "Gniazdo podwójne, białe"},
                                                             {"2", "Przewód YDY 3x2,5 450/750 V"}}));
    ASSERT_EQ(inv.groups.size(), 1u);
    EXPECT_EQ(inv.groups[0].first, 23);
    // Both lines are at 23% and share one group: 500 + 500 net and 115 + 115 VAT.
    EXPECT_EQ(inv.groups[0].second.net, Decimal(1000));
    EXPECT_EQ(inv.groups[0].second.vat, Decimal(230));
    EXPECT_TRUE(inv.printout);  // still open for PDF preparation
    EXPECT_EQ(inv.seller().nip(), "6772013454");
    EXPECT_EQ(inv.line_records.size(), 2u);
}

// The country comes from the printed "Kraj dostawy: Niemcy", which is turned into the code DE. The
// note repeats that code and names the PDF as its source.
TEST_F(ReconcileTest, IntraCommunitySupplyGetsItsDeliveryCountry) {
    Invoice inv = make("K").run();
    EXPECT_EQ(inv.category, VatCategory::K);
    EXPECT_EQ(inv.ship_to, "DE");
    EXPECT_EQ(inv.ship_to_note, " · WDT DE (PDF)");
    EXPECT_EQ(inv.buyer_vat_id, "DE123456789");
    ASSERT_EQ(inv.groups.size(), 1u);
    EXPECT_EQ(inv.groups[0].first, 0);
}

// The lines carry the rate -4, yet their amounts are collected under group 0, the same key that K
// gets from its real rate of 0. The category, not the group key, tells the two apart.
TEST_F(ReconcileTest, ReverseChargeLandsInGroupZero) {
    Fixture f = make("AE");
    replace(f.text, "Odwrotne obciążenie", "ODWROTNE OBCIĄŻENIE");  // compared lower-cased
    Invoice inv = f.run();
    EXPECT_EQ(inv.category, VatCategory::AE);
    EXPECT_EQ(inv.ship_to, "");
    EXPECT_EQ(inv.ship_to_note, "");
    ASSERT_EQ(inv.groups.size(), 1u);
    EXPECT_EQ(inv.groups[0].first, 0);
    EXPECT_EQ(inv.groups[0].second.net, Decimal(1000));
}

// Four lines at 23, 8, 23 and 5 percent give three groups in the order 23, 8, 5. Lines one and
// three join although one says "23" and the other "23.00", so rates are compared as numbers.
TEST_F(ReconcileTest, GroupsFollowTheFirstOccurrenceOfEachRate) {
    Fixture f = make();
    f.lines = {Fixture::line("1", "GN-2X-B", "1", "100.00", "23", "100.00", "23.00", "123.00"),
               Fixture::line("2", "YDY-3X25", "1", "100.00", "8.00", "100.00", "8.00", "108.00"),
               Fixture::line("3", "GN-2X-B", "3", "0.333", "23.00", "1.00", "0.23", "1.23"),
               Fixture::line("1", "YDY-3X25", "7.99", "100.120", "5", "799.96", "39.998", "839.958")};
    // The sums keep all decimals: net 100 + 100 + 1 + 799.96 = 1000.96, VAT 23 + 8 + 0.23 + 39.998
    // = 71.228, gross 1072.188. The amount to pay is given rounded, as 1072.19, and still counts
    // as unpaid in full.
    f.header.net_total("1000.96");
    f.header.vat_total("71.228");
    f.header.gross_total("1072.188");
    f.header.amount_to_pay("1072.19");
    // The printout shows the rounded gross, 1 072,19, for the export's 1072.188.
    replace(f.text, "1 230,00 PLN", "1 072,19 PLN");
    // Each line in a row of its own, lines of one product in export order.
    replace(f.text, "Razem do", "3 Gniazdo podwójne, białe 1 szt 100,00 100,00 23% 4 Przewód YDY 3x2,5 450/750 V 1 szt "
                                "100,00 100,00 8% 5 Gniazdo podwójne, białe 3 szt 0,333 1,00 23% "
                                "6 Przewód YDY 3x2,5 450/750 V 7,99 szt 100,12 799,96 5% Razem do");
    Invoice inv = f.run();
    ASSERT_EQ(inv.groups.size(), 3u);
    EXPECT_EQ(inv.groups[0].first, 23);
    EXPECT_EQ(inv.groups[1].first, 8);
    EXPECT_EQ(inv.groups[2].first, 5);
    EXPECT_EQ(inv.groups[0].second.net, Decimal::parse("101.00"));
    EXPECT_EQ(inv.groups[0].second.vat, Decimal::parse("23.23"));
    // The VAT of the last line, 5% of 799.96, is the only amount in its group, so a rounding
    // during summation would show here as 40.00.
    EXPECT_EQ(inv.groups[2].second.vat.str(), "39.998");  // sums are not rounded
    EXPECT_EQ(inv.vat_total.str(), "71.23");
    // A later line with the same number replaces the name.
    EXPECT_EQ(inv.names.size(), 3u);
    // Line numbers are the keys of the names. Two of the four lines carry number 1, which leaves
    // three entries, with the name of the last line under that number.
    EXPECT_EQ(inv.names.at("1"), "Przewód YDY 3x2,5 450/750 V");
}

// Without a postcode in the header, five digits are sought in the text behind the buyer's city and
// a comma. The base text has "30-348 Kraków NIP", where no comma follows the city, so the appended
// piece alone decides each case.
TEST_F(ReconcileTest, BuyerPostcodeIsFoundAfterTheCity) {
    struct Case {
        const char* printed;
        const char* post;
    };
    const Case cases[] = {
        {"Kraków, 30348 ul.", "30348"},
        {"Kraków, 30348", "30348"},           // at the end of the text
        {"Kraków, 303481 ul.", ""},           // six digits
        {"Kraków, 30348a ul.", ""},           // no word boundary after the digits
        {"Kraków 30348 ul.", ""},             // the comma is required
        {"Kraków, 30348 Kraków, 31416", "30348"},  // the first match
    };
    for (const auto& c : cases) {
        Fixture f = make();
        // Blanks count as a missing postcode; with the fixture's 30-348 in place the header would
        // supply the value.
        f.header.buyer_postcode("  ");
        f.text += std::string(" ") + c.printed;
        // An unmatched text is no reason for refusal: the invoice reconciles with an empty
        // postcode.
        EXPECT_EQ(f.run().buyer_postcode, c.post) << c.printed;
    }
}

// Equal accounts are counted as one after normalization, whatever way they are written. The three
// steps build on one another: every replacement looks for the text that the previous one left.
TEST_F(ReconcileTest, AccountPrintedTwiceCountsOnce) {
    Fixture f = make();
    f.text += " Konto: 86 1750 1237 0000 4826 1195 0027.";
    EXPECT_EQ(f.run().iban, "PL86175012370000482611950027");
    replace(f.text, "Rachunek 86", "Rachunek PL 86");  // the code followed by a space is harmless
    EXPECT_EQ(f.run().iban, "PL86175012370000482611950027");
    // The first mention now carries the country code joined to the digits while the appended
    // "Konto:" still lacks it, so this also shows that the two forms are counted as one account.
    replace(f.text, "Rachunek PL 86", "IBAN PL86");  // the IBAN form is the same account
    EXPECT_EQ(f.run().iban, "PL86175012370000482611950027");
}

// One change to a fixture and the result expected from it. The name becomes part of the test's
// name, so it must be unique within its table and consist of letters, digits or underscores; `cat`
// chooses the treatment that the change starts from.
struct RefusalCase {
    const char* name;
    const char* cat;
    std::function<void(Fixture&)> change;
    std::string message;
};

// Lets GoogleTest print a parameter by its name; without a printer it would dump the bytes of the
// struct.
std::ostream& operator<<(std::ostream& os, const RefusalCase& c) { return os << c.name; }

class RefusalTest : public ReconcileTest, public ::testing::WithParamInterface<RefusalCase> {};

// Compares the whole message rather than looking for a part of it, so a refusal by another step
// than the one intended fails the test.
TEST_P(RefusalTest, RefusesWithTheStepsMessage) {
    Fixture f = make(GetParam().cat);
    GetParam().change(f);
    EXPECT_EQ(refusal(f), GetParam().message);
}

// Changes that the invoice must survive.
class AcceptedTest : public ReconcileTest, public ::testing::WithParamInterface<RefusalCase> {};

// Checks only that nothing is thrown. An exception of whatever kind fails it, refusals and
// run-time failures alike.
TEST_P(AcceptedTest, StillReconciles) {
    Fixture f = make(GetParam().cat);
    GetParam().change(f);
    EXPECT_NO_THROW(f.run());
}

// Grouped by the step that must refuse, in the order in which reconcile() takes them. A case has
// to leave the earlier steps satisfied, otherwise their message would come first; that is why some
// changes also adjust the text or other header fields.
const RefusalCase kRefusals[] = {
    // 1. issue date
    {"IssueDate13Digits", "S", [](Fixture& f) { f.header.issue_date("2024120200000"); }, kBadIssue},
    {"IssueDateWithSpace", "S", [](Fixture& f) { f.header.issue_date("2024120 000000"); }, kBadIssue},
    // 2. printout
    {"NoPrintout", "S", [](Fixture& f) { f.header.number("13/2024"); }, kNoPrintout},
    {"NumberNotTrimmed", "S", [](Fixture& f) { f.header.number("12/2024 "); }, kNoPrintout},
    {"TwoPrintouts", "S", [](Fixture& f) { f.copies = 2; }, kNoPrintout},
    // 4. issue date on the printout
    {"ColonAfterLabel", "S", [](Fixture& f) { replace(f.text, "wystawienia 02", "wystawienia: 02"); }, kDateMismatch},
    {"OtherDate", "S", [](Fixture& f) { replace(f.text, "02-12-2024 Sprzedawca", "03-12-2024 Sprzedawca"); },
     kDateMismatch},
    {"SecondDate", "S", [](Fixture& f) { f.text += " Data wystawienia 01-12-2024"; }, kDateMismatch},
    {"LabelCaseSensitive", "S", [](Fixture& f) { replace(f.text, "Data wystawienia", "data wystawienia"); },
     kDateMismatch},
    {"ConfirmationNeedsOtherLabel", "S", [](Fixture& f) { f.text += " Potwierdzenie sprzedaży"; }, kDateMismatch},
    // 5. parties
    {"BuyerName", "S", [](Fixture& f) { f.header.buyer_name("Wiślany Dom S.A."); }, kParties},
    {"BuyerCity", "S", [](Fixture& f) { f.header.buyer_city("Kielce"); }, kParties},
    {"SellerNipWithHyphens", "S", [](Fixture& f) { f.info.nip("677-201-34-54"); }, kParties},
    // 6. currency
    {"Usd", "S", [](Fixture& f) { f.header.currency("USD"); }, kCurrency},
    {"LowerCaseCurrency", "S", [](Fixture& f) { f.header.currency("pln"); }, kCurrency},
    // 7. VAT category
    {"Kind012", "S", [](Fixture& f) { f.header.transaction_kind("012"); }, "Nieobsługiwany rodzaj transakcji 012"},
    {"Kind12Blank", "S", [](Fixture& f) { f.header.transaction_kind("12 "); }, "Nieobsługiwany rodzaj transakcji 12 "},
    {"Kind1", "S", [](Fixture& f) { f.header.transaction_kind("1"); }, "Nieobsługiwany rodzaj transakcji 1"},
    // 8. delivery country
    {"DeliveryUnclear", "K", [](Fixture& f) { replace(f.text, ": Niemcy", ": Republika Federalna Niemiec"); },
     kDeliveryUnclear},
    {"DeliveryConflict", "K", [](Fixture& f) { f.text += " Lieferland: Österreich"; }, kDeliveryConflict},
    {"DeliveryPoland", "K", [](Fixture& f) { replace(f.text, ": Niemcy", ": Polska"); }, kDeliveryNotEu},
    {"BuyerCountryOutsideEu", "K",
     [](Fixture& f) {
         // With no delivery country printed, the header's buyer country takes its place, so the
         // refusal can be provoked through the header. CH lies outside the EU.
         replace(f.text, " Kraj dostawy: Niemcy", "");
         f.header.buyer_country("CH");
     },
     kDeliveryNotEu},
    // 9. reverse charge
    {"NoReverseCharge", "AE", [](Fixture& f) { replace(f.text, "Odwrotne obciążenie", "Odwrotne"); },
     kReverseCharge},
    // 10. buyer identification
    {"VatinMissing", "K", [](Fixture& f) { f.buyers.clear(); }, kVatin},
    {"VatinOtherCountry", "AE", [](Fixture& f) { f.header.buyer_country("SK"); }, kVatin},
    {"VatinPrefixCaseSensitive", "K",
     [](Fixture& f) {
         // With the printed country removed, the header's "de" is used for delivery and gets past
         // that step. It then fails to match the capital DE at the start of the VATIN, so the
         // message is the one of the later step.
         replace(f.text, " Kraj dostawy: Niemcy", "");
         f.header.buyer_country("de");
     },
     kVatin},
    {"VatinNotPrinted", "AE", [](Fixture& f) { replace(f.text, "CZ12345678", "CZ 12345678"); }, kVatin},
    {"BuyerNip", "S", [](Fixture& f) { f.header.buyer_nip("526-025-09-96"); }, kBuyerNip},
    // 12-13. totals
    // Each breaks its own sum only: the header totals still add up.
    {"NetSum", "S", [](Fixture& f) { f.lines[0].net_value("500.01"); }, kSums},
    {"VatSum", "S", [](Fixture& f) { f.lines[1].vat_value("115.01"); }, kSums},
    {"GrossSum", "S", [](Fixture& f) { f.lines[0].gross_value("615.10"); }, kSums},
    {"RoundedTotalsDisagree", "S",
     [](Fixture& f) {
         // 1000.005 + 230.005 = 1230.01 exactly, but 1000.01 + 230.01 is not 1230.01
         f.lines[0].net_value("500.005");
         // The line's VAT and net value both end in half a grosz, which makes the exact sums agree
         // and the rounded ones differ.
         f.lines[0].vat_value("115.005");
         f.lines[0].gross_value("615.01");
         // The header repeats the exact line sums, 500.005 + 500 = 1000.005 and 115.005 + 115 =
         // 230.005, so the comparison of lines with header passes and the rounded totals are left
         // as the cause.
         f.header.net_total("1000.005");
         f.header.vat_total("230.005");
         f.header.gross_total("1230.01").amount_to_pay("1230.01");
         replace(f.text, "1 230,00", "1 230,01");
     },
     kSums},
    // 14. gross on the printout
    {"GrossWithPoints", "S", [](Fixture& f) { replace(f.text, "1 230,00 PLN", "1.230,00 PLN"); }, kGross},
    {"GrossOtherCurrency", "S", [](Fixture& f) { replace(f.text, "1 230,00 PLN", "1 230,00 EUR"); }, kGross},
    {"ZlotyForEuro", "K", [](Fixture& f) { replace(f.text, "1 000,00 EUR", "1 000,00 zł"); }, kGross},
    {"EuroSign", "K", [](Fixture& f) { replace(f.text, "1 000,00 EUR", "1 000,00 €"); }, kGross},
    // An export gross of 230,00 is not the tail of a printed 1 230,00.
    {"GrossOnlyTheTail", "S",
     [](Fixture& f) {
         // The new lines are consistent in themselves: 100 + 86.99 = 186.99 net, 23 + 20.01 =
         // 43.01 VAT and 123 + 107 = 230 gross. The earlier steps therefore pass and the search
         // for the gross is reached.
         f.lines = {Fixture::line("1", "GN-2X-B", "1", "100.00", "23", "100.00", "23.00", "123.00"),
                    Fixture::line("2", "YDY-3X25", "1", "86.99", "23", "86.99", "20.01", "107.00")};
         f.header.net_total("186.99");
         f.header.vat_total("43.01");
         f.header.gross_total("230.00").amount_to_pay("230.00");
         // Only row figures are added; the total in the text remains 1 230,00 PLN. Its last
         // characters read 230,00 PLN, which must not be taken for the export's gross.
         f.text += " 1 szt 100,00 100,00 23% 1 szt 86,99 86,99 23%";
     },
     kGross},
    // 15. payment
    {"Prepaid", "S", [](Fixture& f) { f.header.amount_to_pay("1229.99"); }, kPayment},
    {"NoDueDate", "S", [](Fixture& f) { f.header.due_date(""); }, kPayment},
    {"PaymentFormLowerCase", "S", [](Fixture& f) { f.header.payment_form("Przelew odroczony"); }, kPayment},
    // 16. due date
    {"DueDate", "S", [](Fixture& f) { f.header.due_date("20241217000000"); }, kDueDate},
    {"ElPrefixOutsideGreece", "K", [](Fixture& f) {
         // The buyer's country stays DE. The prefix EL is accepted for a buyer in GR, as the
         // accepted cases show, and for DE it is refused even though the table and the printout
         // agree on the number.
         f.buyers["BUYER"] = "EL094259216";
         replace(f.text, "VATIN DE123456789", "VATIN EL094259216");
     }, kVatin},
    {"DueDateLabelDiffers", "S", [](Fixture& f) { f.text += " Termin zapłaty 17-12-2024"; }, kDueDate},
    {"DueDateLabelledTwice", "S", [](Fixture& f) { f.text += " Termin płatności: 16-12-2024 Termin zapłaty 02-12-2024"; },
     kDueDate},
    // The label in any letter case, with or without a colon and a space after it.
    {"DueDateLabelInCapitals", "S", [](Fixture& f) { f.text += " TERMIN PŁATNOŚCI 17-12-2024"; }, kDueDate},
    {"DueDateLabelInLowerCase", "S", [](Fixture& f) { f.text += " termin zapłaty: 17-12-2024"; }, kDueDate},
    {"DueDateLabelColonOnly", "S", [](Fixture& f) { f.text += " Termin Płatności:17-12-2024"; }, kDueDate},
    // 17. bank account
    {"NoAccount", "S", [](Fixture& f) { replace(f.text, "86 1750", "86-1750"); }, kAccount},
    {"CodeJoinedToOtherLetters", "S", [](Fixture& f) { replace(f.text, "Rachunek 86", "Rachunek XPL86"); }, kAccount},
    {"IbanAndOtherAccount", "S",
     [](Fixture& f) { f.text += " IBAN PL87 1750 1237 0000 4826 1195 0027"; }, kAccount},
    {"DigitJoined", "S", [](Fixture& f) { replace(f.text, "0027", "00271"); }, kAccount},
    {"TwoAccounts", "S", [](Fixture& f) { f.text += " 86 1750 1237 0000 4826 1195 0028"; }, kAccount},
    // 18. IBAN
    {"CheckDigits", "S", [](Fixture& f) { replace(f.text, "Rachunek 86", "Rachunek 87"); }, kIban},
    // 19. lines
    {"UnknownProduct", "S", [](Fixture& f) { f.lines[1].product_code("NONE"); }, "Brak zgodnej nazwy na PDF dla NONE"},
    {"EmptyName", "S", [](Fixture& f) { f.goods["YDY-3X25"] = ""; }, "Brak zgodnej nazwy na PDF dla YDY-3X25"},
    {"NameNotPrinted", "S", [](Fixture& f) { f.goods["GN-2X-B"] = "Gniazdo podwójne, czarne"; },
     "Brak zgodnej nazwy na PDF dla GN-2X-B"},
    {"LongNameWithoutBlocks", "S",
     [](Fixture& f) {
         // 50 characters: the blank printout has no block to take the full name from
         f.goods["GN-2X-B"] = "Gniazdo podwójne, białe, z uziemieniem, IP44 - 10A";
         // The name is put into the text too, so the search for it there succeeds and the recovery
         // of the full name is what refuses. render() draws one line that starts with "Faktura
         // VAT", so the name does not stand at its beginning.
         replace(f.text, "Gniazdo podwójne, białe", "Gniazdo podwójne, białe, z uziemieniem, IP44 - 10A");
     },
     "Nie udało się odtworzyć pełnej nazwy GN-2X-B"},
    {"RateZeroForS", "S", [](Fixture& f) { f.lines[0].vat_rate("0"); }, kRate},
    {"Rate22ForS", "S", [](Fixture& f) { f.lines[1].vat_rate("22.9999"); }, kRate},
    {"RateMinus4ForK", "K", [](Fixture& f) { f.lines[0].vat_rate("-4"); }, kRate},
    {"Rate0ForAE", "AE", [](Fixture& f) { f.lines[1].vat_rate("0"); }, kRate},
    {"Discount", "S", [](Fixture& f) { f.lines[0].net_unit_price("24.99"); }, kPrice},
    // The first failing step wins.
    {"CurrencyBeforeKind", "S",
     [](Fixture& f) {
         // Two faults at once: the currency belongs to step 6 and the unknown kind to step 7. The
         // message tells which was looked at first.
         f.header.currency("USD");
         f.header.transaction_kind("7");
     },
     kCurrency},
    {"PartiesBeforeCurrency", "S",
     [](Fixture& f) {
         // The city fails in step 5 and the currency in step 6, so the parties must be reported.
         f.header.buyer_city("Kielce");
         f.header.currency("USD");
     },
     kParties},
    {"NameBeforeRate", "S",
     [](Fixture& f) {
         // Both faults sit on the same line, which shows the order of the checks within a line:
         // first the name, then the rate.
         f.lines[0].product_code("NONE");
         f.lines[0].vat_rate("7");
     },
     "Brak zgodnej nazwy na PDF dla NONE"},
    {"RateBeforePrice", "S",
     [](Fixture& f) {
         // At a price of 1 the line would give 20 x 1 = 20 instead of 500, so the price check
         // would refuse as well if the rate did not come first.
         f.lines[0].vat_rate("7");
         f.lines[0].net_unit_price("1");
     },
     kRate},
};

// Counterparts of the refusals, which mark where each step stops being strict. The message is left
// empty because no refusal is expected.
const RefusalCase ACCEPTED[] = {
    {"Confirmation", "S",
     [](Fixture& f) {
         // The phrase appended to the text makes the printout a confirmation, and the date is then
         // sought under "Data wytworzenia". Both changes are needed: with the phrase alone the
         // date step refuses, as ConfirmationNeedsOtherLabel shows.
         replace(f.text, "Data wystawienia", "Data wytworzenia");
         f.text += " Potwierdzenie sprzedaży";
     },
     ""},
    {"DateLabelAfterAnything", "S", [](Fixture& f) { replace(f.text, " Data wystawienia", "XData wystawienia"); },
     ""},
    {"DatePrintedTwice", "S", [](Fixture& f) { f.text += " Data wystawienia 02-12-2024"; }, ""},
    {"NoBuyerNip", "S", [](Fixture& f) { f.header.buyer_nip(""); }, ""},
    {"BuyerNipWithoutHyphens", "S", [](Fixture& f) { f.header.buyer_nip("5260250995"); }, ""},
    {"EmptyBuyerCountryNoPrefix", "AE", [](Fixture& f) { f.header.buyer_country(""); }, ""},
    {"AmountToPayOtherScale", "S", [](Fixture& f) { f.header.amount_to_pay(" 1230.000000 "); }, ""},
    {"Rate23WithDecimals", "S", [](Fixture& f) { f.lines[0].vat_rate("23.00"); }, ""},
    {"AccountInIbanForm", "S", [](Fixture& f) { replace(f.text, "Rachunek 86", "Rachunek PL86"); }, ""},
    {"GrossInZloty", "S", [](Fixture& f) { replace(f.text, "1 230,00 PLN", "1 230,00 zł"); }, ""},
    {"GrossAfterOtherAmounts", "S", [](Fixture& f) { replace(f.text, "Razem do zapłaty 1 230,00", "Razem 1 000,00 230,00 1 230,00"); },
     ""},
    {"GreekBuyerWithGrPrefix", "K",
     [](Fixture& f) {
         // Country code, VATIN prefix and printed delivery country all change to Greece together,
         // so that neither the delivery step nor the VATIN step finds a contradiction.
         f.header.buyer_country("GR");
         f.buyers["BUYER"] = "GR094259216";
         replace(f.text, "VATIN DE123456789 Kraj dostawy: Niemcy", "VATIN GR094259216 Kraj dostawy: Grecja");
     },
     ""},
    {"GreekBuyerWithElPrefix", "K",
     [](Fixture& f) {
         // Greek VAT numbers use the prefix EL although the country code is GR, so here the prefix
         // and the buyer's country differ and must still be accepted.
         f.header.buyer_country("GR");
         f.buyers["BUYER"] = "EL094259216";
         replace(f.text, "VATIN DE123456789 Kraj dostawy: Niemcy", "VATIN EL094259216 Kraj dostawy: Grecja");
     },
     ""},
    {"DueDateLabelled", "S", [](Fixture& f) { f.text += " Termin płatności: 16-12-2024 Termin zapłaty 16-12-2024"; }, ""},
    {"PriceRoundsToLineNet", "S",
     [](Fixture& f) {
         // 3 x 0.333 = 0.999, which equals the line's net value of 1.00 once rounded to two
         // decimals. The totals grow by this line: 1001.00 net, 230.23 VAT and 1231.23 gross.
         f.lines.push_back(Fixture::line("3", "GN-2X-B", "3", "0.333", "23", "1.00", "0.23", "1.23"));
         f.header.net_total("1001.00");
         f.header.vat_total("230.23");
         f.header.gross_total("1231.23").amount_to_pay("1231.23");
         replace(f.text, "1 230,00", "1 231,23");
         // The line needs a printed row of its own, because its quantity, price and net value are
         // compared with the printout. It goes in front of the total, where the table ends.
         replace(f.text, "Razem do", "3 Gniazdo podwójne, białe 3 szt 0,333 1,00 23% Razem do");
     },
     ""},
    {"Name49Characters", "S",
     [](Fixture& f) {
         // One character below the length at which a stored name is taken as possibly cut off. It
         // is used as it stands, and no text block is needed to complete it.
         f.goods["GN-2X-B"] = "Gniazdo podwójne, białe, z uziemieniem, IP44 - 10";
         replace(f.text, "Gniazdo podwójne, białe", "Gniazdo podwójne, białe, z uziemieniem, IP44 - 10");
     },
     ""},
};

// The generator names each test after its case, for example
// Steps/RefusalTest.RefusesWithTheStepsMessage/Usd, instead of by its position, so one case can be
// run by name and keeps its name when others are inserted.
INSTANTIATE_TEST_SUITE_P(Steps, RefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Steps, AcceptedTest, ::testing::ValuesIn(ACCEPTED),
                         [](const auto& info) { return std::string(info.param.name); });

// Failures that are no refusal carry their operation's own text.
struct RunTimeCase {
    // Shown in failure messages only, so unlike the names of the parameterized cases it may
    // contain spaces.
    const char* name;
    std::function<void(Fixture&)> change;
    // Part of the expected text, not the whole of it. An empty string is found in every text, so
    // such a case checks the type of the failure alone.
    const char* says;
};

// Malformed data and a missing file must surface as Failure but not as RequirementFailure, so that
// broken input can be told apart from an invoice that was refused. A record cut short by resize()
// stands for a field that is not there at all.
TEST_F(ReconcileTest, RunTimeFailuresPassThrough) {
    const RunTimeCase cases[] = {
        {"impossible issue date", [](Fixture& f) { f.header.issue_date("20230229120000"); }, ""},
        {"short info record", [](Fixture& f) { f.info.resize(10); }, "out of range"},
        {"header without currency", [](Fixture& f) { f.header.resize(46); }, "out of range"},
        {"header without kind", [](Fixture& f) { f.header.resize(54); }, "out of range"},
        {"net total with a comma", [](Fixture& f) { f.header.net_total("1000,00"); }, "conversion syntax"},
        {"amount to pay", [](Fixture& f) { f.header.amount_to_pay("all"); }, "conversion syntax"},
        {"due date", [](Fixture& f) { f.header.due_date("2024-12-16"); }, "YYYYMMDD"},
        {"line net", [](Fixture& f) { f.lines[1].net_value("500.00 PLN"); }, "conversion syntax"},
        {"quantity", [](Fixture& f) { f.lines[0].quantity("x"); }, "conversion syntax"},
        {"rate", [](Fixture& f) { f.lines[0].vat_rate("23%"); }, "conversion syntax"},
        {"printout gone", [](Fixture& f) { f.pdf = f.pdf.parent_path() / "missing.pdf"; }, "missing.pdf"},
    };
    for (const auto& c : cases) {
        // A new fixture for each case, since the changes shorten records or repoint the PDF and
        // would spoil the cases after them.
        Fixture f = make();
        c.change(f);
        try {
            f.run();
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const RequirementFailure& e) {
            // Refusals are caught ahead of the general Failure, so that one turning up here is
            // reported as an error and its text is not compared with `says`.
            ADD_FAILURE() << c.name << ": refused with " << e.what();
        } catch (const Failure& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

TEST_F(ReconcileTest, FieldsOfTheOtherCategoriesAreReadOnlyWhereNeeded) {
    // S never reads the buyer country, so a header that ends before it is fine.
    Fixture s = make();
    // Sixty fields end before the buyer country but still include the currency and the transaction
    // kind, which S does need.
    s.header.resize(60);
    EXPECT_NO_THROW(s.run());
    // K reads it for the delivery country, AE for the VAT identifier.
    for (const char* cat : {"K", "AE"}) {
        Fixture f = make(cat);
        // The same cut that S survives. For these two treatments the missing field must raise a
        // failure, not be read as an empty country: an empty one is accepted for AE.
        f.header.resize(60);
        EXPECT_THROW(f.run(), Failure) << cat;
    }
}

// Steps that read the printout itself: the sorted first page and the text blocks.
class PrintoutTest : public ReconcileTest {
protected:
    // A fixture pointed at one of these files is no longer drawn by run(), so the text from the
    // index and the page come from different sources. Tests must keep both in agreement wherever a
    // step reads the page.
    std::filesystem::path example(const char* name) const { return testing::example_dir() / name; }
    // The example printout shows its own issue date on the first page.
    static void use_fs18_date(Fixture& f) {
        // The header and the text both move to the 18th. If the text kept the 2nd, the two sources
        // would show different dates and the date step would refuse before the names are reached.
        f.header.issue_date("20241218000000");
        replace(f.text, "Data wystawienia 02-12-2024", "Data wystawienia 18-12-2024");
    }
    // The products as FS 12/2024 prints them, where the fixture's figures stand.
    static void use_fs12_names(Fixture& f) {
        // Rows are located on the page by the product name, so the goods table and the text have
        // to use the wording of the printout. At 48 characters the name is short enough to be
        // taken as complete.
        f.goods["GN-2X-B"] = "Gniazdo podtynkowe podwójne z uziemieniem, białe";
        replace(f.text, "Gniazdo podwójne, białe", f.goods["GN-2X-B"]);
    }
    // The lines of FS 18/2024, for the line checks on its printout; the name of
    // its first product is left to each test.
    static void use_fs18_lines(Fixture& f) {
        // 3890.00 + 450.00 = 4340.00 net and 894.70 + 103.50 = 998.20 VAT give the gross of
        // 5338.20. Header, amount to pay and text are set to the same figures below.
        f.lines = {Fixture::line("1", "GN-2X-B", "1", "3890.00", "23", "3890.00", "894.70", "4784.70"),
                   Fixture::line("2", "YDY-3X25", "1", "450.00", "23", "450.00", "103.50", "553.50")};
        f.goods["YDY-3X25"] = "Uruchomienie i regulacja pompy ciepła";
        // The product codes of the fixture are kept and only their names change, so a test sets
        // the name under GN-2X-B and replaces the fixture's name in the text.
        replace(f.text, "Przewód YDY 3x2,5 450/750 V", f.goods["YDY-3X25"]);
        f.header.net_total("4340.00");
        f.header.vat_total("998.20");
        f.header.gross_total("5338.20").amount_to_pay("5338.20");
        replace(f.text, "1 230,00 PLN", "5 338,20 PLN");
        f.header.due_date("20250102000000");  // as its "Termin płatności" says
        replace(f.text, "termin 16-12-2024", "termin 02-01-2025");
    }
};

// First the date is missing from the indexed text and the page alone supplies it. Then the text
// and the header agree on the 3rd while the page still shows the 2nd, which proves that both
// sources are read together and not one in place of the other.
TEST_F(PrintoutTest, IssueDateMayStandOnTheSortedFirstPageOnly) {
    Fixture f = make();
    f.pdf = example("FS_12_2024.pdf");  // its first page shows "Data wystawienia 02-12-2024"
    use_fs12_names(f);
    replace(f.text, "Data wystawienia 02-12-2024 ", "");
    EXPECT_EQ(f.run().issue_date, (Date{2024, 12, 2}));

    f.header.issue_date("20241203000000");
    replace(f.text, "Faktura VAT", "Data wystawienia 03-12-2024 Faktura VAT");
    EXPECT_EQ(refusal(f), kDateMismatch);  // the first page adds a second date
}

TEST_F(PrintoutTest, LongNameIsRecoveredFromItsTextBlock) {
    const std::string cut = "Zestaw przyłączeniowy do pompy ciepła powietrze wo";  // 50 characters
    const std::string full = "Zestaw przyłączeniowy do pompy ciepła powietrze woda 9 kW z osprzętem";
    ASSERT_EQ(length(cut), 50u);
    // The stored name is once the cut one of 50 characters and once the complete one of 69. Both
    // are long enough to trigger the search in the blocks, and both must end in the same full
    // name.
    for (const std::string& stored : {cut, full}) {  // a block equal to the name counts too
        Fixture f = make();
        f.pdf = example("FS_18_2024.pdf");
        use_fs18_date(f);
        use_fs18_lines(f);
        f.goods["GN-2X-B"] = stored;
        // The text always holds the full name. It begins with the cut one, so the check that the
        // stored name is printed passes in both rounds.
        replace(f.text, "Gniazdo podwójne, białe", full);
        Invoice inv = f.run();
        EXPECT_EQ(inv.names.at("1"), full);
        EXPECT_EQ(length(inv.names.at("1")), 69u);
    }
}

TEST_F(PrintoutTest, LongNameMustBeginExactlyOneBlock) {
    Fixture f = make();
    f.pdf = example("FS_18_2024.pdf");
    use_fs18_date(f);
    // Printed in the document text, but no block of the printout begins with it.
    const std::string name = "Przyłączeniowy zestaw do pompy ciepła powietrze wo";
    // The first two words are swapped in comparison with the printout, at the same length. The
    // lines keep the fixture's figures, as the refusal on the name comes before they are compared
    // with this page.
    f.goods["GN-2X-B"] = name;
    replace(f.text, "Gniazdo podwójne, białe", name);
    EXPECT_EQ(refusal(f), "Nie udało się odtworzyć pełnej nazwy GN-2X-B");
}

// Text blocks of every page count, and they must agree on one full name.
TEST_F(PrintoutTest, LongNameIsLookedUpInTheBlocksOfAllPages) {
    // Written without Polish letters because the pages below are drawn with text_op, which takes
    // single-byte strings, while the name in the index text is UTF-8. Plain ASCII is the same in
    // both.
    const std::string name = "Gniazdo podwojne bialo-szare z uziemieniem IP44 10";  // 50 characters
    ASSERT_EQ(length(name), 50u);
    // In the layouts a leading A stands for the whole 50-character name: "A typ B" means the name
    // followed by " typ B". A page whose text does not begin with A has a heading and no table
    // rows.
    struct Case {
        const char* page1;
        const char* page2;
        const char* full;  // empty: refused
    };
    const Case cases[] = {
        {"Naglowek", "A typ B", "A typ B"},      // on the second page only
        {"A typ A", "A typ A", "A typ A"},       // the same text twice is one
        {"A typ A", "A typ B", ""},              // two different continuations
        {"A", "Naglowek", "A"},                  // the block equals the name
        {"Naglowek", "Naglowek", ""},
    };
    for (const auto& c : cases) {
        // Draws one page. The figures share the height of the name at y 700, the other product has
        // its row at 500, and the total stands apart at 300, so the rows can be told from one
        // another by position.
        auto block = [&](std::string_view layout) {
            std::string text(layout);
            std::string row;  // the line's figures beside the name, and the other line's row
            if (text.starts_with("A")) {
                text = name + text.substr(1);
                // \xF3 is the letter ó in the single-byte encoding. The literal is split behind it
                // because d is a hexadecimal digit and would otherwise be read as part of the
                // escape.
                row = testing::text_op(400, 700, 10, "20 szt 25,00 500,00 23%") +
                      testing::text_op(72, 500, 10, "Przew\xF3" "d YDY 3x2,5 450/750 V 2 szt 250,00 500,00 23%");
            }
            return testing::text_op(72, 700, 10, text) + row + testing::text_op(72, 300, 10, "Razem");
        };
        testing::PdfMaker maker;
        maker.page(block(c.page1)).page(block(c.page2));
        auto path = dir / "names.pdf";
        maker.save(path);

        Fixture f = make();
        f.pdf = path;
        f.goods["GN-2X-B"] = name;
        replace(f.text, "Gniazdo podwójne, białe", name);
        // Expands the A in the same way as the page does, by dropping it and putting the name in
        // front. A case of just "A" thus expects the name itself, and an empty one stays empty and
        // means refusal.
        std::string full = *c.full ? name + std::string(c.full).substr(1) : "";
        if (full.empty()) {
            EXPECT_EQ(refusal(f), "Nie udało się odtworzyć pełnej nazwy GN-2X-B") << c.page1 << " / " << c.page2;
        } else {
            EXPECT_EQ(f.run().names.at("1"), full) << c.page1 << " / " << c.page2;
        }
    }
}

// ---- printouts of other layouts -------------------------------------------------

// Written by LibreOffice in DejaVu Serif with its standard ligatures on (fi, fl,
// ff), labels and values in cells of their own, the rate column before the
// quantity, thousands parted by no-break spaces, "zł" for PLN, the account in
// its IBAN form, and a long name wrapped over five lines of its cell.
const std::string kLongValve = "Offsetowy zawór różnicowy z wyświetlaczem i efektywnym sterowaniem przepływu";

// The export side of the PDF below; its figures must be kept equal to the ones printed there. The
// lines cover two rates, 23 and 8, which gives two groups.
Export ligature_layout() {
    Export e("7/2025", "20250114000000", "20250128000000");
    e.buyer("Kafle i Filtry Sp. z o.o.", "Poznań", "61-897", "7781401822");
    e.line("PROF-40", "Profil aluminiowy fi 40 z flanszą", "12.0000", "104.5000", "23.0000", "1254.0000", "288.4200",
           "1542.4200");
    e.line("FLTR-50", "Filtr siatkowy do wody, kołnierzowy DN50", "3.0000", "389.0000", "23.0000", "1167.0000",
           "268.4100", "1435.4100");
    // The export holds only the first 50 characters, so the rest has to be recovered from the
    // wrapped cell. Its VAT of 320.00 is 8% of 3999.98, or 319.9984, rounded.
    e.line("ZAW-OFF", first_chars(kLongValve, 50), "2.0000", "1999.9900", "8.0000", "3999.9800", "320.0000",
           "4319.9800");
    // Comes after the last line. The lines add up to 6420.98 net, 876.83 VAT and 7297.81 gross,
    // the total that the layout test expects.
    e.total();
    return e;
}

// Made once from layout_ligatures.fodt beside it: soffice --headless --convert-to pdf layout_ligatures.fodt
std::filesystem::path ligature_pdf() { return std::filesystem::path(TEST_DATA_DIR) / "layout_ligatures.pdf"; }

TEST(Layouts, LigaturesOwnCellsAndOtherColumnOrder) {
    Export e = ligature_layout();
    Invoice inv = e.run(ligature_pdf());
    EXPECT_EQ(inv.gross_total.str(), "7297.81");
    EXPECT_EQ(inv.iban, "PL61109010140000071219812874");
    EXPECT_EQ(inv.names.at("1"), "Profil aluminiowy fi 40 z flanszą");
    EXPECT_EQ(inv.names.at("3"), kLongValve);
    ASSERT_EQ(inv.groups.size(), 2u);
}

// Made here with MuPDF: the quantity and unit before the name, names wrapped over
// two lines of their column, rates with and without a space before the percent
// sign, thousands parted by no-break spaces, the goods table running over two
// pages with its header repeated, labels apart from their values, and the due
// date under "Termin zapłaty" on the second page.
const std::string kLongMontage = "Montaz opraw i okablowania w salach konferencyjnych hotelu";

// Coordinates are in points from the bottom of the page, so a smaller y is lower down. The figures
// drawn here must agree with two_page_export(), which is reconciled against this file.
std::filesystem::path two_page_layout(const std::filesystem::path& path) {
    using testing::text_op;
    testing::PdfMaker pdf;
    pdf.embed_font();
    // text_op serves for texts without Polish letters, and this lambda draws the others through
    // the glyphs of the embedded font. It writes the operators itself because it has to select
    // that font by name.
    auto pl = [&](float x, float y, float size, const char* utf8) {  // Polish text in the embedded font
        char head[64];
        std::snprintf(head, sizeof head, "BT /Emb %g Tf %g %g Td ", size, x, y);
        return head + pdf.glyphs(utf8) + " Tj ET\n";
    };
    // The column positions are the same as in the row lambda below. Both pages call it, so the
    // second page starts with the headings and continues the table under them.
    auto header = [&](float y) {
        return text_op(40, y, 8, "Lp") + pl(60, y, 8, "Ilość") + text_op(95, y, 8, "J.m.") + text_op(125, y, 8, "Nazwa") +
               text_op(330, y, 8, "Cena netto") + pl(395, y, 8, "Wartość netto") + text_op(470, y, 8, "VAT") +
               text_op(515, y, 8, "Kwota VAT");
    };
    // One printed row. All members are text as it appears on the page, and name2 is empty when the
    // name fits on one line.
    struct Row {
        const char *lp, *qty, *unit, *name1, *name2, *price, *net, *rate, *vat;
    };
    auto row = [&](float y, const Row& r) {
        std::string out = text_op(40, y, 8, r.lp) + text_op(60, y, 8, r.qty) + text_op(95, y, 8, r.unit) +
                          text_op(125, y, 8, r.name1);
        // A second line of the name stands 10 points lower, while all figures stay at the height
        // of the first, so the row is taller than its figures suggest.
        if (*r.name2) out += text_op(125, y - 10, 8, r.name2);
        return out + text_op(330, y, 8, r.price) + text_op(395, y, 8, r.net) + text_op(470, y, 8, r.rate) +
               text_op(515, y, 8, r.vat);
    };
    // Labels and values are separate pieces, for instance at x 40 and x 200, and have to be paired
    // by position. \xA0 is a no-break space; literals are split behind it since the next digits
    // would be read as part of the escape.
    std::string page1 = pl(40, 800, 14, "Faktura VAT FS 9/2025") + text_op(40, 770, 9, "Data wystawienia") +
                        text_op(200, 770, 9, "20-01-2025") + text_op(40, 740, 9, "Sprzedawca") +
                        text_op(40, 728, 9, "Zorza Technika Sp. z o.o.") + text_op(40, 716, 9, "NIP 677-201-34-54") +
                        text_op(300, 740, 9, "Nabywca") + text_op(300, 728, 9, "Hotel Zdrojowy Sp. z o.o.") +
                        text_op(300, 716, 9, "ul. Zdrojowa 5") + text_op(300, 704, 9, "33-380 Krynica") +
                        text_op(300, 692, 9, "NIP 734-100-20-30") + header(660) +
                        row(635, {"1", "24", "szt", "Oprawa LED panel 60x60 cm 40 W,", "neutralna biel, rama aluminiowa",
                                  "189,90", "4\xA0" "557,60", "23%", "1\xA0" "048,25"}) +
                        row(600, {"2", "300", "m", "Kabel YDYp 3x1,5 mm2 450/750 V", "", "3,85", "1\xA0" "155,00",
                                  "23 %", "265,65"}) +
                        row(570, {"3", "16", "h", "Montaz opraw i okablowania w salach", "konferencyjnych hotelu",
                                  "95,00", "1\xA0" "520,00", "8%", "121,60"});
    std::string page2 = header(800) +
                        row(775, {"4", "24", "szt", "Zasilacz awaryjny do opraw LED, 3 h", "", "142,00",
                                  "3\xA0" "408,00", "23%", "783,84"}) +
                        row(745, {"5", "1", "usl", "Przeglad instalacji oswietlenia awaryjnego", "", "1\xA0" "250,00",
                                  "1\xA0" "250,00", "23%", "287,50"}) +
                        pl(40, 700, 9, "Razem do zapłaty") + text_op(200, 700, 9, "14\xA0" "397,44 PLN") +
                        pl(40, 685, 9, "Termin zapłaty") + text_op(200, 685, 9, "03-02-2025") +
                        text_op(40, 670, 9, "Rachunek") + text_op(200, 670, 9, "86 1750 1237 0000 4826 1195 0027");
    pdf.page(page1).page(page2);
    pdf.save(path);
    return path;
}

// The lines add up to 11890.60 net and 2506.84 VAT, or 14397.44 gross, which is the amount printed
// on the second page.
Export two_page_export() {
    Export e("9/2025", "20250120000000", "20250203000000");
    e.buyer("Hotel Zdrojowy Sp. z o.o.", "Krynica", "33-380", "734-100-20-30");
    // At 63 characters the name is stored in full. It is still long enough to be looked up in the
    // blocks, where it must match the two printed lines joined by a space.
    e.line("OPR-LED", "Oprawa LED panel 60x60 cm 40 W, neutralna biel, rama aluminiowa", "24", "189.90", "23",
           "4557.60", "1048.25", "5605.85");
    e.line("KAB-3X", "Kabel YDYp 3x1,5 mm2 450/750 V", "300", "3.85", "23", "1155.00", "265.65", "1420.65");
    // Cut as an export would hold it; the printout supplies the remaining characters.
    e.line("MONT", first_chars(kLongMontage, 50), "16", "95.00", "8", "1520.00", "121.60", "1641.60");
    e.line("ZAS-12", "Zasilacz awaryjny do opraw LED, 3 h", "24", "142.00", "23", "3408.00", "783.84", "4191.84");
    e.line("PRZ-UPS", "Przeglad instalacji oswietlenia awaryjnego", "1", "1250.00", "23", "1250.00", "287.50",
           "1537.50");
    e.total();
    return e;
}

TEST(Layouts, TwoPageTableWithWrappedNames) {
    TempDir dir;
    const auto pdf = two_page_layout(dir / "two_pages.pdf");
    Invoice inv = two_page_export().run(pdf);
    EXPECT_EQ(inv.gross_total.str(), "14397.44");
    EXPECT_EQ(inv.names.at("1"), "Oprawa LED panel 60x60 cm 40 W, neutralna biel, rama aluminiowa");
    EXPECT_EQ(inv.names.at("3"), kLongMontage);  // its column only, not the figures beside it
}

// An export that differs from its printout in one line's figures, or in its due date.
struct FigureCase {
    const char* name;
    // Applied to the export alone, since the PDF is already drawn. A change should keep the export
    // consistent in itself, so that the comparison with the printed page is what refuses.
    std::function<void(Export&)> change;
    // A message that ends in a space is completed with the code of the first line, which differs
    // between the two layouts.
    std::string message;
};
std::ostream& operator<<(std::ostream& os, const FigureCase& c) { return os << c.name; }

class FigureTest : public ::testing::TestWithParam<FigureCase> {};

// Runs one change against two unlike layouts, so a refusal cannot depend on the order of columns
// or on how the page was produced.
TEST_P(FigureTest, RefusedOnBothLayouts) {
    TempDir dir;
    const std::pair<Export, std::filesystem::path> layouts[] = {
        {two_page_export(), two_page_layout(dir / "two_pages.pdf")},
        {ligature_layout(), ligature_pdf()},
    };
    // Taken by value: the array is const, and the change must act on a copy of the export.
    for (auto [e, pdf] : layouts) {
        GetParam().change(e);
        std::string refusal = "(no refusal)";
        try {
            e.run(pdf);
        } catch (const RequirementFailure& f) {
            refusal = f.what();
        }
        EXPECT_EQ(refusal, GetParam().message + (GetParam().message.ends_with(" ") ? e.lines[0].product_code() : ""))
            << pdf.filename();
    }
}

const FigureCase kFigureCases[] = {
    // Half the quantity at twice the price: the same net value.
    {"QuantityAndPrice",
     [](Export& e) {
         // On the two-page layout 24 x 189.90 becomes 12 x 379.80, again 4557.60. Product, sums
         // and totals all hold, so only the printed quantity and price can reveal the change.
         auto& l = e.lines[0];
         Decimal qty = Decimal::parse(l.quantity()), price = Decimal::parse(l.net_unit_price());
         l.quantity((qty * Decimal::parse("0.5")).str());
         l.net_unit_price((price * Decimal(2)).str());
     },
     "Niezgodna ilość, cena lub wartość netto na PDF dla "},
    {"Quantity",
     [](Export& e) {
         // The quantity becomes 24.00001 on the two-page layout. Times 189.90 that is 4557.601899,
         // which still rounds to the net value of 4557.60, so the check of price times quantity
         // passes and the comparison with the printed quantity must refuse.
         e.lines[0].quantity((Decimal::parse(e.lines[0].quantity()) + Decimal::parse("0.00001")).str());
     },
     "Niezgodna ilość, cena lub wartość netto na PDF dla "},
    {"Rate", [](Export& e) { e.lines[0].vat_rate("5"); }, "Niezgodna stawka VAT na PDF dla "},
    // Net value moved from the first line to the second at the same rate: totals unchanged.
    {"NetMovedBetweenLines",
     [](Export& e) {
         // The first two lines are at 23% in both layouts, which keeps the sums of each rate
         // unchanged as well as the totals.
         auto& a = e.lines[0];
         auto& b = e.lines[1];
         Decimal qa = Decimal::parse(a.quantity()), qb = Decimal::parse(b.quantity());
         // a's price up by qb x 0.01 and b's down by qa x 0.01: each net value moves by qa x qb x 0.01
         Decimal shift = qa * qb * Decimal::parse("0.01");
         // On the two-page layout the quantities are 24 and 300, so 72.00 moves. The first line
         // becomes 24 x 192.90 = 4629.60 and the second 300 x 3.61 = 1083.00, and both products
         // remain exact.
         a.net_unit_price((Decimal::parse(a.net_unit_price()) + qb * Decimal::parse("0.01")).str());
         a.net_value((Decimal::parse(a.net_value()) + shift).str());
         b.net_unit_price((Decimal::parse(b.net_unit_price()) - qa * Decimal::parse("0.01")).str());
         b.net_value((Decimal::parse(b.net_value()) - shift).str());
     },
     "Niezgodna ilość, cena lub wartość netto na PDF dla "},
    // The issue date, printed on the invoice, is not what "Termin ..." pairs.
    {"DueDateOfTheLabel",
     [](Export& e) { e.header.due_date(e.header.issue_date()); }, "Niezgodny termin zapłaty"},
};

// Test names take the form Lines/FigureTest.RefusedOnBothLayouts/Quantity, with a prefix of its
// own beside the two tables under Steps.
INSTANTIATE_TEST_SUITE_P(Lines, FigureTest, ::testing::ValuesIn(kFigureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A unit price kept with more decimals than the printout shows is proven by its
// value rounded half up to the printed decimals.
TEST(Layouts, PriceWithMoreDecimalsThanPrinted) {
    TempDir dir;
    const std::pair<Export, std::filesystem::path> layouts[] = {
        {two_page_export(), two_page_layout(dir / "two_pages.pdf")},
        {ligature_layout(), ligature_pdf()},
    };
    for (auto [e, pdf] : layouts) {
        // Adds digits to the string, not an amount: "189.90" becomes "189.90001". Times 24 this is
        // 4557.60024, which still rounds to the net value, and the price itself rounds back to the
        // printed 189,90.
        e.lines[0].net_unit_price(e.lines[0].net_unit_price() + "001");
        EXPECT_NO_THROW(e.run(pdf)) << pdf.filename();
    }
}

// The full name is the name's own column of its block: never the figures that
// share the block, and no name at all when a gap parts the name itself.
TEST_F(PrintoutTest, FullNameStaysInItsColumn) {
    const std::string name = "Gniazdo podwojne bialo-szare z uziemieniem IP44 10";  // 50 characters
    // The continuation that only the printout knows. The index text gets the shorter name, so a
    // recovered " typ B" can come from the page alone.
    const std::string full = name + " typ B";
    const std::string other_row =
        testing::text_op(72, 500, 10, "Przew\xF3" "d YDY 3x2,5 450/750 V") + testing::text_op(400, 500, 10, "2 szt 250,00 500,00 23%");
    // Placed at x 400, on the height of the name's first line, so that the figures can fall into
    // the same text block as the name.
    const std::string figures = testing::text_op(400, 700, 10, "20 szt 25,00 500,00 23%");
    struct Case {
        const char* layout;
        std::string content;
        // False means that the name must be refused, and the page then has the name split between
        // x 72 and x 330.
        bool recovered;
    };
    // Index 28 of the name is the space behind "bialo-szare". The pieces are cut around it, so a
    // correct join has to put a space back where the line breaks.
    const Case cases[] = {
        {"figures beside the name", testing::text_op(72, 700, 10, full) + figures, true},
        {"figures beside a wrapped name",
         testing::text_op(72, 700, 10, name.substr(0, 28)) + testing::text_op(72, 689, 10, full.substr(29)) + figures, true},
        {"a gap inside the name", testing::text_op(72, 700, 10, name.substr(0, 28)) + testing::text_op(330, 700, 10, full.substr(29)) +
                                      testing::text_op(72, 640, 10, "20 szt 25,00 500,00 23%"),
         false},
    };
    for (const auto& c : cases) {
        testing::PdfMaker maker;
        maker.page(c.content + other_row);
        auto path = dir / "column.pdf";
        maker.save(path);
        Fixture f = make();
        f.pdf = path;
        f.goods["GN-2X-B"] = name;
        replace(f.text, "Gniazdo podwójne, białe", name);
        if (c.recovered) {
            EXPECT_EQ(f.run().names.at("1"), full) << c.layout;
        } else {
            EXPECT_EQ(refusal(f), "Nie udało się odtworzyć pełnej nazwy GN-2X-B") << c.layout;
        }
    }
}

// The row of a wrapped long name reaches its last line, beyond the part that the
// export holds: figures printed at the foot of the cell belong to it.
TEST_F(PrintoutTest, RowOfALongNameReachesItsLastLine) {
    // The three printed lines stand at 700, 689 and 678. The first two hold the exported 50
    // characters, and the figures are at the height of the third. A row that ended with the
    // exported part would leave them out.
    const std::string name = "Gniazdo podwojne bialo-szare z uziemieniem IP44 10";  // 50 characters
    const std::string full = name + " A, klasa szczelnosci IP44";
    testing::PdfMaker maker;
    maker.page(testing::text_op(72, 700, 10, name.substr(0, 28)) + testing::text_op(72, 689, 10, name.substr(29) + " A,") +
               testing::text_op(72, 678, 10, "klasa szczelnosci IP44") +
               testing::text_op(400, 678, 10, "20 szt 25,00 500,00 23%") +
               testing::text_op(72, 500, 10, "Przew\xF3" "d YDY 3x2,5 450/750 V") +
               testing::text_op(400, 500, 10, "2 szt 250,00 500,00 23%"));
    auto path = dir / "foot.pdf";
    maker.save(path);
    Fixture f = make();
    f.pdf = path;
    f.goods["GN-2X-B"] = name;
    // The full name goes into the text this time. It contains the stored one, so the name is found
    // there, and the rest must agree with what the page yields.
    replace(f.text, "Gniazdo podwójne, białe", full);
    EXPECT_EQ(f.run().names.at("1"), full);
}

// Every invoice of the bundled example batch reconciles.
TEST(ExampleBatch, EveryInvoiceReconciles) {
    const auto dir = testing::example_dir();
    std::vector<std::filesystem::path> pdfs;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".pdf") pdfs.push_back(e.path());
    // Directory iteration has no defined order; sorting makes the run repeatable.
    std::sort(pdfs.begin(), pdfs.end());
    PdfIndex idx = index(pdfs);

    std::vector<EppContents> files{parse(dir / "eksport_zbiorczy_2024-12.epp"), parse(dir / "faktura_FS_19_2024.epp")};
    std::map<std::string, Invoice> invoices;
    for (const auto& epp : files)
        for (const auto& doc : epp.documents) {
            // Caught inside the loop, so that a failing invoice is reported with its number and
            // the others are still tried.
            try {
                Invoice inv = reconcile(epp.info, epp.goods, epp.buyers, doc, idx);
                // A key of its own, copied before the invoice is moved into the map.
                std::string num = inv.number;
                invoices.emplace(num, std::move(inv));
            } catch (const std::exception& e) {
                ADD_FAILURE() << "FS " << FsHeader(doc.header).number() << ": " << e.what();
            }
        }
    // emplace keeps the first invoice under a number, so a repeated number would lower this count
    // just as a failed invoice does. The assertion is fatal because the lookups below need their
    // entries.
    ASSERT_EQ(invoices.size(), 8u);

    const Invoice& fs12 = invoices.at("FS 12/2024");
    EXPECT_EQ(fs12.category, VatCategory::S);
    EXPECT_EQ(fs12.gross_total.str(), "1230.00");
    EXPECT_EQ(fs12.iban, "PL86175012370000482611950027");
    EXPECT_EQ(fs12.pdf, dir / "FS_12_2024.pdf");

    std::vector<long long> rates;
    // The groups are kept in a sequence, not sorted by rate, so this compares their order too: 23,
    // 8, 5.
    for (const auto& [rate, group] : invoices.at("FS 13/2024").groups) rates.push_back(rate);
    EXPECT_EQ(rates, (std::vector<long long>{23, 8, 5}));

    const Invoice& fs15 = invoices.at("FS 15/2024");
    EXPECT_EQ(fs15.category, VatCategory::K);
    EXPECT_EQ(fs15.ship_to, "DE");
    EXPECT_EQ(fs15.ship_to_note, " · WDT DE (PDF)");
    EXPECT_EQ(fs15.buyer_postcode, "10115");

    const Invoice& fs16 = invoices.at("FS 16/2024");
    EXPECT_EQ(fs16.category, VatCategory::AE);
    ASSERT_EQ(fs16.groups.size(), 1u);
    EXPECT_EQ(fs16.groups[0].first, 0);
    EXPECT_EQ(fs16.groups[0].second.net, Decimal(3600));

    EXPECT_TRUE(invoices.at("FS 17/2024").confirmation);
    EXPECT_FALSE(fs12.confirmation);

    // The same file and name as in the recovery test with 50 characters, here reached through the
    // real export and index.
    const std::string& name18 = invoices.at("FS 18/2024").names.at("1");
    EXPECT_EQ(name18, "Zestaw przyłączeniowy do pompy ciepła powietrze woda 9 kW z osprzętem");
    EXPECT_EQ(length(name18), 69u);

    EXPECT_EQ(invoices.at("FS 19/2024").gross_total.str(), "847.80");
    // The printouts must still be open after the invoices were moved into the map.
    for (const auto& [num, inv] : invoices) EXPECT_TRUE(inv.printout) << num;
}

}  // namespace
}  // namespace ridara
