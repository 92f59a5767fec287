/*
 * Turns libxml2's C calls into owned objects and exceptions. Parsing, XPath evaluation and schema
 * loading open a Capture on the stack, call libxml2, and build the message from the first recorded
 * error or a fixed fallback. parse_report instead reads the last error of its own parser context,
 * and schema validation returns its error rather than raising it. Functions that create or parse
 * documents call init() first, whereas XPath relies on being given a document that exists.
 */
#include "core/xmlutil.h"

#include "core/failure.h"
#include "core/text.h"
#include "core/wholefile.h"
#include "platform/utf8.h"

#include <libxml/chvalid.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <libxml/xpathInternals.h>
#include <unicode/utf8.h>

#include <mutex>

namespace ridara::xml {

void init() {
    static std::once_flag once;
    // Concurrent first callers wait here until xmlInitParser has finished, so none goes on with a
    // half-prepared library.
    std::call_once(once, [] { xmlInitParser(); });
}

namespace {

const xmlChar* u(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

std::string trimmed_message(const char* message) {
    std::string m = message ? message : "";
    while (!m.empty() && (m.back() == '\n' || m.back() == '\r')) m.pop_back();
    return m;
}

// Takes libxml2's structured errors of the calling thread for the lifetime of
// the object, keeps the first error (warnings ignored), and restores the
// previous handler afterwards. Nothing reaches the console.
class Capture {
public:
    // The current handler is read before the body replaces it; nested captures therefore unwind
    // correctly in reverse order of construction.
    Capture() : saved_(xmlStructuredError), saved_context_(xmlStructuredErrorContext) {
        xmlSetStructuredErrorFunc(this, &Capture::record);
    }
    ~Capture() { xmlSetStructuredErrorFunc(saved_context_, saved_); }
    // libxml2 holds this object's address and the destructor resets the thread's handler, so a
    // copy would reset it a second time.
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    static void record(void* self, xmlError* error) {
        auto* c = static_cast<Capture*>(self);
        // XML_ERR_ERROR lies between warning and fatal, so recoverable and fatal errors both
        // count.
        if (c->first || !error || error->level < XML_ERR_ERROR) return;
        c->first = SchemaError{error->line, trimmed_message(error->message)};
        if (error->file) c->file = error->file;
    }

    std::optional<SchemaError> first;
    std::string file;

private:
    xmlStructuredErrorFunc saved_;
    void* saved_context_;
};

}  // namespace

bool is_xml_text(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t i = 0, n = int32_t(text.size());
    // U8_NEXT works with int32_t indexes. A text of 4294967301 bytes would convert to 5 and be
    // judged by its first five bytes, so a size that changes in the conversion is refused.
    if (size_t(n) != text.size()) return false;
    while (i < n) {
        UChar32 c;
        U8_NEXT(s, i, n, c);  // negative for ill-formed UTF-8, surrogates and overlong forms
        // NUL decodes without error to 0 and is caught by the second test, not the first.
        if (c < 0 || !xmlIsCharQ(c)) return false;
    }
    return true;
}

void check_text(std::string_view text) {
    if (!is_xml_text(text)) throw Failure(std::string(kIncompatibleText));
}

Doc new_document() {
    init();
    Doc doc(xmlNewDoc(u("1.0")));
    if (!doc) throw std::bad_alloc();
    // xmlFreeDoc frees this string with the document, so it must be a libxml2 copy and not the
    // literal itself.
    doc->encoding = xmlStrdup(u("UTF-8"));
    return doc;
}

Doc parse(std::string_view bytes, const std::string& name) {
    init();
    Capture capture;
    Doc doc(xmlReadMemory(bytes.data(), int(bytes.size()), name.empty() ? nullptr : name.c_str(), nullptr,
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    // A tree alone is not enough: an error recorded while it was built rejects it too, and the Doc
    // then frees it as the exception leaves.
    if (doc && !capture.first) return doc;
    std::string where = name.empty() ? "XML" : name;
    if (!capture.first) throw Failure(where + ": not well-formed XML");
    throw Failure(where + ":" + std::to_string(capture.first->line) + ": " + capture.first->message);
}

Doc parse_file(const std::filesystem::path& path) {
    return parse(read_whole_file(path), platform::path_to_utf8(path));  // libxml2 takes file names as UTF-8
}

Doc parse_report(std::string_view bytes, const char* name, const std::string& unreadable) {
    init();
    // Owning the context keeps its lastError readable after the parse has failed.
    std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> parser(xmlNewParserCtxt(), &xmlFreeParserCtxt);
    if (!parser) throw std::bad_alloc();
    Doc doc(xmlCtxtReadMemory(parser.get(), bytes.data(), int(bytes.size()), name, nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) {
        std::string why = parser->lastError.message ? strip(parser->lastError.message) : "nieznany błąd";
        throw Failure(unreadable + ": " + why);
    }
    return doc;
}

std::string indented(xmlNode* element) {
    init();
    std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> buffer(xmlBufferCreate(), &xmlBufferFree);
    if (!buffer) throw std::bad_alloc();
    xmlSaveCtxt* save = xmlSaveToBuffer(buffer.get(), "UTF-8", XML_SAVE_FORMAT | XML_SAVE_NO_EMPTY);
    if (!save) throw Failure("XML output could not be started");
    long written = xmlSaveTree(save, element);
    // Closing flushes pending output into the buffer and frees the save context, so it comes
    // before both the error test and the reading of the buffer.
    int closed = xmlSaveClose(save);
    if (written < 0 || closed < 0) throw Failure("XML output failed");
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())), size_t(xmlBufferLength(buffer.get())));
}

std::string content(const xmlNode* node) {
    if (!node) return {};
    // libxml2 allocates this string for the caller, hence the copy and the xmlFree, which accepts
    // null.
    xmlChar* text = xmlNodeGetContent(node);
    std::string out = text ? reinterpret_cast<const char*>(text) : "";
    xmlFree(text);
    return out;
}

// The context refers to the document without owning it, so the document must outlive this object.
XPath::XPath(xmlDoc* doc) : context_(xmlXPathNewContext(doc)) {
    if (!context_) throw std::bad_alloc();
}

XPath::~XPath() { xmlXPathFreeContext(context_); }

// Expressions resolve prefixes by what is registered here, not by the document's own declarations,
// so register them before evaluating.
void XPath::add_namespace(const std::string& prefix, const std::string& uri) {
    if (xmlXPathRegisterNs(context_, u(prefix.c_str()), u(uri.c_str())) != 0)
        throw Failure("cannot register the XPath namespace prefix " + prefix);
}

std::vector<xmlNode*> XPath::nodes(const std::string& expression) const {
    Capture capture;
    std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> result(
        xmlXPathEvalExpression(u(expression.c_str()), context_), &xmlXPathFreeObject);
    if (!result) {
        std::string why = capture.first ? capture.first->message : "evaluation failed";
        throw Failure("XPath " + expression + ": " + why);
    }
    std::vector<xmlNode*> out;
    // An expression that yields a number, string or boolean gives an empty list, and so does a
    // node set without members, whose nodesetval may be null.
    if (result->type == XPATH_NODESET && result->nodesetval)
        out.assign(result->nodesetval->nodeTab, result->nodesetval->nodeTab + result->nodesetval->nodeNr);
    return out;
}

std::optional<std::string> XPath::first_text(const std::string& expression) const {
    auto found = nodes(expression);
    if (found.empty()) return std::nullopt;
    // A selected node without text gives an empty string, which callers can tell from nullopt.
    return content(found.front());
}

Schema::Schema(const std::filesystem::path& xsd) : schema_(nullptr) {
    init();
    Capture capture;
    std::string location = platform::path_to_utf8(xsd);
    xmlSchemaParserCtxt* parser = xmlSchemaNewParserCtxt(location.c_str());
    if (!parser) throw std::bad_alloc();
    schema_ = xmlSchemaParse(parser);
    // Freed before the result is tested, so the throw below leaks nothing; the compiled schema
    // does not need it.
    xmlSchemaFreeParserCtxt(parser);
    if (!schema_) {
        std::string why = capture.first ? capture.first->message : "it could not be compiled";
        throw Failure("cannot load the XML schema " + location + ": " + why);
    }
}

Schema::~Schema() { xmlSchemaFree(schema_); }

std::optional<SchemaError> Schema::first_error(xmlDoc* doc) const {
    Capture capture;
    std::unique_ptr<xmlSchemaValidCtxt, decltype(&xmlSchemaFreeValidCtxt)> valid(xmlSchemaNewValidCtxt(schema_),
                                                                                  &xmlSchemaFreeValidCtxt);
    if (!valid) throw std::bad_alloc();
    // The validation context has a handler of its own; pointing it at the same Capture puts its
    // errors into the record read below.
    xmlSchemaSetValidStructuredErrors(valid.get(), &Capture::record, &capture);
    int rc = xmlSchemaValidateDoc(valid.get(), doc);
    if (rc == 0) return std::nullopt;
    if (capture.first) return capture.first;
    return SchemaError{0, rc < 0 ? "internal error of the schema validator" : "the document is not valid"};
}

}  // namespace ridara::xml
