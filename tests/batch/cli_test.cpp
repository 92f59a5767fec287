// The engine command line: arguments, standard streams and exit status.
#include "support/support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

namespace fs = std::filesystem;
using ridara::testing::TempDir;

namespace {

struct Result {
    int status;
    std::string out, err;
};

// The command runs through a shell with both streams sent to files in `tmp`. `args` is pasted in
// unquoted, so a caller must quote a path that contains spaces.
Result cli(const TempDir& tmp, const std::string& args) {
    std::string cmd = (ridara::testing::app_dir() / "ridara-cli").string() + " " + args + " >" +
                      (tmp / "stdout").string() + " 2>" + (tmp / "stderr").string();
    int rc = std::system(cmd.c_str());
    // A process ended by a signal has no exit status and is reported as -1, which matches no
    // expected value.
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ridara::testing::read_file(tmp / "stdout"),
            ridara::testing::read_file(tmp / "stderr")};
}

}  // namespace

TEST(Cli, WithoutArgumentsFailsWithUsage) {
    TempDir tmp;
    auto r = cli(tmp, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("ridara-cli DEST"), std::string::npos);
}

TEST(Cli, UnknownOrBadOptionsFailWithUsage) {
    TempDir tmp;
    // Zero workers, a worker count that is no number, an unknown veraPDF mode and an unknown
    // option.
    for (const char* options : {"--workers=0", "--workers=x", "--verapdf=other", "--fast"}) {
        SCOPED_TRACE(options);
        auto r = cli(tmp, std::string(options) + " " + (tmp / "out").string());
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("usage: ridara-cli DEST"), std::string::npos) << r.err;
        // The options must be checked before the destination is created, so a mistyped call leaves
        // no folder behind.
        EXPECT_FALSE(fs::exists(tmp / "out"));
    }
}

TEST(Cli, DestinationWithoutInputsFailsWithDodajEpp) {
    TempDir tmp;
    auto r = cli(tmp, "'" + (tmp / "dest dir").string() + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.err, "Dodaj EPP\n");
    // Unlike after a bad option, the destination does exist here: it is created before the missing
    // inputs are reported.
    EXPECT_TRUE(fs::is_directory(tmp / "dest dir"));
}

TEST(Cli, SkippedInvoiceGivesStatusOneWithLinesOnStandardOutput) {
    TempDir tmp;
    // The EPP is passed without its PDF, so the invoice is skipped. The reason belongs on standard
    // output with the other log lines, not on standard error.
    auto epp = ridara::testing::example_dir() / "faktura_FS_19_2024.epp";
    auto r = cli(tmp, (tmp / "out").string() + " " + epp.string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "BŁĄD FS 19/2024  Brak PDF lub kilka PDF o tym numerze\n"
              "Zapisano 0   \u2022   Pominięto 1\n");
}

TEST(Cli, ExitStatusFollowsTheSkippedCount) {
    TempDir tmp;
    // Version 1.11 in the header is refused, as the expected line asks for 1.12. Together with a
    // good invoice, this shows that one bad file does not stop the rest of the batch.
    ridara::testing::write_file(tmp / "bad.epp", "[INFO]\r\n\"1.11\",0,1250\r\n");
    const auto ex = ridara::testing::example_dir();
    const std::string invoice = (ex / "faktura_FS_19_2024.epp").string() + " " + (ex / "FS_19_2024.pdf").string();
    struct Case {
        std::string inputs;
        int status;
        std::string out;
        // Placed directly before the destination on the command line, so a value that is not empty
        // must end in a space.
        std::string options = "";
    } cases[] = {
        {invoice, 0, "OK   FS_19_2024_ZUGFeRD   S \u00B7 847.80 PLN\nZapisano 1   \u2022   Pominięto 0\n"},
        {invoice, 0, "OK   FS_19_2024_ZUGFeRD   S \u00B7 847.80 PLN\nZapisano 1   \u2022   Pominięto 0\n",
         "--workers=2 --verapdf=worker "},
        {(tmp / "bad.epp").string() + " " + invoice, 1,
         "BŁĄD bad.epp Wymagany EDI++ 1.12 Windows-1250\nOK   FS_19_2024_ZUGFeRD   S \u00B7 847.80 PLN\n"
         "Zapisano 1   \u2022   Pominięto 1\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inputs);
        // Each case gets its own folder, out1, out2 and so on; the cases deliver the same invoice
        // name, and a name already taken in the destination is refused.
        auto r = cli(tmp, c.options + (tmp / ("out" + std::to_string(++n))).string() + " " + c.inputs);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        // Even the case with a skipped file must leave standard error empty.
        EXPECT_TRUE(r.err.empty()) << r.err;
    }
}
