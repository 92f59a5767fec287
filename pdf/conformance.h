#pragma once
// Layer pdf/, the PDF stages on top of core/: preparation of the printout,
// Factur-X packaging and the conformance checks of the result. Only preparation
// uses the invoice layer (its text layer, to find room for the TEST marking).
//
// Conformance checks of one hybrid invoice: Schematron rules, the embedded XML,
// the printout's pages, links and look, and PDF/A-3b by veraPDF.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ridara {

// The compiled EN 16931 Schematron stylesheet, made once per batch and released with it.
// Saxon-HE runs in a Java child process of its own (the bridge in HOME/saxon), which
// compiles the stylesheet once and lives as long as this object.
class SchematronValidator {
public:
    // Finds and compiles the stylesheet under the Factur-X resource folder of `home`.
    // Fails when the stylesheet is missing or does not compile, and with
    // "Brak Javy dla walidatora Schematron" when there is no Java runtime.
    explicit SchematronValidator(const std::filesystem::path& home);
    ~SchematronValidator();
    SchematronValidator(const SchematronValidator&) = delete;
    SchematronValidator& operator=(const SchematronValidator&) = delete;

    // The SVRL report for the XML file, as the stylesheet serialises it.
    std::string transform(const std::filesystem::path& xml);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Runs every check on work/result.xml and work/result.pdf against the printout;
// leaves work/veraPDF.xml when veraPDF confirms PDF/A-3b.
void check_conformance(SchematronValidator& validator, const std::filesystem::path& work,
                       const std::filesystem::path& printout, bool test, const std::filesystem::path& home);

// The single checks, in the order check_conformance runs them.
namespace conformance {

inline constexpr std::string_view kSchematronStylesheet = "FACTUR-X_EN16931.xslt";
inline constexpr std::string_view kEmbeddedName = "factur-x.xml";
inline constexpr std::string_view kVeraPdfJar = "cli-1.30.4.jar";
inline constexpr std::chrono::seconds kVeraPdfLimit{120};
inline constexpr std::size_t kSchematronCut = 600;
inline constexpr std::size_t kVeraPdfErrorCut = 240;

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

// veraPDF on work/result.pdf, killed after `limit`; writes work/veraPDF.xml when it
// confirms PDF/A-3b.
void check_pdfa(const std::filesystem::path& work, const std::filesystem::path& home,
                std::chrono::milliseconds limit = kVeraPdfLimit);

}  // namespace conformance
}  // namespace ridara
