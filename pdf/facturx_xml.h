#pragma once
// Reading the invoice XML for packaging: its Factur-X level, its validity
// against the Factur-X XML schema, and the few facts that the PDF metadata uses.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ridara::facturx {

// The schema file inside the Factur-X resource folder.
inline constexpr std::string_view kSchemaFile = "Factur-X_EN16931.xsd";

// The failure text that precedes the validator's first error.
inline constexpr std::string_view kSchemaInvalid =
    "The Factur-x XML file is not valid against the official XML Schema Definition. "
    "Here is the error, which may give you an idea on the cause of the problem: ";

struct InvoiceFacts {
    std::string level;       // minimum, basicwl, basic, en16931 or extended
    std::string number;      // the invoice number
    std::string seller;      // the seller name
    std::string type_code;   // the document type code, e.g. 380
    std::string issue_date;  // YYYY-MM-DD
};

// The level named by a guideline identifier, one of the five levels; nothing
// when the identifier names none.
std::optional<std::string> level_of(std::string_view guideline_id);

// The XMP ConformanceLevel text of a level ("EN 16931" for en16931).
std::string level_text(std::string_view level);

// The name of a document type code ("Invoice" for 380); a Failure for a code
// this program does not package.
std::string document_type_name(std::string_view type_code);

// Parses `bytes` (named `name` in messages), checks the Factur-X flavour and
// level, validates against kSchemaFile in `schema_dir` and reads the facts.
InvoiceFacts read_invoice(std::string_view bytes, const std::string& name, const std::filesystem::path& schema_dir);

}  // namespace ridara::facturx
