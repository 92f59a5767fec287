#pragma once
// The PDF side of Factur-X packaging: base.pdf rewritten with a flat page tree,
// the XML as an associated embedded file, the new XMP and information entries.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace ridara::facturx {

struct PdfParts {
    std::string xml_deflated;      // the XML bytes, Flate-compressed
    size_t xml_size = 0;           // the number of XML bytes
    std::string xml_md5;           // 16 bytes
    std::string file_date;         // /Params /ModDate, a PDF date
    std::string file_name;         // text string: /F, /UF and the name tree key
    std::string description;       // text string: /Desc
    std::string relationship;      // the /AFRelationship name, e.g. Alternative
    std::string lang;              // text string: /Lang
    std::string xmp_deflated;      // the XMP packet, Flate-compressed
    std::vector<std::pair<std::string, std::string>> info;  // information entries: key, text string bytes
    std::string fallback_id;       // 16 bytes, the /ID of a base PDF that has none
};

// The bytes of the packaged file: `base_pdf` with `parts` added, every object
// renumbered from 1, a classic cross-reference table and the PDF/A header.
std::string package_pdf(const std::filesystem::path& base_pdf, const PdfParts& parts);

// Patches MuPDF's output header "%PDF-d.d\n%\xC2\xB5\xC2\xB6\n" into
// "%PDF-1.6\n%\xE2\xE3\xCF\xD3\n" (same length, no offset moves) and the free
// entry of object 0 to generation 65535. A Failure when the bytes are not of that form.
void patch_header(std::string& pdf);

}  // namespace ridara::facturx
