// veraPDF: the verdict read from its report, the command line and the warm worker
// with stand-in Java programs, and the real worker against the real command line.
#include "pdf/conformance.h"

#include "core/failure.h"
#include "core/mupdf.h"
#include "core/text.h"
#include "pdf/facturx.h"
#include "pdf/prepare.h"
#include "platform/child_process.h"
#include "support/checks.h"
#include "support/cii_sample.h"
#include "support/fake_program.h"
#include "support/pdfmake.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <map>

namespace ridara {
namespace {

using ridara::testing::message_of;

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::ScopedEnv;
using testing::TempDir;
using testing::app_dir;
using testing::example_dir;
using testing::read_file;
using testing::replaced;
using testing::write_file;
namespace fs = std::filesystem;

// A report as veraPDF writes it, around one validation report and its details.
std::string report(const std::string& validation, const std::string& name = "/x/result.pdf") {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<report>\n  <buildInformation></buildInformation>\n"
           "  <jobs>\n    <job>\n      <item size=\"10\">\n        <name>" +
           name + "</name>\n      </item>\n" + validation +
           "\n    </job>\n  </jobs>\n  <batchSummary totalJobs=\"1\"></batchSummary>\n</report>\n";
}

std::string validation(const std::string& compliant, const std::string& details = "",
                       const std::string& profile = "PDF/A-3b validation profile") {
    return "      <validationReport jobEndStatus=\"normal\" profileName=\"" + profile + "\" isCompliant=\"" + compliant +
           "\">\n        <details>" + details + "</details>\n      </validationReport>";
}

const std::string kFailedRule =
    "<rule specification=\"ISO 19005-3:2012\" clause=\"6.6.1\" testNumber=\"1\" status=\"failed\" failedChecks=\"1\">"
    "<description>The Launch, Sound, Movie, ResetForm, ImportData, Hide, SetOCGState, Rendition, Trans, GoTo3DView\n"
    "   and JavaScript actions shall not be permitted.</description><object>PDAction</object>"
    "<check status=\"failed\"><context>root/document[0]/OpenAction[0](isCompliant=\"true\")</context></check></rule>";

const std::string kNotPdfA = "veraPDF: nie potwierdzono PDF/A-3b. ";

// The verdict comes from the validation report's own attributes only.
TEST(VeraPdfVerdict, TakesOnlyTheValidationReportsOwnAttributes) {
    const std::string rule_text =
        "6.6.1-1: The Launch, Sound, Movie, ResetForm, ImportData, Hide, SetOCGState, Rendition, Trans, GoTo3DView "
        "and JavaScript actions shall not be permitted.";
    struct Case {
        const char* what;
        std::string report, error_text;
        std::optional<std::string> refusal;
    } cases[] = {
        {"compliant", report(validation("true")), "", std::nullopt},
        {"not compliant: the first failed rule in the standard's order",
         report(validation("false", replaced(kFailedRule, "clause=\"6.6.1\"", "clause=\"6.10\"") + kFailedRule +
                                        replaced(kFailedRule, "testNumber=\"1\"", "testNumber=\"2\""))),
         "", kNotPdfA + rule_text},
        {"the error text wins when there is one", report(validation("false", kFailedRule)), "b\303\263l \377x",
         kNotPdfA + "b\u00f3l \uFFFDx"},
        {"blank error text counts as none", report(validation("false", kFailedRule)), " \n", kNotPdfA + rule_text},
        {"the marker quoted from the file", report(validation("false", kFailedRule)), "", kNotPdfA + rule_text},
        {"the marker in the file's name",
         report(validation("false"), "/home/isCompliant=\"true\"/result.pdf"), "", kNotPdfA},
        {"another profile", report(validation("true", "", "PDF/A-1B validation profile")), "", kNotPdfA},
        {"no validation report", report("<taskException><exceptionMessage>cannot  parse</exceptionMessage></taskException>"),
         "", kNotPdfA + "cannot parse"},
        {"two validation reports", report(validation("true") + validation("true")), "", kNotPdfA},
        {"a marker outside the structure",
         "<?xml version=\"1.0\"?><report isCompliant=\"true\"><validationReport isCompliant=\"true\" "
         "profileName=\"PDF/A-3b validation profile\"/></report>",
         "", kNotPdfA},
        {"a long error text is cut", report(validation("false")), std::string(300, 'e'), kNotPdfA + std::string(240, 'e')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(conformance::verapdf_refusal(c.report, c.error_text), c.refusal);
    }
}

TEST(VeraPdfVerdict, AReportThatDoesNotParseIsAFailure) {
    for (std::string bad : {std::string(""), std::string("isCompliant=\"true\""),
                            report(validation("true")).substr(0, 200), "<report>\x00</report>"s}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(conformance::verapdf_refusal(bad), Failure);
    }
}

// A stand-in for Java: a shell script that records its arguments and acts as told.
struct FakeJava : testing::FakeProgram {
    explicit FakeJava(const std::string& body) : FakeProgram("java", "PATH=/usr/bin:/bin\n" + body) {}
};

// A fake Java whose working folder is kept beside its arguments, with the
// result.pdf it found there and the veraPDF configuration files it was given.
struct RecordingJava : testing::FakeProgram {
    explicit RecordingJava(const std::string& body) : FakeProgram("java", "") {
        write_file(bin / "java", "#!/bin/sh\nPATH=/usr/bin:/bin\nprintf '%s\\n' \"$@\" > '" + (bin / "args").string() +
                                     "'\npwd > '" + (bin / "cwd").string() + "'\n[ -f result.pdf ] && cp result.pdf '" +
                                     (bin / "seen.pdf").string() + "'\nls \"$APPDATA/verapdf/config\" > '" +
                                     (bin / "config").string() + "'\n" + body);
    }
    std::string cwd() const { return read_file(bin / "cwd"); }
    std::string config() const { return read_file(bin / "config"); }
};

const std::string kConfigFiles = "app.xml\nfeatures.xml\nfixer.xml\nplugins.xml\nvalidator.xml\n";

VeraPdfValidator command_line(const fs::path& home) {
    return VeraPdfValidator(JavaSetup{home, {}, 1}, VeraPdfValidator::Mode::command_line);
}

TEST(CheckPdfa, NeedsJava) {
    TempDir home, work;
    ScopedEnv path("PATH", "");
    for (auto mode : {VeraPdfValidator::Mode::command_line, VeraPdfValidator::Mode::worker}) {
        VeraPdfValidator validator(JavaSetup{home.path(), {}, 1}, mode);
        const std::string message = message_of<RequirementFailure>([&] {
            conformance::check_pdfa(work.path(), validator);
        });
        EXPECT_EQ(message, "Brak Javy dla veraPDF");
    }
}

// The command line runs in a folder of its own, never the work folder (which is in
// the destination), on a copy of the file under its bare name, with veraPDF's
// temporary files and the fixed configuration there; the folder goes afterwards
// and the report is kept byte for byte.
TEST(CheckPdfa, CommandLineRunsInAFolderOfItsOwnAndKeepsTheReportByteForByte) {
    RIDARA_SKIP_WITHOUT_SHELL();
    const std::string kept = report(validation("true"), "/x/wyj\305\233cie/result.pdf");
    std::string escaped;
    for (unsigned char c : kept) {
        char octal[8];
        std::snprintf(octal, sizeof octal, "\\%03o", c);
        escaped += octal;
    }
    RecordingJava fake("printf '" + escaped + "'\necho noise >&2\nexit 1\n");
    TempDir home, work;
    write_file(work / "veraPDF.xml", "old report, longer than the new one ........................................." +
                                         std::string(2000, '.'));
    write_file(work / "result.pdf", "%PDF-1.6 the file");
    ScopedEnv path("PATH", fake.bin.path().string());
    auto validator = command_line(home.path());
    conformance::check_pdfa(work.path(), validator);
    EXPECT_EQ(fake.args(), "-XX:-UsePerfData\n-Dfile.encoding=UTF-8\n-Xmx512m\n-Djava.io.tmpdir=.\n-jar\n" +
                               (home / "cli-1.30.4.jar").string() + "\n--flavour\n3b\n--format\nxml\nresult.pdf\n");
    const fs::path cwd = std::string(strip(fake.cwd()));
    EXPECT_EQ(cwd.parent_path(), fs::canonical(validator.temp_folder()));
    EXPECT_FALSE(fs::exists(cwd)) << "left behind";
    EXPECT_EQ(read_file(fake.bin / "seen.pdf"), "%PDF-1.6 the file");
    EXPECT_EQ(fake.config(), kConfigFiles);
    EXPECT_EQ(read_file(work / "veraPDF.xml"), kept);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(work.path())) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"result.pdf", "veraPDF.xml"}));
}

