// The FA(3) writer: the example invoices against the official schema and two
// golden files read back field by field against the export; the reverse-charge
// marking by buyer; a schema-invalid value refused with the schema's first error;
// the printout's annotations and the seller's markers.
#include "core/failure.h"
#include "core/money.h"
#include "core/text.h"
#include "core/xmlutil.h"
#include "invoice/annotations.h"
#include "invoice/epp.h"
#include "invoice/fa3.h"
#include "invoice/index.h"

#include "invoice_records.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ridara {
namespace {

namespace fs = std::filesystem;

// A fixed creation time, so the writer's output is reproducible. The golden files carry this same
// value in DataWytworzeniaFa and would no longer match byte for byte if it changed.
constexpr std::string_view kCreated = "2025-09-01T08:00:00Z";

fs::path schema_dir() { return testing::app_dir() / "fa3"; }
fs::path golden(const std::string& name) { return fs::path(TEST_DATA_DIR) / "fa3" / name; }

// The first error of the bytes against the schema; empty when they are valid.
std::string schema_error(const std::string& bytes) {
    // Only Failure is turned into text. Any other exception escapes and fails the calling test, so
    // it cannot pass for a schema error.
    try {
        check_fa3(bytes, schema_dir());
    } catch (const Failure& e) {
        return e.what();
    }
    return "";
}

// The example batch, reconciled once for all the tests that read it.
class Example : public ::testing::Test {
protected:
    // GoogleTest runs this once per test suite, not once per test. GoldenFile derives from this
    // class but forms a suite of its own, so the batch is built again for it after the first suite
    // has been torn down.
    static void SetUpTestSuite() {
        const fs::path dir = testing::example_dir();
        std::vector<fs::path> pdfs;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".pdf") pdfs.push_back(e.path());
        // directory_iterator gives no fixed order. Sorting makes the index, which lists printouts
        // in input order, the same on every machine.
        std::sort(pdfs.begin(), pdfs.end());
        index_ = new PdfIndex(index(pdfs));
        files_ = new std::vector<EppContents>{parse(dir / "eksport_zbiorczy_2024-12.epp"),
                                              parse(dir / "faktura_FS_19_2024.epp")};
        invoices_ = new std::map<std::string, Invoice>;
        for (const auto& epp : *files_)
            for (const auto& doc : epp.documents) {
                Invoice inv = reconcile(epp.info, epp.goods, epp.buyers, doc, *index_);
                // The tests here read no pages, so the PDF document is swapped for an empty one
                // before the invoice is stored for the length of the suite.
                inv.printout = mupdf::Document();
                // Copied first, so the key does not depend on inv, which is moved from in the next
                // statement.
                std::string num = inv.number;
                invoices_->emplace(num, std::move(inv));
            }
    }
    static void TearDownTestSuite() {
        // Deleted in reverse order of creation, so anything an invoice may still refer to in the
        // parsed files or the index outlives it. The pointers are not reset; the next suite's
        // setup assigns all three before use.
        delete invoices_;
        delete files_;
        delete index_;
    }

    // at() throws for an unknown number, so a mistyped one fails the test instead of adding an
    // empty invoice to the shared map.
    static const Invoice& invoice(const std::string& num) { return invoices_->at(num); }
    // Finds the parsed file an invoice came from by its number. The header holds the bare number
    // and the invoice the prefixed one, so "13/2024" is compared as "FS 13/2024".
    static const EppContents& export_of(const Invoice& inv) {
        for (const auto& epp : *files_)
            for (const auto& doc : epp.documents)
                if ("FS " + std::string(FsHeader(doc.header).number()) == inv.number) return epp;
        throw std::runtime_error("no export for " + inv.number);
    }

    static PdfIndex* index_;
    static std::vector<EppContents>* files_;
    static std::map<std::string, Invoice>* invoices_;
};
PdfIndex* Example::index_ = nullptr;
std::vector<EppContents>* Example::files_ = nullptr;
std::map<std::string, Invoice>* Example::invoices_ = nullptr;

TEST_F(Example, EveryWrittenInvoiceValidates) {
    ASSERT_EQ(invoices_->size(), 8u);
    // Counted so that the test cannot pass by skipping invoices: of the eight in the batch,
    // exactly one may be a confirmation.
    int written = 0;
    for (const auto& [num, inv] : *invoices_) {
        if (inv.confirmation) continue;  // the sales confirmation gets no FA(3)
        ++written;
        EXPECT_EQ(schema_error(fa3_xml(inv, {}, kCreated)), "") << num;
    }
    EXPECT_EQ(written, 7);
}

