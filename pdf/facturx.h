#pragma once
// Factur-X packaging: the CII XML embedded into the prepared PDF with the
// Factur-X metadata, written as the hybrid invoice.
#include <filesystem>
#include <string_view>

namespace ridara {

// Validates `xml` against the Factur-X schema files in `schema_dir` and writes
// `output`: `base_pdf` rewritten as a Factur-X invoice carrying `xml` as
// factur-x.xml, with `lang` (underscores as hyphens) as the document language and
// `relationship` (e.g. "alternative") as the file's relationship to the document.
void generate_from_file(const std::filesystem::path& base_pdf, const std::filesystem::path& xml,
                        const std::filesystem::path& output, std::string_view lang, std::string_view relationship,
                        const std::filesystem::path& schema_dir);

}  // namespace ridara
