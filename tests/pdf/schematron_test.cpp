/*
 * Checks invoices against the Schematron rules in two steps: a SchematronValidator turns an XML
 * file into an SVRL report, and conformance::schematron_failures reduces the report to a message,
 * or to nullopt when no assertion failed. The fixture tests run the application's real stylesheet
 * through one shared validator, so each must leave it usable for the next. The creation and bridge
 * tests build a home folder of their own, with a part left out, broken or faked. The report parser
 * is also tested alone, on handwritten SVRL.
 */
#include "pdf/conformance.h"

#include "core/failure.h"
#include "core/mupdf.h"
#include "core/text.h"
#include "invoice/cii.h"
#include "invoice/epp.h"
#include "invoice/index.h"
#include "invoice/reconcile.h"
#include "pdf/facturx_xml.h"
#include "support/checks.h"
#include "support/cii_sample.h"
#include "support/fake_program.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

namespace ridara {
namespace {

using ridara::testing::message_of;

using testing::ScopedEnv;
using testing::TempDir;
using testing::app_dir;
using testing::read_file;
using testing::replaced;
using testing::write_file;

// A small EN 16931 CII invoice that the Factur-X schema accepts and that breaks no rule.
const std::string kValidInvoice = testing::cii_sample("Sprzedawca sp. z o.o.", "Nabywca");

// One compiled validator for the suite: compiling takes seconds.
class Schematron : public ::testing::Test {
protected:
    static void SetUpTestSuite() { validator_ = new SchematronValidator(app_dir()); }
    // Ends the validator while the test program is still running, rather than among the static
    // destructors at exit.
    static void TearDownTestSuite() {
        delete validator_;
        validator_ = nullptr;
    }
    // Runs both steps on the given text. The validator takes a path, so the text goes through a
    // file that each call overwrites; a Failure from either step reaches the caller.
    std::optional<std::string> check(std::string_view xml) {
        write_file(dir_ / "result.xml", xml);
        return conformance::schematron_failures(validator_->transform(dir_ / "result.xml"));
    }
    // Shared by the whole suite, while dir_ is new for each test because gtest builds a fresh
    // fixture object every time.
    static SchematronValidator* validator_;
    TempDir dir_;
};
SchematronValidator* Schematron::validator_ = nullptr;

// The rules of Factur-X release 1.09.2 name themselves in the report's title.
const std::string kTitle = "title=\"Schema for Factur-X; 1.09.2; EN16931-COMPLIANT (FULLY)\"";

TEST_F(Schematron, AcceptsAValidInvoice) {
    write_file(dir_ / "result.xml", kValidInvoice);
    const std::string svrl = validator_->transform(dir_ / "result.xml");
    EXPECT_NE(svrl.find("<svrl:schematron-output"), std::string::npos);
    // The title proves which rules ran; a different stylesheet could also report no failures.
    EXPECT_NE(svrl.find(kTitle), std::string::npos) << svrl.substr(0, 600);
    EXPECT_EQ(conformance::schematron_failures(svrl), std::nullopt);
}

// Every invoice of the bundled example batch, as the CII writer writes it, is
// valid against the Factur-X schema and breaks none of the release's rules.
TEST_F(Schematron, ExampleBatchMeetsTheSchemaAndTheRules) {
    std::vector<std::filesystem::path> pdfs;
    for (const auto& entry : std::filesystem::directory_iterator(testing::example_dir()))
        if (entry.path().extension() == ".pdf") pdfs.push_back(entry.path());
    // Directory iteration has no fixed order, so sorting gives the index the same input on every
    // run.
    std::sort(pdfs.begin(), pdfs.end());
    const PdfIndex pdf_index = index(pdfs);
    int written = 0;
    for (const char* name : {"eksport_zbiorczy_2024-12.epp", "faktura_FS_19_2024.epp"}) {
        const auto epp = parse(testing::example_dir() / name);
        for (const auto& document : epp.documents) {
            Invoice invoice = reconcile(epp.info, epp.goods, epp.buyers, document, pdf_index);
            invoice.printout = mupdf::Document();
            // A fresh folder for each invoice keeps an earlier result.xml from being checked in
            // place of a missing one.
            TempDir work;
            write_cii(invoice, work.path());
            SCOPED_TRACE(invoice.pdf.filename().string());
            // The schema check is separate from the rules: read_invoice signals a bad structure by
            // throwing, which the Schematron report would not necessarily show.
            EXPECT_NO_THROW(facturx::read_invoice(read_file(work / "result.xml"), "result.xml", app_dir() / "facturx"));
            const std::string svrl = validator_->transform(work / "result.xml");
            EXPECT_NE(svrl.find(kTitle), std::string::npos);
            EXPECT_EQ(conformance::schematron_failures(svrl), std::nullopt);
            ++written;
        }
    }
    // Without this count the test would pass even if parsing gave no documents and the loop
    // checked nothing.
    EXPECT_EQ(written, 8);
}

TEST_F(Schematron, RefusesAnEmptyElementThoughTheRuleIsOnlyAWarning) {
    // The search text runs on to the closing BuyerTradeParty tag so that it matches the buyer's
    // address and not the seller's. Its line breaks and indentation must equal those of the
    // sample.
    auto message = check(replaced(kValidInvoice, "<ram:CountryID>PL</ram:CountryID>\n        </ram:PostalTradeAddress>\n      </ram:BuyerTradeParty>",
                                  "<ram:CountryID>PL</ram:CountryID>\n        </ram:PostalTradeAddress>\n        <ram:URIUniversalCommunication></ram:URIUniversalCommunication>\n      </ram:BuyerTradeParty>"));
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->starts_with("Schematron: ")) << *message;
    EXPECT_NE(message->find("[PEPPOL-EN16931-R008]-Document MUST not contain empty elements. (still status warning)"),
              std::string::npos)
        << *message;
}

TEST_F(Schematron, ReportsABrokenBusinessRule) {
    // Only the grand total changes, so it no longer agrees with the other amounts. Further rules
    // may break with it, hence the search for one identifier instead of a comparison of the whole
    // message.
    auto message = check(replaced(kValidInvoice, "<ram:GrandTotalAmount>123.00", "<ram:GrandTotalAmount>124.00"));
    ASSERT_TRUE(message);
    EXPECT_NE(message->find("[BR-CO-16]"), std::string::npos) << *message;
}

TEST_F(Schematron, AMissingFileFailsThatInvoiceOnly) {
    EXPECT_THROW(validator_->transform(dir_ / "missing.xml"), Failure);
    EXPECT_EQ(check(kValidInvoice), std::nullopt);  // the bridge is still in step
}

// The report text: every failed-assert in any namespace, all its text with the
// whitespace, joined with one space, cut to 600 code points.
TEST(SchematronReport, JoinsAndCutsTheAssertionTexts) {
    const std::string polish = "Zażółć gęślą jaźń. ";  // multi-byte: the cut counts code points
    // Each repeat has 19 code points, so the loop stops at 37 repeats, or 703. Code point 600 then
    // falls inside a repeat, and a cut by bytes would come much earlier.
    std::string long_text;
    while (length(long_text) < 700) long_text += polish;
    // Fired rules and successful reports yield nothing. In the second case the three spaces before
    // the closing tag and the joining space make the four before "abc", and nested elements add
    // their text without a gap. In the last, 599 letters and the joining space fill the 600
    // exactly, so "yz" is dropped and the trailing space stays.
    struct Case {
        std::string body;
        std::optional<std::string> expected;
    } cases[] = {
        {R"(<svrl:fired-rule context="x"/><svrl:successful-report test="t"><svrl:text>ignored</svrl:text></svrl:successful-report>)",
         std::nullopt},
        {"<svrl:failed-assert id=\"BR-52\" flag=\"fatal\"><svrl:text>\n\t[BR-52]-Each\n</svrl:text>\n   </svrl:failed-assert>"
         "<other:failed-assert xmlns:other=\"urn:x\" flag=\"warning\">a<b>b</b>c</other:failed-assert>",
         "Schematron: \n\t[BR-52]-Each\n\n    abc"},
        {"<svrl:failed-assert><svrl:text>" + long_text + "</svrl:text></svrl:failed-assert>",
         "Schematron: " + first_chars(long_text, 600)},
        {"<svrl:failed-assert><svrl:text>" + std::string(599, 'x') + "</svrl:text></svrl:failed-assert>"
         "<svrl:failed-assert><svrl:text>yz</svrl:text></svrl:failed-assert>",
         "Schematron: " + std::string(599, 'x') + " "},
    };
    for (const auto& c : cases) {
        const std::string svrl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svrl:schematron-output "
                                 "xmlns:svrl=\"http://purl.oclc.org/dsdl/svrl\">" +
                                 c.body + "</svrl:schematron-output>\n";
        auto message = conformance::schematron_failures(svrl);
        EXPECT_EQ(message, c.expected) << c.body.substr(0, 80);
        if (message) {
            // The prefix "Schematron: " has 12 characters and is not counted in the cut: 12 + 600
            // = 612.
            EXPECT_LE(length(*message), 612u);
        }
    }
}

TEST(SchematronReport, RefusesAReportThatIsNoXml) {
    // A broken report must throw, because nullopt would pass the invoice as valid.
    EXPECT_THROW(conformance::schematron_failures("<svrl:schematron-output"), Failure);
}

// A home folder that borrows parts of the built application directory.
struct Home {
    TempDir dir;
    // The name must be a folder of the application directory that this home does not have yet.
    // With a symbolic link the folder is the application's own, so tests that plant files create
    // their folder instead of linking it.
    void link(std::string_view name) {
#ifdef _WIN32  // folder links need rights a Windows user rarely has: a copy
        std::filesystem::copy(app_dir() / name, dir / name, std::filesystem::copy_options::recursive);
#else
        std::filesystem::create_directory_symlink(app_dir() / name, dir / name);
#endif
    }
};

TEST(SchematronValidatorCreation, FailsWithoutAStylesheet) {
    Home home;
    home.link("saxon");
    home.link("java");
    // Only the facturx folder is absent, so the stylesheet is what creation has to miss and name.
    const std::string message = message_of<Failure>([&] { SchematronValidator v(home.dir.path()); });
    EXPECT_NE(message.find("FACTUR-X_EN16931.xslt"), std::string::npos) << message;
}

TEST(SchematronValidatorCreation, FailsOnAStylesheetThatDoesNotCompile) {
    Home home;
    home.link("saxon");
    home.link("java");
    std::filesystem::create_directories(home.dir / "facturx" / "rules");  // found by a recursive search
    // The file is well-formed XML, but the expression "1 +" lacks its right operand, so the
    // failure comes from compiling and not from parsing.
    write_file(home.dir / "facturx" / "rules" / "FACTUR-X_EN16931.xslt",
               R"(<xsl:stylesheet version="2.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:template match="/"><xsl:value-of select="1 +"/></xsl:template>
</xsl:stylesheet>)");
    const std::string message = message_of<Failure>([&] { SchematronValidator v(home.dir.path()); });
    EXPECT_TRUE(message.starts_with("Nie można skompilować arkusza Schematron ")) << message;
}

TEST(SchematronValidatorCreation, NeedsJava) {
    Home home;
    home.link("saxon");
    home.link("facturx");
    // With no java folder in this home and nothing on the path, there is no Java to find, while
    // the other two parts are in place.
    ScopedEnv path("PATH", "");
    const std::string message = message_of<RequirementFailure>([&] { SchematronValidator v(home.dir.path()); });
    EXPECT_EQ(message, "Brak Javy dla walidatora Schematron");
}

// An XML file that crashes the bridge fails alone; the files in hand with it are
// sent again, one at a time, and get their reports.
TEST(SchematronBridge, OnlyTheFileThatCrashesTheBridgeFails) {
    RIDARA_SKIP_WITHOUT_SHELL();
    Home home;
    std::filesystem::create_directories(home.dir / "facturx");
    // The stylesheet and the jar can be empty because the fake java never compiles or loads them;
    // they only have to exist.
    write_file(home.dir / "facturx" / "FACTUR-X_EN16931.xslt", "");
    std::filesystem::create_directories(home.dir / "saxon");
    write_file(home.dir / "saxon" / "schematron-bridge.jar", "");
    const std::string svrl = "<svrl:schematron-output xmlns:svrl=\"http://purl.oclc.org/dsdl/svrl\"/>";
    // The script sets its own PATH because the one set below holds just the folder of the fake
    // java, where the usual system tools are not found.
    testing::FakeProgram java("java", "PATH=/usr/bin:/bin\n" + testing::helper_dying_on("crashes", svrl));
    ScopedEnv path("PATH", java.bin.path().string());
    SchematronValidator validator(JavaSetup{home.dir.path(), {}, 3});
    validator.wait_ready();

    // Declared after the validator and the home folder, so it is destroyed first; futures from
    // std::async wait for their threads, which still use both.
    std::vector<std::future<std::string>> outcomes;
    // The async policy gives every call its own thread, so files can be in hand together when the
    // bridge dies. Deferred calls would run one by one in get(). The index is captured by value
    // because the loop goes on changing it.
    for (int i = 0; i < 8; ++i)
        outcomes.push_back(std::async(std::launch::async, [&validator, &home, i]() -> std::string {
            try {
                // None of these files is written: the fake helper answers without their content,
                // and the name alone decides which one crashes it.
                return validator.transform(home.dir / (i == 5 ? "crashes.xml" : "fine" + std::to_string(i) + ".xml"));
            } catch (const std::exception& e) {
                // Returning the text lets get() yield a string for failures too, so one bad
                // outcome does not stop the checks on the rest.
                return e.what();
            }
        }));
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const std::string outcome = outcomes[i].get();
        if (i == 5)
            EXPECT_TRUE(outcome.starts_with("Walidator Schematron przestał działać: proces pomocniczy zakończył działanie")) << outcome;
        else
            EXPECT_EQ(outcome, svrl);
    }
}

}  // namespace
}  // namespace ridara