// The golden files are the writer's bytes; every value in them is checked here
// against the export itself (and the printed account), not against the writer.
struct Golden {
    // The key for invoice() and the file name that golden() looks up.
    const char* num;
    const char* file;
};

std::string iso(const Date& d) {
    // An ISO date with a four-digit year takes ten characters and the terminating null, so 16
    // bytes are enough; snprintf would cut a longer text, not overrun the buffer.
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
    return text;
}

// WithParamInterface adds only the parameter. Example already derives from ::testing::Test, and
// TestWithParam would bring in a second copy of that base.
class GoldenFile : public Example, public ::testing::WithParamInterface<Golden> {};

TEST_P(GoldenFile, BytesAndEveryFieldAgainstTheExport) {
    const Invoice& inv = invoice(GetParam().num);
    const std::string bytes = testing::read_file(golden(GetParam().file));
    // Once the writer's output equals the golden bytes, each field check below, which reads the
    // golden file, holds for the writer too.
    EXPECT_EQ(fa3_xml(inv, {}, kCreated), bytes);
    EXPECT_EQ(schema_error(bytes), "");

    xml::Doc doc = xml::parse(bytes);
    xml::XPath xp(doc.get());
    xp.add_namespace("f", std::string(kFa3Namespace));
    auto text = [&](const std::string& path) { return xp.first_text("/f:Faktura/" + path).value_or("<none>"); };

    const SellerInfo info = inv.seller();
    const FsHeader h = inv.header();
    const EppContents& epp = export_of(inv);
    // Splits the checks into two cases. For kind "2" they expect an EU VAT number for the buyer,
    // rows marked "0 WDT" and an exchange rate on each row; otherwise a Polish NIP, plain rates
    // and no exchange rate.
    const bool k = h.transaction_kind() == "2";

    EXPECT_EQ(text("f:Naglowek/f:DataWytworzeniaFa"), kCreated);
    EXPECT_EQ(text("f:Podmiot1/f:PrefiksPodatnika"), k ? "PL" : "<none>");
    EXPECT_EQ(text("f:Podmiot1/f:DaneIdentyfikacyjne/f:NIP"), info.nip());
    EXPECT_EQ(text("f:Podmiot1/f:DaneIdentyfikacyjne/f:Nazwa"), info.name());
    EXPECT_EQ(text("f:Podmiot1/f:Adres/f:AdresL1"), info.street());
    EXPECT_EQ(text("f:Podmiot1/f:Adres/f:AdresL2"),
              std::string(info.postcode()) + " " + std::string(info.city()));
    if (k) {
        const std::string& vat = epp.buyers.at(std::string(h.buyer_id()));
        // The buyer table holds the VAT number in one piece while FA(3) splits off the country
        // prefix, so the two elements are joined again to compare. CZ27456123, for instance, is
        // written as CZ and 27456123.
        EXPECT_EQ(text("f:Podmiot2/f:DaneIdentyfikacyjne/f:KodUE") + text("f:Podmiot2/f:DaneIdentyfikacyjne/f:NrVatUE"),
                  vat);
        EXPECT_EQ(text("f:Podmiot2/f:Adres/f:AdresL2"), "10115 " + std::string(h.buyer_city()));  // printed postcode
    } else {
        // The export may write the NIP with hyphens and the XML has digits only: 526-025-09-95
        // becomes 5260250995.
        EXPECT_EQ(text("f:Podmiot2/f:DaneIdentyfikacyjne/f:NIP"), without(h.buyer_nip(), '-'));
        EXPECT_EQ(text("f:Podmiot2/f:Adres/f:AdresL2"),
                  std::string(h.buyer_postcode()) + " " + std::string(h.buyer_city()));
    }
    EXPECT_EQ(text("f:Podmiot2/f:DaneIdentyfikacyjne/f:Nazwa"), h.buyer_name());
    EXPECT_EQ(text("f:Podmiot2/f:Adres/f:KodKraju"), h.buyer_country());
    EXPECT_EQ(text("f:Podmiot2/f:Adres/f:AdresL1"), h.buyer_street());
    EXPECT_EQ(text("f:Podmiot2/f:JST") + text("f:Podmiot2/f:GV"), "22");

    EXPECT_EQ(text("f:Fa/f:KodWaluty"), h.currency());
    EXPECT_EQ(text("f:Fa/f:P_1"), iso(h.issue_date()));
    EXPECT_EQ(text("f:Fa/f:P_2"), "FS " + std::string(h.number()));
    EXPECT_EQ(text("f:Fa/f:P_6"), iso(h.delivery_date()));  // both examples sold the day before
    EXPECT_EQ(text("f:Fa/f:P_15"), money(h.gross_total()));

    // Net and VAT per rate, summed from the export's lines.
    std::map<std::string, std::pair<Decimal, Decimal>> by_rate;
    for (const Record& record : inv.line_records) {
        const FsLine line(record);
        // Keyed by the rate without decimals, so "23.0000" is summed under "23", the form that the
        // field table and P_12 use.
        auto& sums = by_rate[line.vat_rate().fixed(0)];
        sums.first += line.net_value();
        sums.second += line.vat_value();
    }
    // There is no entry for other rates: at() below throws for one, which fails the test where a
    // silent skip would hide an unchecked sum.
    const std::map<std::string, std::pair<std::string, std::string>> fields = {
        {"23", {"P_13_1", "P_14_1"}}, {"8", {"P_13_2", "P_14_2"}}, {"5", {"P_13_3", "P_14_3"}}};
    for (const auto& [rate, sums] : by_rate) {
        // The kind "2" invoice must have the 0 rate alone. Its net goes into P_13_6_2, and no VAT
        // field is looked up for it.
        if (k) {
            EXPECT_EQ(rate, "0");
            EXPECT_EQ(text("f:Fa/f:P_13_6_2"), money(sums.first));
            continue;
        }
        EXPECT_EQ(text("f:Fa/f:" + fields.at(rate).first), money(sums.first)) << rate;
        EXPECT_EQ(text("f:Fa/f:" + fields.at(rate).second), money(sums.second)) << rate;
    }
    // XPath 1.0 has no ends-with(), so the last character is cut out by position: "P_14_1W" has
    // seven characters, and substring from 7 gives "W".
    EXPECT_EQ(xp.nodes("/f:Faktura/f:Fa/*[starts-with(local-name(), 'P_14_') and substring(local-name(), "
                       "string-length(local-name())) = 'W']").size(), 0u);  // PLN or no VAT: no VAT in PLN

    // Three annotations joined, each expected to be 2, meaning that it does not apply.
    EXPECT_EQ(text("f:Fa/f:Adnotacje/f:P_18") + text("f:Fa/f:Adnotacje/f:P_18A") + text("f:Fa/f:Adnotacje/f:P_16"),
              "222");
    EXPECT_EQ(text("f:Fa/f:RodzajFaktury"), "VAT");

    auto rows = xp.nodes("/f:Faktura/f:Fa/f:FaWiersz");
    // An assertion that stops the test, because the loop runs over the rows and indexes the
    // records with the same i; with more rows than records it would read past the end.
    ASSERT_EQ(rows.size(), inv.line_records.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const FsLine line(inv.line_records[i]);
        // XPath counts positions from 1 and the records from 0.
        const std::string row = "f:Fa/f:FaWiersz[" + std::to_string(i + 1) + "]/f:";
        EXPECT_EQ(text(row + "NrWierszaFa"), line.number());
        // The line has only a product code; the name in P_7 comes from the goods table of the same
        // export.
        EXPECT_EQ(text(row + "P_7"), epp.goods.at(std::string(line.product_code())));
        EXPECT_EQ(text(row + "Indeks"), line.product_code());
        EXPECT_EQ(text(row + "P_8A"), line.unit());
        // Quantity and unit price are compared as the export's text and do not go through money(),
        // unlike the net value in P_11.
        EXPECT_EQ(text(row + "P_8B"), line.quantity_text());
        EXPECT_EQ(text(row + "P_9A"), line.net_unit_price_text());
        EXPECT_EQ(text(row + "P_11"), money(line.net_value()));
        EXPECT_EQ(text(row + "P_12"), k ? "0 WDT" : line.vat_rate().fixed(0));
        EXPECT_EQ(text(row + "KursWaluty"), k ? h.exchange_rate().str() : "<none>");
    }

    EXPECT_EQ(text("f:Fa/f:Platnosc/f:TerminPlatnosci/f:Termin"), iso(h.due_date()));
    EXPECT_EQ(text("f:Fa/f:Platnosc/f:FormaPlatnosci"), "6");
    // The account the printout carries: 86 1750 1237 0000 4826 1195 0027.
    EXPECT_EQ(text("f:Fa/f:Platnosc/f:RachunekBankowy/f:NrRB"), "PL86175012370000482611950027");
}