// Refusals keep no report; what the machine lacked (memory, room for veraPDF's
// files) is said in Polish and is never a verdict.
TEST(CheckPdfa, CommandLineRefusalsAndMachineFailuresKeepNoReport) {
    RIDARA_SKIP_WITHOUT_SHELL();
    struct Case {
        std::string stdout_script, stderr_script, expected;
    } cases[] = {
        {"", "", "veraPDF: nieczytelny raport"},  // nothing at all does not parse
        {report(validation("false")), "b\\303\\263l", kNotPdfA + "b\u00f3l"},
        {"", "Exception in thread \"main\" java.lang.OutOfMemoryError: Java heap space",
         "veraPDF: zabrakło pamięci przy sprawdzaniu pliku "},
        {report(validation("false")), "java.io.IOException: No space left on device", "Brak miejsca na dysku: "},
        // veraPDF's own report of its lack of heap
        {report("      <taskResult type=\"VALIDATE\" isExecuted=\"true\" isSuccess=\"false\"><exceptionMessage>"
                "OutOfMemory caught when validating item caused by exception: Java heap space"
                "</exceptionMessage></taskResult>"),
         "", "veraPDF: zabrakło pamięci przy sprawdzaniu pliku "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        FakeJava fake("cat <<'EOF'\n" + c.stdout_script + "\nEOF\nprintf '" + c.stderr_script + "' >&2\n");
        TempDir home, work;
        write_file(work / "result.pdf", "%PDF-1.6");
        ScopedEnv path("PATH", fake.bin.path().string());
        auto validator = command_line(home.path());
        const std::string message = message_of([&] { conformance::check_pdfa(work.path(), validator); });
        EXPECT_TRUE(message.starts_with(c.expected)) << message;
        EXPECT_FALSE(fs::exists(work / "veraPDF.xml"));
    }
}

TEST(CheckPdfa, CommandLineIsKilledPastItsLimitAndWhenItFloods) {
    RIDARA_SKIP_WITHOUT_SHELL();
    TempDir home, work;
    write_file(work / "result.pdf", "%PDF-1.6");
    {
        FakeJava fake("exec /bin/sleep 60\n");
        ScopedEnv path("PATH", fake.bin.path().string());
        auto validator = command_line(home.path());
        const auto start = std::chrono::steady_clock::now();
        const std::string message = message_of<Failure>([&] {
            conformance::check_pdfa(work.path(), validator, 300ms, fs::path(u8"/x/wydruk ś.pdf"));
        });
        EXPECT_EQ(message, "veraPDF nie skończył sprawdzania pliku /x/wydruk ś.pdf w ciągu 0,3 s");
        // The limit, plus what a start and a kill may take on a loaded machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms + 5s);
    }
    {
        FakeJava fake("exec cat /dev/zero\n");
        ScopedEnv path("PATH", fake.bin.path().string());
        auto validator = command_line(home.path());
        const std::string message = message_of<Failure>([&] { conformance::check_pdfa(work.path(), validator, 120s); });
        EXPECT_TRUE(message.ends_with("wrote more than 64 MiB")) << message;
    }
    EXPECT_FALSE(fs::exists(work / "veraPDF.xml"));
}

// A worker stand-in speaks the protocol of the real one: "0 OK 0" once ready, then
// one reply per request. The home only needs the worker's jar to exist.
struct FakeWorker {
    RecordingJava java;
    TempDir home, temp;
    ScopedEnv path;
    explicit FakeWorker(const std::string& body) : java(body), path("PATH", java.bin.path().string()) {
        write_file(home / "verapdf-worker.jar", "");
    }
    VeraPdfValidator validator() { return VeraPdfValidator(JavaSetup{home.path(), temp.path(), 3}); }
};

// Answers every request with a compliant report; the bin folder counts the starts.
std::string answering_worker(const std::string& before = "") {
    return before +
           "printf '0 OK 0\\n'\n"
           "while read -r id n; do\n"
           "  path=$(head -c \"$n\")\n"
           "  [ \"$id\" = 0 ] && continue\n"
           "  body=\"<report><jobs><job><validationReport profileName=\\\"PDF/A-3b validation profile\\\" "
           "isCompliant=\\\"true\\\"/></job></jobs></report>\"\n"
           "  printf '%s OK %s\\n%s' \"$id\" \"${#body}\" \"$body\"\n"
           "done\n";
}

TEST(VeraPdfWorker, StartsFromTheApplicationFolderWithLeanOptionsAndValidatesEachFile) {
    RIDARA_SKIP_WITHOUT_SHELL();
    FakeWorker fake(answering_worker());
    auto validator = fake.validator();
    TempDir work;
    conformance::check_pdfa(work.path(), validator);
    conformance::check_pdfa(work.path(), validator);
    EXPECT_EQ(read_file(work / "veraPDF.xml"),
              "<report><jobs><job><validationReport profileName=\"PDF/A-3b validation profile\" "
              "isCompliant=\"true\"/></job></jobs></report>");
    EXPECT_EQ(fake.java.args(),
              "-XX:TieredStopAtLevel=1\n-XX:+UseSerialGC\n-XX:-UsePerfData\n-Dfile.encoding=UTF-8\n-Xmx512m\n-cp\n"
              "cli-1.30.4.jar:verapdf-worker.jar\nVeraPdfWorker\n3\n");
    EXPECT_EQ(fake.java.cwd(), fs::canonical(fake.home.path()).string() + "\n");
    EXPECT_EQ(validator.worker_starts(), 1);
    EXPECT_TRUE(fs::is_directory(fake.temp / "verapdf"));
    EXPECT_EQ(fake.java.config(), kConfigFiles);
}

TEST(VeraPdfWorker, IsKilledPastTheLimitAndStartedAfreshForTheNextFile) {
    RIDARA_SKIP_WITHOUT_SHELL();
    // The first start hangs on its request; the second answers.
    FakeWorker fake("");
    write_file(fake.java.bin / "java",
               read_file(fake.java.bin / "java") + "if [ ! -e '" + (fake.java.bin / "hung").string() + "' ]; then touch '" +
                   (fake.java.bin / "hung").string() + "'; printf '0 OK 0\\n'; exec sleep 60; fi\n" + answering_worker());
    auto validator = fake.validator();
    TempDir work;
    const auto start = std::chrono::steady_clock::now();
    const std::string message = message_of<Failure>([&] { conformance::check_pdfa(work.path(), validator, 300ms); });
    EXPECT_EQ(message, "veraPDF nie skończył sprawdzania pliku " + (work / "result.pdf").string() + " w ciągu 0,3 s");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms + 5s);  // the limit and a margin for a loaded machine
    EXPECT_FALSE(fs::exists(work / "veraPDF.xml"));
    conformance::check_pdfa(work.path(), validator, 60s);
    EXPECT_EQ(validator.worker_starts(), 2);
}

