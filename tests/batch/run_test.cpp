// The batch runner: input list, naming, and whole batches over the bundled example.
#include "batch/convert.h"
#include "batch/helpers.h"
#include "batch/inputs.h"
#include "batch/run.h"
#include "batch/workfolder.h"
#include "core/failure.h"
#include "core/xmlutil.h"
#include "platform/child_process.h"
#include "support/checks.h"
#include "support/fake_program.h"
#include "support/support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/sysmacros.h>
#endif

#include <csignal>
#include <fstream>
#include <thread>
#ifndef _WIN32
#include <unistd.h>
#endif
#include <regex>

namespace fs = std::filesystem;
using namespace ridara;
using ridara::testing::TempDir;

namespace {

using ridara::testing::message_of;

struct Batch {
    std::vector<std::string> lines;
    Counts counts;
};

// Without a settings file of its own, a batch here reads none: what the user
// running the tests has set is no part of them.
Batch run_batch(const std::vector<std::string>& files, const fs::path& dest, const RunOptions& options = {}) {
    Batch b;
    RunOptions o = options;
    if (!o.settings) o.settings = dest.parent_path() / "no-settings.ini";
    b.counts = run(files, dest.string(), [&](const std::string& l) { b.lines.push_back(l); },
                   ridara::testing::app_dir(), o);
    return b;
}

std::vector<std::string> example_inputs(const fs::path& dir) {
    std::vector<std::string> files{(dir / "eksport_zbiorczy_2024-12.epp").string(),
                                   (dir / "faktura_FS_19_2024.epp").string()};
    std::vector<std::string> pdfs;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".pdf") pdfs.push_back(e.path().string());
    std::sort(pdfs.begin(), pdfs.end());
    files.insert(files.end(), pdfs.begin(), pdfs.end());
    return files;
}

std::vector<std::string> expected_lines() {
    std::ifstream in(ridara::testing::example_dir() / "expected.tsv");
    std::string row;
    std::getline(in, row);  // column names
    std::vector<std::string> lines;
    while (std::getline(in, row)) {
        size_t a = row.find('\t'), b = row.find('\t', a + 1), c = row.find('\t', b + 1);
        lines.push_back(row.substr(b + 1, c - b - 1));
    }
    return lines;
}

fs::path copy_example(const TempDir& tmp) {
    fs::path in = tmp / "in";
    fs::copy(ridara::testing::example_dir(), in, fs::copy_options::recursive);
    return in;
}

// A second name of tmp/a.epp: a link on POSIX systems; on Windows, where links
// need rights a user rarely has, the name in other letter case.
fs::path other_name_of_a(const TempDir& tmp) {
#ifdef _WIN32
    return tmp / "A.EPP";
#else
    fs::create_symlink(tmp / "a.epp", tmp / "link.epp");
    return tmp / "link.epp";
#endif
}

}  // namespace

TEST(InputList, ResolvesAndKeepsTheFirstOfEqualPaths) {
    TempDir tmp;
    fs::create_directory(tmp / "sub");
    ridara::testing::write_file(tmp / "a.epp", "x");
    const fs::path other_name = other_name_of_a(tmp);
    auto list = input_list({(tmp / "a.epp").string(), (tmp / "sub" / ".." / "a.epp").string(),
                            other_name.string(), (tmp / "missing.pdf").string(), (tmp / "a.epp").string()});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], fs::canonical(tmp / "a.epp"));
    EXPECT_EQ(list[1], fs::canonical(tmp.path()) / "missing.pdf");
}

TEST(InputList, ExtensionNeedsAPointInsideTheName) {
    struct Case {
        const char* name;
        const char* ext;
    } cases[] = {{"a.epp", ".epp"}, {"b.tar.PDF", ".PDF"}, {".epp", ""}, {"a.", ""}, {"plain", ""}};
    for (const auto& c : cases) EXPECT_EQ(extension(fs::path("/x") / c.name), c.ext) << c.name;
}

TEST(InputList, SplitsByExtensionIgnoringCaseAndFolders) {
    TempDir tmp;
    fs::create_directory(tmp / "folder.epp");
    auto inputs = split_inputs({tmp / "A.EPP", tmp / "folder.epp", tmp / ".epp", tmp / "b.Pdf", tmp / "c.txt",
                                tmp / "noext", tmp / "d.epp"});
    EXPECT_EQ(inputs.epp, (std::vector<fs::path>{tmp / "A.EPP", tmp / "d.epp"}));
    EXPECT_EQ(inputs.pdf, (std::vector<fs::path>{tmp / "b.Pdf"}));
}

