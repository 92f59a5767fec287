/*
 * Turns an invoice XML and a prepared PDF into one hybrid PDF. The XML is read once and the same
 * bytes are validated, compressed and hashed, so the metadata describes the very file that is
 * embedded. generate_from_file builds the title and subject from the invoice's facts, takes one
 * time stamp, encodes all of it into a PdfParts and leaves the PDF work to package_pdf. The output
 * is written as the last step, so a failure before that leaves the output path untouched.
 */
#include "pdf/facturx.h"

#include "core/failure.h"
#include "core/wholefile.h"
#include "pdf/facturx_pdf.h"
#include "pdf/facturx_xml.h"
#include "pdf/pdfstring.h"
#include "pdf/xmp_facturx.h"
#include "platform/platform.h"

extern "C" {
#include <mupdf/fitz/version.h>
}
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>

namespace ridara {
namespace {

constexpr std::string_view kFileName = "factur-x.xml";
constexpr std::string_view kDescription = "Factur-X XML file";
constexpr std::string_view kCreator = "Zelvo Ridara 0.4";
constexpr std::string_view kProducer = "MuPDF " FZ_VERSION;

// Gives a zlib stream with header and checksum, the form the PDF filter FlateDecode reads.
// compressBound reserves room for the worst case; compress2 then sets `size` to the length used,
// and the string is cut to it.
std::string deflated(std::string_view data) {
    uLongf size = compressBound(uLong(data.size()));
    std::string out(size, '\0');
    const int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                             uLong(data.size()), Z_BEST_COMPRESSION);
    if (rc != Z_OK) throw Failure(std::string("Flate compression failed: ") + zError(rc));
    out.resize(size);
    return out;
}

// Sixteen raw bytes and not hexadecimal digits, as the CheckSum entry of an embedded file wants
// them.
std::string md5(std::string_view data) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_md5(), nullptr) != 1 || size != 16)
        throw Failure("the MD5 digest could not be computed");
    return std::string(reinterpret_cast<const char*>(digest.data()), size);
}

std::string random_id() {
    std::string id(16, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(id.data()), int(id.size())) != 1)
        throw Failure("no random bytes for the PDF file identifier");
    return id;
}

// The packaging time in UTC, as a PDF date and as an XMP date.
struct Stamp {
    std::string pdf, xmp;
};

// Both texts come from one clock reading, so the information dictionary and the XMP packet cannot
// differ by a second. They take 23 and 25 characters, which fit the buffers of 32 with the closing
// null.
Stamp now() {
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    const std::tm utc = platform::utc_time(t);
    char pdf[32], xmp[32];
    std::strftime(pdf, sizeof pdf, "D:%Y%m%d%H%M%S+00'00'", &utc);
    std::strftime(xmp, sizeof xmp, "%Y-%m-%dT%H:%M:%S+00:00", &utc);
    return {pdf, xmp};
}

// The /AFRelationship name: the argument with its first letter in upper case.
// Levels without structured data relate as Data only.
std::string relationship_name(std::string_view relationship, std::string_view level) {
    // Only the first letter changes: "alternative" becomes "Alternative", while "DATA" stays as it
    // is and is refused, as is an empty argument. At the levels "minimum" and "basicwl" the
    // argument is replaced before the check, so "source" gives "Data" there.
    std::string name(level == "minimum" || level == "basicwl" ? "data" : relationship);
    if (!name.empty()) name[0] = char(std::toupper(static_cast<unsigned char>(name[0])));
    if (name != "Data" && name != "Source" && name != "Alternative")
        throw Failure("'" + std::string(relationship) + "' is no Factur-X file relationship");
    return name;
}

// "pl_PL" becomes "pl-PL", the hyphenated form of a language tag that PDF's Lang entry uses.
std::string language(std::string_view lang) {
    std::string out(lang);
    for (char& c : out)
        if (c == '_') c = '-';
    return out;
}

}  // namespace

void generate_from_file(const std::filesystem::path& base_pdf, const std::filesystem::path& xml,
                        const std::filesystem::path& output, std::string_view lang, std::string_view relationship,
                        const std::filesystem::path& schema_dir) {
    const std::string bytes = read_whole_file(xml);
    // Comes before any packaging work, so an XML that is refused here costs no compression and no
    // PDF rewrite.
    const facturx::InvoiceFacts facts = facturx::read_invoice(bytes, xml.filename().string(), schema_dir);

    const std::string kind = facturx::document_type_name(facts.type_code);
    const std::string title = facts.seller + ": " + kind + " " + facts.number;
    const std::string subject = kind + " " + facts.number + " dated " + facts.issue_date + " issued by " + facts.seller;
    const Stamp stamp = now();

    facturx::PdfParts parts;
    parts.xml_deflated = deflated(bytes);
    // Size and digest describe the XML before compression, since a PDF reader compares them with
    // the decoded file.
    parts.xml_size = bytes.size();
    parts.xml_md5 = md5(bytes);
    parts.file_date = stamp.pdf;
    parts.file_name = pdf_text_string(kFileName);
    parts.description = pdf_text_string(kDescription);
    parts.relationship = relationship_name(relationship, facts.level);
    parts.lang = pdf_text_string(language(lang));
    // The XMP packet gets the plain texts, the information dictionary below the same texts as
    // encoded PDF strings. A change to title, subject or author has to reach both.
    parts.xmp_deflated = deflated(facturx::xmp_packet({.title = title,
                                                       .author = facts.seller,
                                                       .subject = subject,
                                                       .producer = std::string(kProducer),
                                                       .creator_tool = std::string(kCreator),
                                                       .date = stamp.xmp,
                                                       .level_text = facturx::level_text(facts.level)}));
    parts.info = {{"Author", pdf_text_string(facts.seller)},
                  {"Title", pdf_text_string(title)},
                  {"Subject", pdf_text_string(subject)},
                  {"Keywords", pdf_text_string("Invoice, Factur-X")},
                  {"Creator", pdf_text_string(kCreator)},
                  {"CreationDate", stamp.pdf},
                  {"ModDate", stamp.pdf}};
    // Used just when the base PDF has no identifier pair of its own.
    parts.fallback_id = random_id();

    write_whole_file(output, facturx::package_pdf(base_pdf, parts));
}

}  // namespace ridara