// A worker that dies or breaks the protocol on a file is started once more for
// it; when the new one fails too, the file fails with a clear message. One that
// never gets to work is given up after three starts.
TEST(VeraPdfWorker, ARestartPerFileThenAClearFailure) {
    RIDARA_SKIP_WITHOUT_SHELL();
    const std::string dies_once = "if [ ! -e \"$(dirname \"$0\")/died\" ]; then touch \"$(dirname \"$0\")/died\"; exit 1; fi\n";
    // Takes the set-up whole and answers it, then the next request's first line.
    const std::string ready_then_request = "read -r id n\nhead -c \"$n\" > /dev/null\nprintf '0 OK 0\\n'\nread -r line\n";
    struct Case {
        const char* what;
        std::string body;
        std::string message;  // empty: passes after the restart
        int starts;
    } cases[] = {
        {"dies once, then works", answering_worker(dies_once), "", 2},
        {"dies on every request", ready_then_request + "exit 3\n", "veraPDF przestał działać: proces pomocniczy zakończył działanie", 2},
        {"answers garbage", ready_then_request + "echo 'garbage here'\nsleep 60\n",
         "veraPDF przestał działać: odpowiedź spoza protokołu", 2},
        // Whether the request is sent before the end is seen is a race: either text.
        {"never gets ready", "exit 0\n", "veraPDF przestał działać: proces pomocniczy za", 3},
        {"floods its reply", ready_then_request + "printf '1 OK 99999999999\\n'\nexec cat /dev/zero\n",
         "veraPDF przestał działać: Command '", 2},
        {"floods one line", ready_then_request + "exec cat /dev/zero\n",
         "veraPDF przestał działać: wiersz od procesu pomocniczego jest za długi", 2},
        {"reports an error of its own", ready_then_request + "printf '1 ERR 4\\nbad!'\nsleep 60\n", "veraPDF: bad!", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeWorker fake(c.body);
        auto validator = fake.validator();
        TempDir work;
        try {
            conformance::check_pdfa(work.path(), validator, 30s);
            EXPECT_EQ(c.message, "");
        } catch (const Failure& e) {
            EXPECT_NE(c.message, "");
            EXPECT_TRUE(std::string(e.what()).starts_with(c.message)) << e.what();
        }
        EXPECT_EQ(validator.worker_starts(), c.starts);
    }
}

// A file that crashes the worker fails alone, with the worker's own message: the
// files in hand with it are sent again, one at a time, and pass. (Sent again side
// by side, each would have died with it a second time.)
TEST(VeraPdfWorker, OnlyTheFileThatCrashesTheWorkerFails) {
    RIDARA_SKIP_WITHOUT_SHELL();
    const std::string compliant =
        "<report><jobs><job><validationReport profileName=\"PDF/A-3b validation profile\" isCompliant=\"true\"/>"
        "</job></jobs></report>";
    FakeWorker fake(testing::helper_dying_on("crashes", compliant));
    auto validator = fake.validator();
    TempDir root;
    std::vector<fs::path> works;
    std::vector<std::future<std::string>> outcomes;
    for (int i = 0; i < 8; ++i) {
        works.push_back(root / (i == 2 ? "crashes" : "fine" + std::to_string(i)));
        fs::create_directory(works.back());
    }
    for (const auto& work : works)
        outcomes.push_back(std::async(std::launch::async, [&validator, work]() -> std::string {
            try {
                conformance::check_pdfa(work, validator, 60s);
                return "written";
            } catch (const std::exception& e) {
                return e.what();
            }
        }));
    for (size_t i = 0; i < works.size(); ++i) {
        SCOPED_TRACE(works[i].filename().string());
        const std::string outcome = outcomes[i].get();
        if (i == 2) {
            EXPECT_TRUE(outcome.starts_with("veraPDF przestał działać: proces pomocniczy zakończył działanie")) << outcome;
            EXPECT_FALSE(fs::exists(works[i] / "veraPDF.xml"));
        } else {
            EXPECT_EQ(outcome, "written");
            EXPECT_EQ(read_file(works[i] / "veraPDF.xml"), compliant);
        }
    }
}

// The real veraPDF in the built application directory: the warm worker gives the
// command line's verdict and report, apart from the times. Files: every bundled
// printout packaged as the pipeline packages it (with Polish names), and files
// that are not PDF/A-3b, one of them in a folder named like the pass marker.
class RealVeraPdf : public ::testing::Test {
protected:
    // The report without its times, the file's name and its batch summary, its rules sorted
    // (veraPDF lists them in no fixed order, also from one command line to the next).
    static std::string comparable(std::string report) {
        const size_t first = report.find("<rule "), end = report.rfind("</rule>");
        if (first != std::string::npos) {
            std::vector<std::string> rules;
            for (size_t at = first; at < end;) {
                const size_t close = report.find("</rule>", at) + 7;
                rules.push_back(report.substr(at, close - at));
                at = report.find("<rule ", close);
                if (at == std::string::npos) break;
            }
            std::sort(rules.begin(), rules.end());
            std::string joined;
            for (const auto& r : rules) joined += r + "\n";
            report.replace(first, end + 7 - first, joined);
        }
        for (size_t at; (at = report.find("<duration ")) != std::string::npos;)
            report.erase(at, report.find("</duration>", at) + 11 - at);
        // The command line checks a copy of the file in a folder of its own.
        for (size_t at = 0; (at = report.find("<name>", at)) != std::string::npos; at += 6)
            report.erase(at + 6, report.find("</name>", at) - at - 6);
        const size_t summary = report.find("<batchSummary");
        if (summary != std::string::npos)
            report.erase(summary, report.find("</batchSummary>", summary) + 15 - summary);
        return report;
    }
};

// The bundled printouts packaged as the pipeline packages them, at most `limit` of them.
std::vector<fs::path> example_results(const TempDir& root, size_t limit = SIZE_MAX) {
    std::vector<fs::path> works;
    for (const auto& entry : fs::directory_iterator(example_dir())) {
        const auto path = entry.path();
        if (path.extension() != ".pdf" || works.size() == limit) continue;
        fs::path work = root / path.stem().string();
        fs::create_directory(work);
        {
            auto printout = mupdf::open_pdf(path);
            prepare(printout, path.filename().string().starts_with("Potwierdzenie"), work / "base.pdf");
        }
        write_file(work / "result.xml", testing::cii_sample("Zakład Usług Łączności „Śnieżka” Sp. z o.o.",
                                                            "Żółta Łódź Gęśla S.A."));
        generate_from_file(work / "base.pdf", work / "result.xml", work / "result.pdf", "pl-PL", "alternative",
                           app_dir() / "facturx");
        works.push_back(work);
    }
    return works;
}

std::vector<fs::path> non_compliant(const TempDir& root) {
    std::vector<fs::path> works;
    auto folder = [&](const std::string& name) {
        fs::path work = root / name;
        fs::create_directories(work);
        works.push_back(work);
        return work;
    };
    testing::PdfMaker plain;
    plain.page("BT /Helv 12 Tf 72 700 Td (Faktura) Tj ET");
    plain.save(folder("plain") / "result.pdf");
#ifdef _WIN32
    plain.save(folder("isCompliant=true") / "result.pdf");  // Windows names hold no quotes
#else
    plain.save(folder("isCompliant=\"true\"") / "result.pdf");
#endif
    fs::copy_file(example_dir() / "FS_12_2024.pdf", folder("cut") / "result.pdf");
    fs::resize_file(works.back() / "result.pdf", fs::file_size(works.back() / "result.pdf") / 2);
    write_file(folder("text") / "result.pdf", "not a PDF at all\n");
    return works;
}

// The refusal of a run's report; a report that does not parse fails the test with
// what the run wrote to its standard error.
std::optional<std::string> verdict(const char* path, const VeraPdfValidator::Run& run) {
    try {
        return conformance::verapdf_refusal(run.report);
    } catch (const std::exception& e) {
        ADD_FAILURE() << path << ": " << e.what() << "; standard error: " << run.errors.substr(0, 4000);
        return "unreadable";
    }
}

TEST_F(RealVeraPdf, WorkerGivesTheCommandLinesVerdictAndReport) {
    TempDir root;
    std::vector<fs::path> works = example_results(root);
    const size_t compliant = works.size();
    ASSERT_GT(compliant, 0u);
    for (const auto& w : non_compliant(root)) works.push_back(w);

    VeraPdfValidator worker(JavaSetup{app_dir(), root / "java", 4});
    VeraPdfValidator cli(JavaSetup{app_dir(), {}, 1}, VeraPdfValidator::Mode::command_line);
    // The command lines run two at a time, each a cold Java start: a dozen cold
    // starts at once starve each other (under Wine one then fails now and then).
    std::vector<VeraPdfValidator::Run> cli_runs(works.size());
    std::atomic<size_t> next{0};
    auto lane = [&] {
        for (size_t i; (i = next++) < works.size();) cli_runs[i] = cli.validate(works[i], 300s);
    };
    auto lane1 = std::async(std::launch::async, lane);
    auto lane2 = std::async(std::launch::async, lane);
    std::vector<std::future<VeraPdfValidator::Run>> worker_runs;
    for (const auto& work : works)
        worker_runs.push_back(std::async(std::launch::async, [&worker, work] { return worker.validate(work, 300s); }));
    lane1.get();
    lane2.get();

    for (size_t i = 0; i < works.size(); ++i) {
        SCOPED_TRACE(works[i].filename().string());
        const auto& by_cli = cli_runs[i];
        const auto by_worker = worker_runs[i].get();
        const auto cli_verdict = verdict("command line", by_cli);  // the standard error aside
        const auto worker_verdict = verdict("worker", by_worker);
        EXPECT_EQ(worker_verdict, cli_verdict);
        EXPECT_EQ(!worker_verdict, i < compliant) << worker_verdict.value_or("");
        EXPECT_EQ(comparable(by_worker.report), comparable(by_cli.report));
        if (i == compliant) {
            EXPECT_TRUE(worker_verdict && worker_verdict->size() > kNotPdfA.size()) << "no rule named";
        }
    }
    EXPECT_EQ(worker.worker_starts(), 1);
}


// Every file under a folder with its bytes, to see that nothing was changed there.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        files[fs::relative(e.path(), root).string()] = e.is_regular_file() ? read_file(e.path()) : "(folder)";
    return files;
}