INSTANTIATE_TEST_SUITE_P(Examples, GoldenFile,
                         ::testing::Values(Golden{"FS 13/2024", "FS_13_2024_FA3.xml"},
                                           Golden{"FS 15/2024", "FS_15_2024_FA3.xml"}));

// One invoice as reconciliation hands it over, with copies of its records.
struct Fixture : ridara::testing::InvoiceRecords {
    // Sets up a reverse-charge service in EUR with one line. The buyer's country and VAT number
    // are left unset, so a test calls buyer() or fills in the header before asking for the XML.
    Fixture() {
        info.name("Zorza Technika Sp. z o.o.");
        info.city("Kraków");
        info.postcode("31-416");
        info.street("ul. Rzemieślnicza 14");
        info.nip("6772013454");
        info.country("PL");
        header.number("16/2024");
        header.buyer_name("Nabywca");
        header.buyer_city("Miasto");
        header.buyer_street("Ulica 1");
        // The same day as the invoice's issue date, which keeps P_6 out of the XML until a test
        // moves one of them.
        header.delivery_date("20241213000000");
        header.exchange_rate("4.2590");
        // The net of 2400 and the zero VAT are repeated by hand in the group and the gross total
        // below. Nothing in the constructor derives one from the other, so a test that changes the
        // line's rate or VAT has to change those as well.
        lines.push_back(testing::LineFields()
                            .number("1")
                            .product_code("USL-PROJ")
                            .unit("usł")
                            .quantity("1.0000")
                            .net_unit_price("2400.0000")
                            .vat_rate("-4.0000")
                            .net_value("2400.0000")
                            .vat_value("0.0000"));
        invoice.number = "FS 16/2024";
        invoice.issue_date = Date{2024, 12, 13};
        invoice.due_date = Date{2024, 12, 27};
        invoice.currency = "EUR";
        invoice.category = VatCategory::AE;
        invoice.buyer_postcode = "00-001";
        invoice.gross_total = Decimal::parse("2400.00");
        invoice.iban = "PL86175012370000482611950027";
        // Keyed by line number, so the "1" has to match number() of the line above.
        invoice.names = {{"1", "Projekt instalacji elektrycznej"}};
        invoice.groups.push_back({0, VatGroup{Decimal::parse("2400.0000"), Decimal()}});
        // The text in which annotations are looked for; a test appends a phrase to it to switch
        // one on.
        invoice.printout_text = "Faktura VAT FS 16/2024 Odwrotne obciążenie";
    }

