#pragma once
// The files of one invoice's work folder, each named by what it holds; every stage
// that writes or reads one of them takes its name from here.
#include <filesystem>
#include <utility>

namespace ridara {

class WorkFiles {
public:
    explicit WorkFiles(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // The printout prepared as the PDF/A-3b base (TEST marking, repairs).
    std::filesystem::path base_pdf() const { return folder_ / "base.pdf"; }
    // The invoice as CII XML.
    std::filesystem::path result_xml() const { return folder_ / "result.xml"; }
    // The hybrid invoice: base.pdf with result.xml embedded.
    std::filesystem::path result_pdf() const { return folder_ / "result.pdf"; }
    // veraPDF's report on result.pdf, written when it confirms PDF/A-3b.
    std::filesystem::path verapdf_xml() const { return folder_ / "veraPDF.xml"; }
    // The FA(3) document, when the invoice has one.
    std::filesystem::path fa3_xml() const { return folder_ / "fa3.xml"; }

private:
    std::filesystem::path folder_;
};

}  // namespace ridara