TEST(Naming, BaseNameKeepsUnicodeLettersAndNumbers) {
    struct Case {
        const char* num;
        bool test;
        const char* expected;
    } cases[] = {
        {"FS 12/2024", false, "FS_12_2024_ZUGFeRD"},
        {"FS A/Łódź 7", false, "FS_A_Łódź_7_ZUGFeRD"},
        {"FS 12/2024", true, "TEST_FS_12_2024_ZUGFeRD"},
        {"FS µ-1.ˇ_x", false, "FS_µ-1.ˇ_x_ZUGFeRD"},
        {"FS 1\u200B2", false, "FS_1_2_ZUGFeRD"},
    };
    for (const auto& c : cases) {
        Invoice inv;
        inv.number = c.num;
        inv.confirmation = c.test;
        EXPECT_EQ(output_base_name(inv), c.expected) << c.num;
    }
}

TEST(Naming, InfoTextEndsWithTheCountryNote) {
    Invoice inv;
    inv.currency = "EUR";
    inv.category = VatCategory::K;
    inv.gross_total = Decimal::parse("3502.20");
    inv.ship_to_note = " \u00B7 WDT DE (PDF)";
    EXPECT_EQ(info_text(inv), "K \u00B7 3502.20 EUR \u00B7 WDT DE (PDF)");
}