    // Country and VAT number live in different records, but the kind of reverse charge depends on
    // both, so they are set together.
    void buyer(const std::string& country, const std::string& vat) {
        header.buyer_country(country);
        invoice.buyer_vat_id = vat;
    }
    // Takes the records as they stand at the call, so a test can change a field and call it again
    // to see the effect.
    std::string xml(const SellerMarkers& markers = {}) { return fa3_xml(built(), markers, kCreated); }
};

bool has(const std::string& xml, const std::string& part) { return xml.find(part) != std::string::npos; }

// The last three fields are pieces of XML to search for. Those that span two elements include the
// line break and indentation, so they also pin the order and the layout.
struct ReverseChargeCase {
    const char* country;
    const char* vat;
    ReverseCharge kind;
    const char* marking;
    const char* sum;
    const char* buyer_id;
};

TEST(Fa3ReverseCharge, MarkingAndSumFollowTheBuyer) {
    // Neither value decides alone. An empty country still gives an EU service through the DE
    // prefix, while NO923609016MVA also starts with two letters and yet counts as outside the EU.
    const ReverseChargeCase cases[] = {
        {"PL", "PL5260250995", ReverseCharge::domestic, "<P_12>oo</P_12>", "<P_13_10>2400.00</P_13_10>",
         "<NIP>5260250995</NIP>"},
        {"CZ", "CZ27456123", ReverseCharge::eu_service, "<P_12>np II</P_12>", "<P_13_9>2400.00</P_13_9>",
         "<KodUE>CZ</KodUE>\n      <NrVatUE>27456123</NrVatUE>"},
        // Greece: GR as a country, EL in its VAT identifiers and in FA(3)'s KodUE.
        {"GR", "EL094259216", ReverseCharge::eu_service, "<P_12>np II</P_12>", "<P_13_9>2400.00</P_13_9>",
         "<KodUE>EL</KodUE>\n      <NrVatUE>094259216</NrVatUE>"},
        {"", "DE287456391", ReverseCharge::eu_service, "<P_12>np II</P_12>", "<P_13_9>2400.00</P_13_9>",
         "<KodUE>DE</KodUE>"},
        {"CH", "CHE-116.281.710", ReverseCharge::outside, "<P_12>np I</P_12>", "<P_13_8>2400.00</P_13_8>",
         "<KodKraju>CH</KodKraju>\n      <NrID>CHE-116.281.710</NrID>"},
        {"NO", "NO923609016MVA", ReverseCharge::outside, "<P_12>np I</P_12>", "<P_13_8>2400.00</P_13_8>",
         "<NrID>NO923609016MVA</NrID>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vat);
        EXPECT_EQ(reverse_charge_kind(c.country, c.vat), c.kind);
        // A new fixture for each case, so no buyer data carries over from the one before.
        Fixture f;
        f.buyer(c.country, c.vat);
        const std::string xml = f.xml();
        EXPECT_TRUE(has(xml, c.marking)) << xml;
        EXPECT_TRUE(has(xml, c.sum)) << xml;
        EXPECT_TRUE(has(xml, c.buyer_id)) << xml;
        // The seller's prefix and P_18 are expected in all cases, the domestic one included; only
        // the rate marking, the sum field and the buyer's identifier vary.
        EXPECT_TRUE(has(xml, "<PrefiksPodatnika>PL</PrefiksPodatnika>"));
        EXPECT_TRUE(has(xml, "<P_18>1</P_18>"));
        EXPECT_EQ(schema_error(xml), "");
    }
}

// A value the export forces in that the schema does not take refuses the invoice
// with the schema's first error, and nothing is left in the work folder.
TEST(Fa3Schema, AnInvalidValueIsRefusedWithTheFirstError) {
    // force spoils one value of a valid fixture, and each string in in_message must then occur in
    // the refusal.
    struct Case {
        const char* what;
        std::function<void(Fixture&)> force;
        std::vector<std::string> in_message;
    };
    const Case cases[] = {
        {"a seller NIP of nine digits once its hyphens are gone",
         [](Fixture& f) { f.info.nip("677-201-345"); },
         {"(wiersz 12): Element 'NIP': [facet 'pattern'] The value '677201345' is not accepted"}},
        {"an EU VAT number with a lower-case letter", [](Fixture& f) { f.buyer("CZ", "CZ27456x23"); },
         {"Element 'NrVatUE'", "'27456x23'"}},
        // The schema's list of allowed values is left out of the line.
        {"a buyer country that is no country", [](Fixture& f) { f.buyer("XX", "XX123"); },
         {"Element 'KodKraju': [facet 'enumeration'] The value 'XX' is not an element of the set {…}."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        // A valid buyer first, so the forced value is the only thing the schema can object to. Two
        // of the cases then replace this buyer.
        f.buyer("CZ", "CZ27456123");
        c.force(f);
        testing::TempDir work;
        try {
            write_fa3(f.built(), {}, schema_dir(), work.path());
            // Reached only if nothing was thrown. ADD_FAILURE records the failure without
            // throwing, so the folder check below still runs.
            ADD_FAILURE() << "accepted";
        } catch (const Failure& e) {
            const std::string message = e.what();
            EXPECT_TRUE(message.starts_with(std::string(kFa3Invalid) + " (wiersz ")) << message;
            for (const auto& part : c.in_message) EXPECT_TRUE(has(message, part)) << message;
            // Element names must appear bare, as in 'NIP', without the namespace in braces that
            // schema messages put before them.
            EXPECT_FALSE(has(message, "{http")) << message;
        }
        EXPECT_TRUE(fs::is_empty(work.path()));
    }
}

TEST(Fa3Xml, SellerMarkersAndPrintedAnnotations) {
    Fixture f;
    f.buyer("CZ", "CZ27456123");
    // The first marker goes to JST and the second to GV. The two calls below use unequal pairs, so
    // swapped markers would be noticed.
    EXPECT_TRUE(has(f.xml(), "<JST>2</JST>\n    <GV>2</GV>"));
    EXPECT_TRUE(has(f.xml({1, 2}), "<JST>1</JST>\n    <GV>2</GV>"));
    EXPECT_TRUE(has(f.xml({2, 1}), "<JST>2</JST>\n    <GV>1</GV>"));

    struct Case {
        const char* text;
        bool reverse_charge;
        Annotations expected;
    };
    // 1 means that the annotation applies and 2 that it does not. The phrases match in any letter
    // case, Polish letters included, but only when complete: "mechanizm podzielonej" alone sets
    // nothing.
    const Case cases[] = {
        {"Faktura VAT", false, {2, 2, 2}},
        {"Uwagi: MECHANIZM PODZIELONEJ PŁATNOŚCI", false, {2, 2, 1}},
        {"Metoda kasowa", false, {1, 2, 2}},
        {"mechanizm podzielonej płatności, metoda kasowa", true, {1, 1, 1}},
        {"mechanizm podzielonej", false, {2, 2, 2}},
        {"odwrotne obciążenie", false, {2, 2, 2}},  // only the category makes P_18
    };
    for (const auto& c : cases) {
        Annotations a = read_annotations(c.text, c.reverse_charge);
        EXPECT_EQ(a.cash_accounting, c.expected.cash_accounting) << c.text;
        EXPECT_EQ(a.reverse_charge, c.expected.reverse_charge) << c.text;
        EXPECT_EQ(a.split_payment, c.expected.split_payment) << c.text;
    }
    // The leading space keeps the phrase apart from the text already there.
    f.invoice.printout_text += " Mechanizm podzielonej płatności";
    EXPECT_TRUE(has(f.xml(), "<P_18A>1</P_18A>"));
}

TEST(Fa3Xml, PrivateBuyerSaleDateAndVatInPln) {
    Fixture f;
    // Turns the fixture into an ordinary 23% sale. Rate, VAT, group and gross total change
    // together because they are separate copies: 23% of 2400 is 552, which makes 2952 gross.
    f.invoice.category = VatCategory::S;
    f.lines[0].vat_rate("23.0000");
    f.lines[0].vat_value("552.0000");
    f.invoice.groups = {{23, VatGroup{Decimal::parse("2400.0000"), Decimal::parse("552.0000")}}};
    f.invoice.gross_total = Decimal::parse("2952.00");
    f.header.buyer_country("PL");
    // Without a NIP the buyer must be written with BrakID, the mark for having no identifier.
    f.header.buyer_nip("");
    // One day before the issue date, so the sale date has to appear as P_6.
    f.header.delivery_date("20241212000000");
    const std::string xml = f.xml();
    EXPECT_TRUE(has(xml, "<BrakID>1</BrakID>")) << xml;
    EXPECT_FALSE(has(xml, "PrefiksPodatnika"));
    EXPECT_TRUE(has(xml, "<P_6>2024-12-12</P_6>"));
    // 552.00 EUR at 4.2590 is 2350.968 PLN.
    EXPECT_TRUE(has(xml, "<P_13_1>2400.00</P_13_1>\n    <P_14_1>552.00</P_14_1>\n    <P_14_1W>2350.97</P_14_1W>"));
    EXPECT_TRUE(has(xml, "<P_12>23</P_12>\n      <KursWaluty>4.2590</KursWaluty>"));
    EXPECT_EQ(schema_error(xml), "");

    f.header.delivery_date("20241213000000");  // sold on the issue day: no P_6
    // The buyer now has a NIP, so the next XML must identify him by it, with the hyphens removed.
    f.header.buyer_nip("526-025-09-95");
    EXPECT_FALSE(has(f.xml(), "<P_6>"));
    EXPECT_TRUE(has(f.xml(), "<NIP>5260250995</NIP>\n      <Nazwa>Nabywca</Nazwa>"));
}

TEST(Fa3Time, UtcSeconds) {
    using namespace std::chrono;
    EXPECT_EQ(fa3_time(system_clock::time_point(seconds(1756684800))), "2025-09-01T00:00:00Z");
    // Fractions of a second are cut off, not rounded: 999 ms after 23:59:59 stays in 2025, where
    // rounding would move the time into the next year.
    EXPECT_EQ(fa3_time(system_clock::time_point(seconds(1767225599) + milliseconds(999))), "2025-12-31T23:59:59Z");
    // A leap day, with hour, minute and second all different, so that mixed-up fields would show.
    EXPECT_EQ(fa3_time(system_clock::time_point(seconds(1709210096))), "2024-02-29T12:34:56Z");
}

}  // namespace
}  // namespace ridara