// A user's own veraPDF configuration (where veraPDF looks: %APPDATA%/verapdf/config
// first, on every system, then ~/.verapdf/config) that asks for another flavour, for
// fixing, verbose reports with passes, one failure at most and a broken plug-in
// list: neither path reads it, both give the verdicts and reports they give
// without it, and nothing there is written.
TEST_F(RealVeraPdf, AUsersOwnConfigurationChangesNothing) {
    TempDir root, user;
    std::vector<fs::path> works = example_results(root, 1);
    ASSERT_FALSE(works.empty());
    works.push_back(non_compliant(root).front());
    auto runs = [&] {
        std::vector<VeraPdfValidator::Run> all;
        VeraPdfValidator worker(JavaSetup{app_dir(), root / "java", 2});
        VeraPdfValidator cli(JavaSetup{app_dir(), {}, 1}, VeraPdfValidator::Mode::command_line);
        std::vector<std::future<VeraPdfValidator::Run>> by_cli;
        for (const auto& work : works)
            by_cli.push_back(std::async(std::launch::async, [&cli, work] { return cli.validate(work, 300s); }));
        for (size_t i = 0; i < works.size(); ++i) {
            all.push_back(worker.validate(works[i], 300s));
            all.push_back(by_cli[i].get());
        }
        return all;
    };
    const auto plain = runs();

    for (const fs::path& config : {user / "appdata" / "verapdf" / "config", user / "home" / ".verapdf" / "config"}) {
        fs::create_directories(config);
        write_file(config / "app.xml",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<appConfig type=\"FIX\" "
                   "format=\"HTML\" isVerbose=\"true\"><fixerFolder>" + (user / "fixed").string() +
                       "</fixerFolder><policyFile></policyFile></appConfig>\n");
        write_file(config / "validator.xml",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<validatorConfig recordPasses=\"true\" "
                   "maxFails=\"1\" debug=\"true\" showErrorMessages=\"false\" isLogsEnabled=\"true\" "
                   "loggingLevel=\"ALL\" maxNumberOfDisplayedFailedChecks=\"1\" showProgress=\"true\" "
                   "defaultFlavour=\"PDFA_1_A\" flavour=\"PDFA_1_A\"/>\n");
        write_file(config / "fixer.xml", "<?xml version=\"1.0\"?>\n<fixerConfig fixesPrefix=\"\"/>\n");
        write_file(config / "features.xml", "<featuresConfig><enabledFeatures><feature>FONT</feature>"
                                            "</enabledFeatures></featuresConfig>\n");
        write_file(config / "plugins.xml", "not xml <");
    }
    const auto before = snapshot(user.path());
    ScopedEnv appdata("APPDATA", (user / "appdata").string());
    ScopedEnv home("HOME", (user / "home").string());
    const auto hostile = runs();

    ASSERT_EQ(hostile.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        SCOPED_TRACE(std::string(i % 2 ? "command line " : "worker ") + works[i / 2].filename().string());
        EXPECT_EQ(verdict("user's configuration", hostile[i]), verdict("ours", plain[i]));
        EXPECT_EQ(!verdict("ours", plain[i]), i < 2);
        EXPECT_EQ(comparable(hostile[i].report), comparable(plain[i].report));
    }
    EXPECT_EQ(snapshot(user.path()), before);

    // Where the user has none, none is made (veraPDF writes its defaults there).
    TempDir empty;
    ScopedEnv no_config("APPDATA", empty.path().string());
    runs();
    EXPECT_TRUE(fs::is_empty(empty.path()));
}
}  // namespace
}  // namespace ridara