TEST(WorkFolderTest, PrivateRandomNameRemovedWithItsContents) {
    TempDir tmp;
    fs::path made;
    {
        WorkFolder work(tmp.path());
        made = work.path();
        EXPECT_TRUE(std::regex_match(made.filename().string(), std::regex("tmp[a-z0-9_]{8}")));
#ifndef _WIN32  // the Windows access list is tested with the platform layer
        struct stat st {};
        ASSERT_EQ(stat(made.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
        fs::create_directories(made / "x" / "y");
        ridara::testing::write_file(made / "x" / "y" / "f", "data");
        fs::permissions(made / "x" / "y", fs::perms::owner_read | fs::perms::owner_exec);
        work.remove();
    }
    EXPECT_FALSE(fs::exists(made));
}

TEST(Batch, WithoutEppFailsAfterCreatingTheDestinationAndOpensNoPdf) {
    TempDir tmp;
    ridara::testing::write_file(tmp / "broken.pdf", "not a pdf at all");
    fs::path dest = tmp / "out" / "deeper";
    std::vector<std::string> lines;
    const std::string message = message_of<RequirementFailure>([&] {
        run({(tmp / "broken.pdf").string()}, dest.string(), [&](const std::string& l) { lines.push_back(l); },
            ridara::testing::app_dir());
    });
    EXPECT_EQ(message, "Dodaj EPP");
    EXPECT_TRUE(fs::is_directory(dest));
    EXPECT_TRUE(lines.empty());
}

// A destination that takes no new folder fails the batch once, in Polish, before
// any invoice (root may write everywhere else, so /sys stands for it).
#ifndef _WIN32
TEST(Batch, AnUnwritableDestinationIsOneFailureBeforeAnyInvoice) {
    TempDir tmp;
    fs::path in = copy_example(tmp);
    ridara::testing::write_file(tmp / "file", "x");
    struct Case {
        fs::path dest;
        std::string why;
    } cases[] = {{"/sys/kernel", "brak uprawnień do zapisu"},
                 {"/sys/kernel/OUT", "brak uprawnień do zapisu"},
                 {tmp / "file", "to nie jest folder"},
                 {tmp / "file" / "OUT", "część ścieżki jest plikiem, a nie folderem"}};
    for (const auto& c : cases) {
        std::vector<std::string> lines;
        const std::string message = message_of<Failure>([&] {
            run({(in / "faktura_FS_19_2024.epp").string(), (in / "FS_19_2024.pdf").string()}, c.dest.string(),
                [&](const std::string& l) { lines.push_back(l); }, ridara::testing::app_dir());
        });
        EXPECT_EQ(message, "Nie można zapisywać w katalogu wyniku " + c.dest.string() + ": " + c.why +
                                             ". Wybierz inny katalog wyniku lub popraw jego uprawnienia.");
        EXPECT_TRUE(lines.empty()) << c.dest;
    }
}
#endif

TEST(Batch, ProgressCountsEveryInvoiceOfAllEppFiles) {
    TempDir tmp;
    fs::path in = copy_example(tmp);
    ridara::testing::write_file(in / "bad.epp", "[INFO]\r\n\"1.12\",0,\"1250\"\x98\r\n");
    std::vector<std::pair<int, int>> steps;
    std::vector<std::string> lines;
    // Without printouts every invoice fails quickly, and each still counts.
    run({(in / "bad.epp").string(), (in / "faktura_FS_19_2024.epp").string(),
         (in / "eksport_zbiorczy_2024-12.epp").string()},
        (tmp / "out").string(), [&](const std::string& l) { lines.push_back(l); }, ridara::testing::app_dir(),
        RunOptions{.progress = [&](int finished, int total) { steps.emplace_back(finished, total); }});
    ASSERT_FALSE(steps.empty());
    const int total = steps.front().second;
    EXPECT_EQ(total, int(lines.size()) - 2) << "one line per invoice, besides the bad file and the summary";
    for (int i = 0; i < int(steps.size()); ++i) EXPECT_EQ(steps[i], std::make_pair(i, total));
    EXPECT_EQ(int(steps.size()), total + 1) << "once as the invoices start, then once per invoice";
}

TEST(Batch, UnreadablePrintoutEndsTheBatchBeforeAnyEpp) {
    TempDir tmp;
    fs::path in = copy_example(tmp);
    ridara::testing::write_file(in / "damaged.pdf", "%PDF-1.4\n garbage");
    std::vector<std::string> lines;
    EXPECT_THROW(run({(in / "faktura_FS_19_2024.epp").string(), (in / "damaged.pdf").string()},
                     (tmp / "out").string(), [&](const std::string& l) { lines.push_back(l); },
                     ridara::testing::app_dir()),
                 std::exception);
    EXPECT_TRUE(lines.empty());
}

TEST(Batch, BadEppFileIsOneLineAndRepeatedKeysAreRefused) {
    TempDir tmp;
    fs::path in = copy_example(tmp);
    ridara::testing::write_file(in / "bad.epp", "[INFO]\r\n\"1.12\",0,\"1250\"\x98\r\n");
    fs::copy_file(in / "faktura_FS_19_2024.epp", in / "again.epp");
    auto b = run_batch({(in / "bad.epp").string(), (in / "faktura_FS_19_2024.epp").string(),
                        (in / "again.epp").string()},
                       tmp / "out");
    ASSERT_EQ(b.lines.size(), 4u);
    EXPECT_EQ(b.lines[0].rfind("BŁĄD bad.epp ", 0), 0u) << b.lines[0];
    EXPECT_EQ(b.lines[1], "BŁĄD FS 19/2024  Brak PDF lub kilka PDF o tym numerze");
    EXPECT_EQ(b.lines[2], "BŁĄD FS 19/2024  Powtórzony numer w partii");
    EXPECT_EQ(b.lines[3], "Zapisano 0   \u2022   Pominięto 3");
    EXPECT_EQ(b.counts.done, 0);
    EXPECT_EQ(b.counts.failed, 3);
    EXPECT_FALSE(fs::exists(tmp / "out" / "LOG"));
}

TEST(Batch, ExampleBatchWritesEveryInvoiceAndARepeatFindsThemAll) {
    TempDir tmp;
    fs::path in = copy_example(tmp);
    std::string before;
    for (const auto& f : example_inputs(in)) before += ridara::testing::read_file(f);
    fs::path dest = tmp / "OUT";

    auto first = run_batch(example_inputs(in), dest);
    EXPECT_EQ(first.lines, expected_lines());
    EXPECT_EQ(first.counts.done, 8);
    EXPECT_EQ(first.counts.failed, 0);

    std::string after;
    for (const auto& f : example_inputs(in)) after += ridara::testing::read_file(f);
    EXPECT_TRUE(before == after) << "a printout or export changed";

    for (const char* base : {"FS_12_2024_ZUGFeRD", "TEST_FS_17_2024_ZUGFeRD", "FS_19_2024_ZUGFeRD"}) {
        EXPECT_TRUE(fs::is_regular_file(dest / (std::string(base) + ".pdf"))) << base;
        EXPECT_TRUE(fs::is_regular_file(dest / "LOG" / (std::string(base) + ".xml"))) << base;
        EXPECT_TRUE(fs::is_regular_file(dest / "LOG" / (std::string(base) + "_veraPDF.xml"))) << base;
    }
    for (const auto& e : fs::directory_iterator(dest))
        EXPECT_NE(e.path().filename().string().rfind("tmp", 0), 0u) << "work folder left: " << e.path();

    // Every LOG copy of result.xml is valid against the Factur-X EN 16931 schema,
    // and every FA(3) file (none for the test document) against the FA(3) schema.
    xml::Schema schema(ridara::testing::app_dir() / "facturx" / "Factur-X_EN16931.xsd");
    xml::Schema fa3_schema(ridara::testing::app_dir() / "fa3" / "schemat_FA(3)_v1-0E.xsd");
    int xml_copies = 0;
    std::vector<std::string> fa3_files;
    for (const auto& e : fs::directory_iterator(dest / "LOG")) {
        std::string name = e.path().filename().string();
        if (name.ends_with("_veraPDF.xml")) continue;
        const bool fa3 = name.ends_with("_FA3.xml");
        if (fa3) fa3_files.push_back(name);
        else ++xml_copies;
        auto doc = xml::parse_file(e.path());
        auto error = (fa3 ? fa3_schema : schema).first_error(doc.get());
        EXPECT_FALSE(error) << name << ": " << error->message;
    }
    EXPECT_EQ(xml_copies, 8);
    std::sort(fa3_files.begin(), fa3_files.end());
    EXPECT_EQ(fa3_files, (std::vector<std::string>{"FS_12_2024_ZUGFeRD_FA3.xml", "FS_13_2024_ZUGFeRD_FA3.xml",
                                                   "FS_14_2024_ZUGFeRD_FA3.xml", "FS_15_2024_ZUGFeRD_FA3.xml",
                                                   "FS_16_2024_ZUGFeRD_FA3.xml", "FS_18_2024_ZUGFeRD_FA3.xml",
                                                   "FS_19_2024_ZUGFeRD_FA3.xml"}));

    std::string log_xml = ridara::testing::read_file(dest / "LOG" / "FS_12_2024_ZUGFeRD.xml");
    auto second = run_batch(example_inputs(in), dest);
    ASSERT_EQ(second.lines.size(), 9u);
    EXPECT_EQ(second.lines[0], "BŁĄD FS 12/2024  Plik już istnieje. Zmień katalog wyniku.");
    EXPECT_EQ(second.lines[8], "Zapisano 0   \u2022   Pominięto 8");
    EXPECT_EQ(ridara::testing::read_file(dest / "LOG" / "FS_12_2024_ZUGFeRD.xml"), log_xml);
}

// The FA(3) file follows the user's settings file: JST and GV for the named seller,
// none at all when it is turned off; an FA(3) that the schema refuses refuses the
// invoice before anything is delivered; a settings file it cannot read ends the
// batch before the first invoice.
TEST(Batch, Fa3FileFollowsTheSettingsAndItsSchema) {
    TempDir tmp;
    const fs::path dir = ridara::testing::example_dir();
    const std::string epp = ridara::testing::read_file(dir / "faktura_FS_19_2024.epp");
    const std::string nip = "\"6772013454\"";
    ASSERT_NE(epp.find(nip), std::string::npos);
    std::string short_nip = epp;
    short_nip.replace(short_nip.find(nip), nip.size(), "\"677201345\"");  // still found in the printed NIP
    ridara::testing::write_file(tmp / "short.epp", short_nip);
    ridara::testing::write_file(tmp / "markers.ini", "[NIP 677-201-34-54]\nJST = 1\nGV = 1\n");
    ridara::testing::write_file(tmp / "off.ini", "FA3 = nie\n");
    ridara::testing::write_file(tmp / "bad.ini", "FA3 = może\n");
    const std::string pdf = (dir / "FS_19_2024.pdf").string();
    const std::string ok = "OK   FS_19_2024_ZUGFeRD   S · 847.80 PLN";
    const std::string fa3 = "FS_19_2024_ZUGFeRD_FA3.xml";

    auto with = [&](const char* settings) {
        RunOptions options;
        options.settings = tmp / settings;
        return options;
    };
    // The same number of another seller (the shortened NIP) is another invoice.
    auto marked = run_batch({(dir / "faktura_FS_19_2024.epp").string(), (tmp / "short.epp").string(), pdf},
                            tmp / "marked", with("markers.ini"));
    EXPECT_EQ(marked.lines,
              (std::vector<std::string>{
                  ok,
                  "BŁĄD FS 19/2024  Faktura FA(3) niezgodna ze schematem (wiersz 11): Element 'NIP': [facet "
                  "'pattern'] The value '677201345' is not accepted by the pattern '[1-9]((\\d[1-9])|([1-9]\\d))\\d{7}'.",
                  "Zapisano 1   \u2022   Pominięto 1"}));
    const std::string written = ridara::testing::read_file(tmp / "marked" / "LOG" / fa3);
    EXPECT_NE(written.find("<JST>1</JST>\n    <GV>1</GV>"), std::string::npos) << written;
    std::vector<std::string> delivered;  // the written invoice's files only
    for (const auto& e : fs::recursive_directory_iterator(tmp / "marked"))
        delivered.push_back(fs::relative(e.path(), tmp / "marked").generic_string());
    std::sort(delivered.begin(), delivered.end());
    EXPECT_EQ(delivered, (std::vector<std::string>{"FS_19_2024_ZUGFeRD.pdf", "LOG", "LOG/FS_19_2024_ZUGFeRD.xml",
                                                   "LOG/FS_19_2024_ZUGFeRD_FA3.xml",
                                                   "LOG/FS_19_2024_ZUGFeRD_veraPDF.xml"}));

    auto off = run_batch({(dir / "faktura_FS_19_2024.epp").string(), pdf}, tmp / "off", with("off.ini"));
    EXPECT_EQ(off.lines, (std::vector<std::string>{ok, "Zapisano 1   \u2022   Pominięto 0"}));
    EXPECT_TRUE(fs::is_regular_file(tmp / "off" / "LOG" / "FS_19_2024_ZUGFeRD.xml"));
    EXPECT_FALSE(fs::exists(tmp / "off" / "LOG" / fa3));

    const std::string message = message_of<Failure>([&] {
        run_batch({(dir / "faktura_FS_19_2024.epp").string(), pdf}, tmp / "bad", with("bad.ini"));
    });
    EXPECT_EQ(message,
              "Błąd w pliku ustawień " + (tmp / "bad.ini").string() + ", wiersz 1: FA3 przyjmuje „tak” albo „nie”");
}

// Batches of exports without printouts: every invoice that is attempted fails in
// reconciliation, so the lines show which inputs were read and which keys repeated.
TEST(Batch, InputsAndKeysDecideWhichInvoicesAreAttempted) {
    TempDir tmp;
    const std::string epp = ridara::testing::read_file(ridara::testing::example_dir() / "faktura_FS_19_2024.epp");
    const std::string nip = "\"6772013454\"";
    ASSERT_NE(epp.find(nip), std::string::npos);
    std::string other_seller = epp;
    other_seller.replace(other_seller.find(nip), nip.size(), "\"5260250995\"");
    fs::create_directory(tmp / "sub");
    ridara::testing::write_file(tmp / "a.epp", epp);
    ridara::testing::write_file(tmp / "B.EPP", other_seller);
    ridara::testing::write_file(tmp / "copy.epp", epp);
    const fs::path other_name = other_name_of_a(tmp);

    const std::string no_pdf = "BŁĄD FS 19/2024  Brak PDF lub kilka PDF o tym numerze";
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::vector<std::string> lines;
    } cases[] = {
        {"one file under three paths is read once",
         {(tmp / "a.epp").string(), (tmp / "sub" / ".." / "a.epp").string(), other_name.string()},
         {no_pdf, "Zapisano 0   \u2022   Pominięto 1"}},
        {"the same number of another seller is no repetition",
         {(tmp / "a.epp").string(), (tmp / "B.EPP").string()},
         {no_pdf, no_pdf, "Zapisano 0   \u2022   Pominięto 2"}},
        {"the same seller and number in another file is refused; a folder is passed over",
         {(tmp / "a.epp").string(), (tmp / "B.EPP").string(), (tmp / "sub").string(), (tmp / "copy.epp").string()},
         {no_pdf, no_pdf, "BŁĄD FS 19/2024  Powtórzony numer w partii", "Zapisano 0   \u2022   Pominięto 3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = run_batch(c.files, tmp / "out");
        EXPECT_EQ(b.lines, c.lines);
        EXPECT_EQ(b.counts.done, 0);
        EXPECT_EQ(b.counts.failed, int(c.lines.size()) - 1);
    }
}

// Invoices run in parallel, yet the log is the log of the same batch run one
// invoice at a time, byte for byte: failures, repeated numbers and a file that
// cannot be read keep their places.
TEST(Batch, ParallelLogIsTheOneWorkerLogByteForByte) {
    TempDir tmp;
    fs::path in = copy_example(tmp);
    ridara::testing::write_file(in / "bad.epp", "[INFO]\r\n\"1.12\",0,\"1250\"\x98\r\n");
    fs::copy_file(in / "faktura_FS_19_2024.epp", in / "again.epp");
    std::vector<std::string> files = example_inputs(in);
    files.insert(files.begin() + 1, {(in / "bad.epp").string(), (in / "again.epp").string()});
    fs::remove(in / "FS_14_2024.pdf");  // one invoice fails in reconciliation
    files.erase(std::find(files.begin(), files.end(), (in / "FS_14_2024.pdf").string()));

    auto one = run_batch(files, tmp / "one", RunOptions{1});
    auto four = run_batch(files, tmp / "four", RunOptions{4});
    EXPECT_EQ(four.lines, one.lines);
    EXPECT_EQ(four.counts.done, one.counts.done);
    EXPECT_EQ(four.counts.failed, one.counts.failed);
    ASSERT_EQ(one.lines.size(), 11u);
    EXPECT_EQ(one.lines[0].rfind("OK   FS_12_2024_ZUGFeRD", 0), 0u) << one.lines[0];
    EXPECT_EQ(one.lines[2], "BŁĄD FS 14/2024  Brak PDF lub kilka PDF o tym numerze");
    EXPECT_EQ(one.lines[7].rfind("BŁĄD bad.epp ", 0), 0u) << one.lines[7];
    EXPECT_EQ(one.lines[9], "BŁĄD FS 19/2024  Powtórzony numer w partii");
    EXPECT_EQ(one.lines[8].rfind("OK   FS_19_2024_ZUGFeRD", 0), 0u) << one.lines[8];
    EXPECT_EQ(one.lines[10], "Zapisano 7   \u2022   Pominięto 3");
}

// Outside a UTF-8 locale, with a destination whose name has a Polish letter, both
// Java checks still find their files (the warm worker and the command line), and
// nothing of theirs is left in the destination.
TEST(Batch, PolishDestinationOutsideAUtf8Locale) {
    TempDir tmp;
    fs::path in = copy_example(tmp);
    ridara::testing::ScopedEnv locale("LC_ALL", "C");
    fs::path dest = tmp / "wyjście";
    auto worker = run_batch(example_inputs(in), dest);
    EXPECT_EQ(worker.lines, expected_lines());

    auto cli = run_batch({(in / "faktura_FS_19_2024.epp").string(), (in / "FS_19_2024.pdf").string()},
                         tmp / "wyjście cli", RunOptions{1, true});
    EXPECT_EQ(cli.lines, (std::vector<std::string>{"OK   FS_19_2024_ZUGFeRD   S \u00B7 847.80 PLN",
                                                   "Zapisano 1   \u2022   Pominięto 0"}));
    for (const fs::path& d : {dest, tmp / "wyjście cli"})
        for (const auto& e : fs::directory_iterator(d))
            EXPECT_TRUE(e.path().filename() == "LOG" || e.path().extension() == ".pdf") << "left: " << e.path();
}

#ifndef _WIN32  // a file name with a line break, which Windows does not allow
TEST(Batch, EveryLogLineIsOneLineWhateverNumbersAndNamesHold) {
    TempDir tmp;
    fs::path in = copy_example(tmp);
    // A document number with CR LF and a forged "OK" and summary line in it.
    std::string epp = ridara::testing::read_file(in / "faktura_FS_19_2024.epp");
    size_t at = epp.find("\"19/2024\"");
    ASSERT_NE(at, std::string::npos);
    epp.replace(at, 9, "\"19/2024\r\nOK   FS_19_2024_ZUGFeRD   S\r\nZapisano 9   \n   Pominieto 0\"");
    ridara::testing::write_file(in / "forged.epp", epp);
    ridara::testing::write_file(in / "bad\nOK   x.epp", "not an export");

    auto b = run_batch({(in / "forged.epp").string(), (in / "bad\nOK   x.epp").string()}, tmp / "out");
    for (const auto& line : b.lines) EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    ASSERT_EQ(b.lines.size(), 3u);
    EXPECT_EQ(b.lines[0],
              "BŁĄD FS 19/2024\\r\\nOK   FS_19_2024_ZUGFeRD   S\\r\\nZapisano 9   \\n   Pominieto 0  "
              "Brak PDF lub kilka PDF o tym numerze");
    EXPECT_EQ(b.lines[1], "BŁĄD bad\\nOK   x.epp Wymagany EDI++ 1.12 Windows-1250");
    EXPECT_EQ(b.lines[2], "Zapisano 0   \u2022   Pominięto 2");
}
#endif

#ifndef _WIN32
TEST(Batch, InputsThatAreNoRegularFilesAreRefusedWithoutWaiting) {
    TempDir tmp;
    fs::path in = copy_example(tmp);
    ASSERT_EQ(mkfifo((in / "pipe.epp").c_str(), 0600), 0);  // opening it for reading would wait for a writer
    // A device reads without end (a link to one is resolved to its own name, which is no .epp).
    bool device = mknod((in / "zero.epp").c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;
    if (!device) ridara::testing::write_file(in / "zero.epp", "");
    auto b = run_batch({(in / "pipe.epp").string(), (in / "zero.epp").string(),
                        (in / "faktura_FS_19_2024.epp").string()},
                       tmp / "out");
    ASSERT_EQ(b.lines.size(), 4u);
    const std::string refused = "': to nie jest zwykły plik (np. potok, urządzenie lub folder)";
    EXPECT_EQ(b.lines[0], "BŁĄD pipe.epp '" + (fs::canonical(in) / "pipe.epp").string() + refused);
    if (device) EXPECT_EQ(b.lines[1], "BŁĄD zero.epp '" + (fs::canonical(in) / "zero.epp").string() + refused);
    EXPECT_EQ(b.lines[2], "BŁĄD FS 19/2024  Brak PDF lub kilka PDF o tym numerze");
    EXPECT_EQ(b.counts.failed, 3);

    // A printout that is a FIFO ends the batch, as an unreadable printout does, at once.
    ASSERT_EQ(mkfifo((in / "pipe.pdf").c_str(), 0600), 0);
    const std::string message = message_of<Failure>([&] {
        run_batch({(in / "faktura_FS_19_2024.epp").string(), (in / "pipe.pdf").string()}, tmp / "out2");
    });
    EXPECT_NE(message.find("pipe.pdf: to nie jest zwykły plik"), std::string::npos) << message;
}
#endif

#ifndef _WIN32  // the application directories are links to the build's
namespace {

// An application directory whose every entry links to the build's, except the
// Factur-X folder, whose stylesheet is `stylesheet` (none when empty).
fs::path home_with_stylesheet(const TempDir& tmp, const std::string& name, const std::optional<std::string>& stylesheet) {
    const fs::path home = tmp / name, app = ridara::testing::app_dir();
    fs::create_directories(home / "facturx");
    for (const auto& e : fs::directory_iterator(app))
        if (e.path().filename() != "facturx") fs::create_symlink(e.path(), home / e.path().filename());
    for (const auto& e : fs::directory_iterator(app / "facturx"))
        if (e.path().filename() != "FACTUR-X_EN16931.xslt")
            fs::create_symlink(e.path(), home / "facturx" / e.path().filename());
    if (stylesheet) ridara::testing::write_file(home / "facturx" / "FACTUR-X_EN16931.xslt", *stylesheet);
    return home;
}

}  // namespace

// Invoices start while the stylesheet compiles, but a stylesheet that cannot be
// found or compiled still ends the batch before any line, with nothing left in the
// destination; the window's warm helpers try it afresh for its next batch.
TEST(Batch, AStylesheetThatCannotBeCompiledEndsTheBatchBeforeAnyLine) {
    TempDir tmp;
    fs::path in = copy_example(tmp);
    // FS 19 reaches the proofs; the export's seven invoices fail at once for want of printouts.
    const std::vector<std::string> files{(in / "eksport_zbiorczy_2024-12.epp").string(),
                                         (in / "faktura_FS_19_2024.epp").string(), (in / "FS_19_2024.pdf").string()};
    struct Case {
        const char* name;
        std::optional<std::string> stylesheet;
        std::string message;  // its beginning
    } cases[] = {
        {"missing", std::nullopt, "Brak arkusza Schematron FACTUR-X_EN16931.xslt w folderze "},
        {"not XML", "<xsl:stylesheet", "Nie można skompilować arkusza Schematron "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path home = home_with_stylesheet(tmp, c.name, c.stylesheet);
        for (bool warm : {false, true}) {
            auto helpers = warm ? std::make_unique<JavaHelpers>(home, 2) : nullptr;
            const fs::path dest = tmp / "out" / c.name / (warm ? "warm" : "cold");
            std::vector<std::string> lines;
            const std::string message = message_of<Failure>([&] {
                run(files, dest.string(), [&](const std::string& l) { lines.push_back(l); }, home,
                    RunOptions{.workers = 2, .helpers = helpers.get()});
            });
            EXPECT_EQ(message.substr(0, c.message.size()), c.message) << message;
            EXPECT_TRUE(lines.empty()) << lines.front();
            EXPECT_TRUE(fs::is_empty(dest)) << "left: " << fs::directory_iterator(dest)->path();
        }
    }

    // The window's helpers make the Schematron bridge afresh once the stylesheet is there.
    const fs::path home = home_with_stylesheet(tmp, "mended", "<xsl:stylesheet");
    JavaHelpers helpers(home, 2);
    auto lines = [&](const char* dest) {
        std::vector<std::string> out;
        try {
            run({files[1], files[2]}, (tmp / dest).string(), [&](const std::string& l) { out.push_back(l); }, home,
                RunOptions{.workers = 2, .helpers = &helpers});
        } catch (const Failure& f) {
            out.push_back(std::string("failure: ") + f.what());
        }
        return out;
    };
    EXPECT_EQ(lines("before").at(0).rfind("failure: Nie można skompilować arkusza Schematron ", 0), 0u);
    fs::remove(home / "facturx" / "FACTUR-X_EN16931.xslt");
    fs::create_symlink(ridara::testing::app_dir() / "facturx" / "FACTUR-X_EN16931.xslt",
                       home / "facturx" / "FACTUR-X_EN16931.xslt");
    EXPECT_EQ(lines("after"), (std::vector<std::string>{"OK   FS_19_2024_ZUGFeRD   S \u00B7 847.80 PLN",
                                                        "Zapisano 1   \u2022   Pominięto 0"}));
}

// Forty invoices with one refused, byte for byte the lines the generator of large
// batches expects, one invoice at a time with helpers of the batch's own and with
// many in flight on warm helpers alike.
TEST(Batch, FortyInvoicesWithARefusedOneGiveTheExpectedLines) {
    TempDir tmp;
    const fs::path in = tmp / "in40";
    auto made = ridara::platform::run_process({MAKE_BATCH, ridara::testing::example_dir().string(), in.string(), "5"},
                                              std::chrono::minutes(10));
    ASSERT_EQ(made.exit_code, 0) << made.err;
    std::vector<std::string> ok_lines, files, pdfs;
    {
        std::ifstream list(in / "expected.txt");  // the OK lines, in no batch order
        for (std::string line; std::getline(list, line);) ok_lines.push_back(line);
    }
    ASSERT_EQ(ok_lines.size(), 40u);
    for (const auto& e : fs::directory_iterator(in)) {
        if (e.path().extension() == ".epp") files.push_back(e.path().string());
        if (e.path().extension() == ".pdf") pdfs.push_back(e.path().string());
    }
    std::sort(files.begin(), files.end());
    std::sort(pdfs.begin(), pdfs.end());
    // The third copy of FS 14 loses its printout.
    const fs::path refused_pdf = in / "FS_14_2024_r3.pdf";
    ASSERT_TRUE(fs::exists(refused_pdf));
    fs::remove(refused_pdf);
    pdfs.erase(std::find(pdfs.begin(), pdfs.end(), refused_pdf.string()));

    // In batch order: the exports in turn, each one's invoices in file order.
    std::vector<std::string> expected;
    for (const auto& epp : files) {
        for (const auto& document : parse(epp).documents) {
            const std::string number(FsHeader(document.header).number());
            std::string base = "FS_" + number;
            std::replace(base.begin(), base.end(), '/', '_');
            auto ok = std::find_if(ok_lines.begin(), ok_lines.end(), [&](const std::string& l) {
                return l.find(base + "_ZUGFeRD   ") != std::string::npos;
            });
            ASSERT_NE(ok, ok_lines.end()) << number;
            const bool refused = number.starts_with("14/") && epp.ends_with("_r3.epp");
            expected.push_back(refused ? "BŁĄD FS " + number + "  Brak PDF lub kilka PDF o tym numerze" : *ok);
        }
    }
    ASSERT_EQ(expected.size(), 40u);
    expected.push_back("Zapisano 39   \u2022   Pominięto 1");
    files.insert(files.end(), pdfs.begin(), pdfs.end());

    EXPECT_EQ(run_batch(files, tmp / "one", RunOptions{.workers = 1}).lines, expected);
    JavaHelpers helpers(ridara::testing::app_dir(), 4);
    EXPECT_EQ(run_batch(files, tmp / "warm", RunOptions{.workers = 4, .helpers = &helpers}).lines, expected);
}
#endif

#ifndef _WIN32
namespace {

// The pids of this process's children whose command line holds `word`.
std::vector<pid_t> children_running(const std::string& word) {
    std::vector<pid_t> found;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
        int ppid = 0;
        char state = 0;
        std::sscanf(line.c_str() + line.rfind(')') + 1, " %c %d", &state, &ppid);
        if (ppid != getpid()) continue;
        if (ridara::testing::read_file(e.path() / "cmdline").find(word) != std::string::npos)
            found.push_back(pid_t(std::stoi(name)));
    }
    return found;
}

}  // namespace

// The window's helpers outlive a batch; one that died meanwhile is started afresh
// for the next batch, which then goes as the first did.
TEST(WarmHelpers, AHelperThatDiedIsMadeAfreshForTheNextBatch) {
    TempDir tmp;
    fs::path in = copy_example(tmp);
    const std::vector<std::string> files{(in / "faktura_FS_19_2024.epp").string(), (in / "FS_19_2024.pdf").string()};
    const std::vector<std::string> lines{"OK   FS_19_2024_ZUGFeRD   S \u00B7 847.80 PLN", "Zapisano 1   \u2022   Pominięto 0"};
    JavaHelpers helpers(ridara::testing::app_dir(), 1);
    EXPECT_EQ(run_batch(files, tmp / "first", RunOptions{.workers = 1, .helpers = &helpers}).lines, lines);
    EXPECT_EQ(helpers.made(), 2);
    EXPECT_EQ(run_batch(files, tmp / "second", RunOptions{.workers = 1, .helpers = &helpers}).lines, lines);
    EXPECT_EQ(helpers.made(), 2) << "the helpers were kept";

    helpers.wait_warmed_up();  // no request of its own in flight either
    const auto workers = children_running("VeraPdfWorker");
    ASSERT_EQ(workers.size(), 1u);
    ASSERT_EQ(kill(workers[0], SIGKILL), 0);
    // Gone from /proc once it has been waited for, which follows the end of its replies.
    while (fs::exists("/proc/" + std::to_string(workers[0]))) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(run_batch(files, tmp / "third", RunOptions{.workers = 1, .helpers = &helpers}).lines, lines);
    EXPECT_EQ(helpers.made(), 3);
}
#endif
