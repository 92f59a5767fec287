#pragma once
// Factur-X packaging: the CII XML embedded into the prepared PDF with the
// Factur-X metadata, written as the hybrid invoice.
#include <filesystem>
#include <string_view>

namespace ridara {

void generate_from_file(const std::filesystem::path& base_pdf, const std::filesystem::path& xml,
                        const std::filesystem::path& output, std::string_view lang, std::string_view relationship);

}  // namespace ridara
