/*
 * Turns invoice XML bytes into the few facts the PDF metadata needs, or throws a Failure that says
 * what is wrong. read_invoice drives the work: it parses, checks the root element, derives the
 * level from the guideline identifier, validates against the schema, and then reads the remaining
 * facts by XPath. The lookups share one XPath context, whose prefixes must be registered before
 * the first expression runs. The level and type code helpers work on strings alone and need no
 * document.
 */
#include "pdf/facturx_xml.h"

#include "core/dates.h"
#include "core/failure.h"
#include "core/xmlutil.h"

#include <array>
#include <cstdio>
#include <vector>

namespace ridara::facturx {
namespace {

// The rsm, ram and udt prefixes here are those read_invoice registers, not the document's own, so
// an invoice may bind other prefixes to the same namespaces.
constexpr std::string_view kGuidelineId =
    "//rsm:ExchangedDocumentContext/ram:GuidelineSpecifiedDocumentContextParameter/ram:ID";
constexpr std::string_view kIssueDate = "//rsm:ExchangedDocument/ram:IssueDateTime/udt:DateTimeString";
constexpr std::string_view kNumber = "//rsm:ExchangedDocument/ram:ID";
constexpr std::string_view kSeller = "//ram:ApplicableHeaderTradeAgreement/ram:SellerTradeParty/ram:Name";
constexpr std::string_view kTypeCode = "//rsm:ExchangedDocument/ram:TypeCode";

// Pairs the lower-case level used in code with its XMP text; both lookups compare the name
// exactly, case included.
struct Level {
    std::string_view name, text;
};
constexpr std::array<Level, 5> kLevels{{{"minimum", "MINIMUM"},
                                        {"basicwl", "BASIC WL"},
                                        {"basic", "BASIC"},
                                        {"en16931", "EN 16931"},
                                        {"extended", "EXTENDED"}}};
// Last parts of an identifier that name a profile directly; the last two are
// no Factur-X levels and are refused afterwards.
constexpr std::array<std::string_view, 7> kProfileSuffixes{"minimum", "basicwl",         "basic",  "en16931",
                                                           "extended", "extended-ctc-fr", "comfort"};

// Yields at least one part, even for empty text, so callers may use back() unchecked. The parts
// are views into the text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

template <class Array>
bool contains(const Array& names, std::string_view name) {
    for (std::string_view n : names)
        if (n == name) return true;
    return false;
}

bool is_level(std::string_view name) {
    for (const Level& l : kLevels)
        if (l.name == name) return true;
    return false;
}

std::string required_text(const xml::XPath& xpath, std::string_view expression) {
    auto text = xpath.first_text(std::string(expression));
    if (!text) throw Failure("the Factur-X XML has no element " + std::string(expression));
    return *text;
}

// The issue date as YYYY-MM-DD from a DateTimeString of format 102 (YYYYMMDD)
// or 203 (YYYYMMDDhhmm).
std::string issue_date(const xml::XPath& xpath) {
    auto nodes = xpath.nodes(std::string(kIssueDate));
    if (nodes.empty()) throw Failure("the Factur-X XML has no element " + std::string(kIssueDate));
    const std::string text = xml::content(nodes.front());
    // xmlGetProp returns an allocated copy, or null when the attribute is absent, so the
    // comparison has to come before xmlFree.
    xmlChar* format = xmlGetProp(nodes.front(), reinterpret_cast<const xmlChar*>("format"));
    const bool minutes = format && std::string_view(reinterpret_cast<const char*>(format)) == "203";
    xmlFree(format);
    // Only the first eight characters are parsed for format 203, so a wrong length has to be
    // caught here: 202403151230 passes and gives 2024-03-15.
    if (minutes && text.size() != 12) throw Failure("the issue date '" + text + "' is not of the form YYYYMMDDhhmm");
    const Date d = parse_yyyymmdd(minutes ? std::string_view(text).substr(0, 8) : std::string_view(text));
    char out[16];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d", d.year, d.month, d.day);
    return out;
}

void check_flavour(xmlDoc* doc) {
    const xmlNode* root = xmlDocGetRootElement(doc);
    // A document without a root gives an empty name, which fails the test below instead of
    // dereferencing null.
    const std::string_view name = root ? reinterpret_cast<const char*>(root->name) : "";
    if (!name.ends_with("CrossIndustryInvoice"))
        throw Failure("the XML root element '" + std::string(name) +
                      "' is not CrossIndustryInvoice, so the XML is no Factur-X invoice");
}

void validate(xmlDoc* doc, const std::filesystem::path& schema_dir) {
    const xml::Schema schema(schema_dir / kSchemaFile);
    if (auto error = schema.first_error(doc))
        throw Failure(std::string(kSchemaInvalid) + error->message + ", line " + std::to_string(error->line) + ".");
}

}  // namespace

// An identifier ending in ":basic" gives basic at once. "urn:cen.eu:en16931:2017" ends in no known
// suffix, so the part before the last one, en16931, is taken.
std::optional<std::string> level_of(std::string_view guideline_id) {
    auto parts = split(guideline_id, ':');
    std::string_view candidate;
    if (contains(kProfileSuffixes, parts.back())) {
        // Settling on a known suffix keeps one that is no level, such as extended-ctc-fr, from
        // falling through to an en16931 found before the '#'.
        candidate = parts.back();
    } else {
        auto before_hash = split(guideline_id.substr(0, guideline_id.find('#')), ':');
        if (before_hash.size() >= 2) candidate = before_hash[before_hash.size() - 2];
    }
    if (!is_level(candidate)) return std::nullopt;
    return std::string(candidate);
}

std::string level_text(std::string_view level) {
    for (const Level& l : kLevels)
        if (l.name == level) return std::string(l.text);
    throw Failure("'" + std::string(level) + "' is no Factur-X level");
}

std::string document_type_name(std::string_view type_code) {
    if (type_code == "380") return "Invoice";
    throw Failure("the document type code '" + std::string(type_code) + "' is not supported");
}

InvoiceFacts read_invoice(std::string_view bytes, const std::string& name, const std::filesystem::path& schema_dir) {
    // Declared before the XPath context, which works on its pointer, so that it is destroyed after
    // it.
    xml::Doc doc = xml::parse(bytes, name);
    check_flavour(doc.get());

    xml::XPath xpath(doc.get());
    xpath.add_namespace("rsm", "urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100");
    xpath.add_namespace("ram", "urn:un:unece:uncefact:data:standard:ReusableAggregateBusinessInformationEntity:100");
    xpath.add_namespace("udt", "urn:un:unece:uncefact:data:standard:UnqualifiedDataType:100");

    InvoiceFacts facts;
    const std::string guideline = required_text(xpath, kGuidelineId);
    // Judged before validation, so an unknown profile is reported as such and not as a schema
    // error.
    auto level = level_of(guideline);
    if (!level) throw Failure("the guideline identifier '" + guideline + "' names no Factur-X level");
    facts.level = *level;

    validate(doc.get(), schema_dir);

    facts.issue_date = issue_date(xpath);
    facts.number = required_text(xpath, kNumber);
    facts.seller = required_text(xpath, kSeller);
    facts.type_code = required_text(xpath, kTypeCode);
    return facts;
}

}  // namespace ridara::facturx
