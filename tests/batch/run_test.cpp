// The batch runner: input list, naming, and whole batches over the bundled example.
#include "batch/convert.h"
#include "batch/inputs.h"
#include "batch/run.h"
#include "batch/workfolder.h"
#include "core/failure.h"
#include "core/xmlutil.h"
#include "support/fake_program.h"
#include "support/support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/sysmacros.h>
#endif

#include <fstream>
#include <regex>

namespace fs = std::filesystem;
using namespace ridara;
using ridara::testing::TempDir;

namespace {

struct Batch {
    std::vector<std::string> lines;
    Counts counts;
};

Batch run_batch(const std::vector<std::string>& files, const fs::path& dest, const RunOptions& options = {}) {
    Batch b;
    b.counts = run(files, dest.string(), [&](const std::string& l) { b.lines.push_back(l); },
                   ridara::testing::app_dir(), options);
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
        inv.num = c.num;
        inv.test = c.test;
        EXPECT_EQ(output_base_name(inv), c.expected) << c.num;
    }
}

TEST(Naming, InfoTextEndsWithTheCountryNote) {
    Record header(61);
    header[header_field::kCurrency] = "EUR";
    Invoice inv;
    inv.header = &header;
    inv.cat = "K";
    inv.total = "3502.20";
    inv.note = " \u00B7 WDT DE (PDF)";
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
    try {
        run({(tmp / "broken.pdf").string()}, dest.string(), [&](const std::string& l) { lines.push_back(l); },
            ridara::testing::app_dir());
        FAIL() << "no failure";
    } catch (const RequirementFailure& f) {
        EXPECT_STREQ(f.what(), "Dodaj EPP");
    }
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
        try {
            run({(in / "faktura_FS_19_2024.epp").string(), (in / "FS_19_2024.pdf").string()}, c.dest.string(),
                [&](const std::string& l) { lines.push_back(l); }, ridara::testing::app_dir());
            ADD_FAILURE() << "no failure for " << c.dest;
        } catch (const Failure& f) {
            EXPECT_EQ(std::string(f.what()), "Nie można zapisywać w katalogu wyniku " + c.dest.string() + ": " + c.why +
                                                 ". Wybierz inny katalog wyniku lub popraw jego uprawnienia.");
        }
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

    // Every LOG copy of result.xml is valid against the Factur-X EN 16931 schema.
    xml::Schema schema(ridara::testing::app_dir() / "facturx" / "Factur-X_EN16931.xsd");
    int xml_copies = 0;
    for (const auto& e : fs::directory_iterator(dest / "LOG")) {
        std::string name = e.path().filename().string();
        if (name.ends_with("_veraPDF.xml")) continue;
        ++xml_copies;
        auto doc = xml::parse_file(e.path());
        auto error = schema.first_error(doc.get());
        EXPECT_FALSE(error) << name << ": " << error->message;
    }
    EXPECT_EQ(xml_copies, 8);

    std::string log_xml = ridara::testing::read_file(dest / "LOG" / "FS_12_2024_ZUGFeRD.xml");
    auto second = run_batch(example_inputs(in), dest);
    ASSERT_EQ(second.lines.size(), 9u);
    EXPECT_EQ(second.lines[0], "BŁĄD FS 12/2024  Plik już istnieje. Zmień katalog wyniku.");
    EXPECT_EQ(second.lines[8], "Zapisano 0   \u2022   Pominięto 8");
    EXPECT_EQ(ridara::testing::read_file(dest / "LOG" / "FS_12_2024_ZUGFeRD.xml"), log_xml);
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
    try {
        run_batch({(in / "faktura_FS_19_2024.epp").string(), (in / "pipe.pdf").string()}, tmp / "out2");
        ADD_FAILURE() << "no failure";
    } catch (const Failure& f) {
        EXPECT_NE(std::string(f.what()).find("pipe.pdf: to nie jest zwykły plik"), std::string::npos) << f.what();
    }
}
#endif
