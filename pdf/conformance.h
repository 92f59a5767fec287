#pragma once
// Layer pdf/, the PDF stages on top of core/: preparation of the printout,
// Factur-X packaging and the conformance checks of the result. Only preparation
// uses the invoice layer (its text layer, to find room for the TEST marking).
//
// Conformance checks of one hybrid invoice: Schematron rules, the embedded XML,
// the printout's pages, links and look, and PDF/A-3b by veraPDF.
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ridara {

class JavaService;
class TempFolder;

// Where a batch's Java helpers come from and where they keep their files.
struct JavaSetup {
    std::filesystem::path home;  // the application directory
    std::filesystem::path temp;  // a folder of the batch's own, removed with it; each helper
                                 // gets a folder inside (empty: the system's temporary folder)
    int threads = 1;             // requests a helper serves at once
};

// The compiled EN 16931 Schematron stylesheet, made once per batch and released with it.
// Saxon-HE runs in a Java child process of its own (the bridge in HOME/saxon), which
// compiles the stylesheet once, serves every thread of the batch and lives as long as
// this object.
class SchematronValidator {
public:
    // Finds the stylesheet under the Factur-X resource folder and starts the bridge,
    // which compiles it in the background. Fails when the stylesheet or the bridge is
    // missing, and with "Brak Javy dla walidatora Schematron" when there is no Java runtime.
    explicit SchematronValidator(const JavaSetup& setup);
    // The same, waiting until the stylesheet has compiled.
    explicit SchematronValidator(const std::filesystem::path& home);
    ~SchematronValidator();
    SchematronValidator(const SchematronValidator&) = delete;
    SchematronValidator& operator=(const SchematronValidator&) = delete;

    // Waits until the stylesheet has compiled; fails when it does not. Any thread may
    // wait; a failure is kept and raised again to every later caller.
    void wait_ready();
    // Not failed and the bridge not ended (one that is not usable is made afresh for
    // the next batch).
    bool usable() const;
    // Ends the bridge at once: transforms in progress and later ones fail (a session
    // that is closing does not wait for them).
    void close();
    // Makes the bridge's class-data archive unless there is one (a Java run of a few
    // seconds, on this thread); later starts use it.
    void make_archive();

    // The SVRL report for the XML file, as the stylesheet serialises it; waits for
    // the stylesheet first.
    std::string transform(const std::filesystem::path& xml);

private:
    std::filesystem::path stylesheet_;
    std::string java_;
    std::filesystem::path home_, archive_;
    std::vector<std::string> warm_up_;
    std::unique_ptr<JavaService> bridge_;
    mutable std::mutex ready_mutex_;
    bool ready_ = false;
    std::exception_ptr not_ready_;
};

// veraPDF for a batch: by default one warm worker process (our VeraPdfWorker on
// veraPDF's Java API) that validates every file of the batch, several at once;
// on request the command line, one Java process per file, as the two compare.
class VeraPdfValidator {
public:
    enum class Mode { worker, command_line };

    struct Run {
        std::string report;  // the XML report
        std::string errors;  // what the command line wrote to standard error (the worker: nothing)
    };

    // Starts the worker (it loads veraPDF in the background); the command line needs
    // nothing started. Without a Java runtime every validation fails with
    // "Brak Javy dla veraPDF".
    VeraPdfValidator(const JavaSetup& setup, Mode mode = Mode::worker);
    ~VeraPdfValidator();
    VeraPdfValidator(const VeraPdfValidator&) = delete;
    VeraPdfValidator& operator=(const VeraPdfValidator&) = delete;

    Mode mode() const { return mode_; }

    // veraPDF's XML report on work/result.pdf, as the command line
    // "--flavour 3b --format xml" writes it. Past `limit` the validator is killed
    // (the worker is started afresh for the next file) and the failure names the
    // command and the limit.
    Run validate(const std::filesystem::path& work, std::chrono::milliseconds limit);

    // The worker processes started so far (restarts included), for tests.
    int worker_starts() const;
    // False once the worker has ended for good (the command line is always usable).
    bool usable() const;
    // Ends the worker at once: validations in progress and later ones fail.
    void close();
    // Makes the worker's class-data archive unless there is one (a Java run of a few
    // seconds, on this thread); later starts use it. Nothing for the command line.
    void make_archive();

    // Where veraPDF keeps its files (a folder of the batch or of this object, never
    // beside the file checked); empty when it could not start.
    const std::filesystem::path& temp_folder() const { return temp_; }

private:
    void start();
    Run command_line(const std::filesystem::path& work, std::chrono::milliseconds limit);

    JavaSetup setup_;
    Mode mode_;
    std::filesystem::path java_;
    std::filesystem::path launch_folder_;  // the working folder the Java launcher can read back
    std::unique_ptr<JavaService> worker_;
    std::vector<std::string> worker_argv_;
    std::filesystem::path archive_;
    std::vector<std::string> warm_up_;
    std::exception_ptr failed_;
    std::unique_ptr<TempFolder> own_temp_;  // when the setup names no folder
    std::filesystem::path temp_;
};

// The Java helpers of one batch.
struct Validators {
    SchematronValidator& schematron;
    VeraPdfValidator& verapdf;
};

// Runs every check on work/result.xml and work/result.pdf against the printout;
// leaves work/veraPDF.xml when veraPDF confirms PDF/A-3b. The Java checks run while
// the pages are compared; the failure raised is the first in the order Schematron,
// pages, veraPDF, whichever ends first.
void check_conformance(const Validators& validators, const std::filesystem::path& work,
                       const std::filesystem::path& printout, bool test);

// The single checks, in the order check_conformance runs them.
namespace conformance {

inline constexpr std::string_view kSchematronStylesheet = "FACTUR-X_EN16931.xslt";
inline constexpr std::string_view kEmbeddedName = "factur-x.xml";
inline constexpr std::string_view kVeraPdfJar = "cli-1.30.4.jar";
inline constexpr std::string_view kVeraPdfWorkerJar = "verapdf-worker.jar";
inline constexpr std::string_view kVeraPdfProfile = "PDF/A-3b validation profile";
inline constexpr std::chrono::seconds kVeraPdfLimit{120};
inline constexpr std::size_t kSchematronCut = 600;
inline constexpr std::size_t kVeraPdfErrorCut = 240;

// Heap caps of the Java helpers. The default is a quarter of the machine, unbounded
// for our users' 8 GB laptops. Measured: veraPDF checks the largest bundled
// printout within a 16 MiB heap, Saxon compiles the stylesheet and transforms
// within 24 MiB; the caps leave eight times that for four files at once and
// bound both helpers together below 1 GB with their code. A file that needs more
// fails alone, with a Polish message.
inline constexpr std::string_view kVeraPdfHeap = "-Xmx512m";
inline constexpr std::string_view kSchematronHeap = "-Xmx256m";

inline constexpr std::string_view kNoJavaSchematron = "Brak Javy dla walidatora Schematron";
inline constexpr std::string_view kNoJavaVeraPdf = "Brak Javy dla veraPDF";
inline constexpr std::string_view kEmbeddingChanged = "Błąd osadzenia CII";
inline constexpr std::string_view kPageCountChanged = "Zmiana liczby stron";
inline constexpr std::string_view kLinksChanged = "Zmiana linków";
inline constexpr std::string_view kLookChanged = "Zmiana wyglądu wydruku";
inline constexpr std::string_view kNotPdfA = "veraPDF: nie potwierdzono PDF/A-3b. ";
// Followed by the page number, counted from 1.
inline constexpr std::string_view kMarkingInvisible = "Oznaczenie TEST niewidoczne na stronie ";

// Red pixels that a visible TEST marking gives at 72 dpi at least; the whole
// marking on a white page gives about 550.
inline constexpr int kMarkingPixels = 250;

// The failure message for the failed assertions of an SVRL report ("Schematron: "
// and their texts), or nothing when the report has none.
std::optional<std::string> schematron_failures(std::string_view svrl);

// The embedded XML of result.pdf equals result.xml; its page tree is sound; the
// pages and their links equal the printout's, and so does their rendering
// unless `test`, where each page must show the TEST marking in red instead.
void check_pdf(const std::filesystem::path& work, const std::filesystem::path& printout, bool test);

// The Java runtime: "java" on the search path, replaced by the shipped runtime when
// the Java package folder of `home` exists.
std::optional<std::filesystem::path> find_java(const std::filesystem::path& home);

// A Java runtime under a path that the system's ANSI code page cannot hold, with
// neither a copy under one nor a short 8.3 name to stand in: the Java launcher
// could not find its libraries.
inline constexpr std::string_view kJavaPathNotAnsi =
    "Nie można uruchomić Javy: ścieżka zawiera litery spoza strony kodowej systemu, a kopii Javy w folderze "
    "ProgramData ani krótkiej nazwy (8.3) nie udało się uzyskać. Zainstaluj program w folderze bez takich liter: ";

// How the Java helpers start from `home`: the program `java` and the working folder
// in forms that the Java launcher reads back whatever letters they hold: as they
// are when the ANSI code page holds them, else the runtime in platform::ansi_copy,
// else the short 8.3 name. Without any raises kJavaPathNotAnsi with the path, and
// says so on standard error (the start log) too.
struct JavaStart {
    std::filesystem::path java;
    std::filesystem::path folder;
};
JavaStart java_start(const std::filesystem::path& java, const std::filesystem::path& home);

// The options every Java helper starts with: C1 compilation only, the serial
// collector, no performance-data file, UTF-8 file contents. Each helper adds its
// own heap cap (below).
const std::vector<std::string>& lean_java_options();

// The verdict of a veraPDF report: nothing when its one validation report, of the
// PDF/A-3B profile, says the file is compliant; otherwise the refusal
// "veraPDF: nie potwierdzono PDF/A-3b. " followed by (cut to 240 characters) the
// tool's error text or, when that is empty, the first failed rule (clause, test
// number and description). A report that does not parse raises a Failure.
std::optional<std::string> verapdf_refusal(std::string_view report, std::string_view error_text = {});

// veraPDF's run of work/result.pdf, killed after `limit`. Failures of the machine
// (no room for veraPDF's files, the time limit, too little memory, a vanished file)
// are Polish failures naming `shown` (default: the file checked), never a verdict.
VeraPdfValidator::Run run_verapdf(const std::filesystem::path& work, VeraPdfValidator& validator,
                                  std::chrono::milliseconds limit, const std::filesystem::path& shown = {});

// The verdict on that run: writes work/veraPDF.xml when it confirms PDF/A-3b, else
// raises the refusal; a run that tells of no room or too little memory (also after a
// refusal) is the machine's failure, as above.
void accept_pdfa(const std::filesystem::path& work, const VeraPdfValidator& validator,
                 const VeraPdfValidator::Run& run, const std::filesystem::path& shown = {});

// veraPDF on work/result.pdf, killed after `limit`; writes work/veraPDF.xml when it
// confirms PDF/A-3b. Failures of the machine (no room for veraPDF's files, before
// or after a refusal, too little memory, the time limit, a vanished file) are
// Polish failures naming `shown` (default: the file checked), never a verdict.
void check_pdfa(const std::filesystem::path& work, VeraPdfValidator& validator,
                std::chrono::milliseconds limit = kVeraPdfLimit, const std::filesystem::path& shown = {});

}  // namespace conformance
}  // namespace ridara
