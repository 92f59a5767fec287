#pragma once
// Small owners and helpers over libxml2: documents, indented serialization,
// XPath and XML Schema validation. Every libxml2 handle has one owner here, and
// libxml2's console output is captured into Failure texts instead.
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>
#include <libxml/xpath.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ridara::xml {

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;
struct XPathContextFree {
    void operator()(xmlXPathContext* context) const { xmlXPathFreeContext(context); }
};
using XPathContextPtr = std::unique_ptr<xmlXPathContext, XPathContextFree>;
struct XPathObjectFree {
    void operator()(xmlXPathObject* object) const { xmlXPathFreeObject(object); }
};
using XPathObjectPtr = std::unique_ptr<xmlXPathObject, XPathObjectFree>;

// The message of the failure raised for a value that XML 1.0 cannot carry.
inline constexpr std::string_view kIncompatibleText =
    "All strings must be XML compatible: Unicode or ASCII, no NULL bytes or control characters";

// True for well-formed UTF-8 whose every character XML 1.0 allows (tab, LF, CR,
// U+0020..U+D7FF, U+E000..U+FFFD, U+10000..U+10FFFF); NUL bytes included in the test.
bool is_xml_text(std::string_view text);

// Sets libxml2 up once for the process; call it before threads use libxml2.
void init();
// Raises a Failure with kIncompatibleText unless is_xml_text(text).
void check_text(std::string_view text);

// An empty XML 1.0 document whose encoding is UTF-8, so that non-ASCII text in
// attributes is written raw rather than as character references.
Doc new_document();

// Parses XML bytes without network access. `name` names the source in
// messages and in the error records of later validation. A document that is not
// well-formed raises a Failure with the parser's first error and its line.
Doc parse(std::string_view bytes, const std::string& name = "");
Doc parse_file(const std::filesystem::path& path);
// A report that an outside tool wrote, parsed without network access: bytes that
// are no XML raise a Failure with `unreadable`, ": " and libxml2's reason.
Doc parse_report(std::string_view bytes, const char* name, const std::string& unreadable);

// The element as libxml2's indented output writes it in UTF-8: two spaces per
// level, no empty-element tags, no declaration and no final line feed.
std::string indented(xmlNode* element);

// The text content of a node (empty for null).
std::string content(const xmlNode* node);

// An XPath evaluation context over one document with registered namespace prefixes.
class XPath {
public:
    explicit XPath(xmlDoc* doc);
    ~XPath();
    XPath(const XPath&) = delete;
    XPath& operator=(const XPath&) = delete;

    void add_namespace(const std::string& prefix, const std::string& uri);
    // The nodes the expression selects, in document order; a Failure for an expression that does not evaluate.
    std::vector<xmlNode*> nodes(const std::string& expression) const;
    // The text of the first selected node, or nothing when no node is selected.
    std::optional<std::string> first_text(const std::string& expression) const;

private:
    xmlXPathContext* context_;
};

struct SchemaError {
    int line = 0;         // line in the validated document; 0 when unknown
    std::string message;  // libxml2's English text, without its final line feed
};

// A compiled XML Schema; imports with relative locations resolve beside the file.
class Schema {
public:
    // A schema that cannot be read or compiled raises a Failure with the first error.
    explicit Schema(const std::filesystem::path& xsd);
    ~Schema();
    Schema(const Schema&) = delete;
    Schema& operator=(const Schema&) = delete;

    // The first error of the document against the schema, or nothing when it is valid.
    std::optional<SchemaError> first_error(xmlDoc* doc) const;

private:
    xmlSchema* schema_;
};

}  // namespace ridara::xml
