#pragma once
// Conformance checks of one hybrid invoice: Schematron rules, the embedded XML,
// the printout's pages, links and look, and PDF/A-3b by veraPDF.
#include <filesystem>
#include <memory>
#include <string>

namespace ridara {

// The compiled EN 16931 Schematron stylesheet, made once per batch and released with it.
class SchematronValidator {
public:
    // Finds and compiles the stylesheet under the Factur-X resource folder of `home`.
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

}  // namespace ridara
