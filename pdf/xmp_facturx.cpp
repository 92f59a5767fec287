/*
 * Builds the XMP metadata packet that marks a PDF as PDF/A-3b and as a Factur-X invoice.
 * xmp_packet fills a libxml2 tree through Builder, one rdf:Description per group of properties,
 * then serializes it and wraps it in the xpacket instructions. Builder owns the document and
 * declares the namespaces on the root before anything else is added, because each later element
 * looks its prefix up there. Failed allocations, undeclared prefixes and output errors that are
 * detected end in an exception, not in a partial packet.
 */
#include "pdf/xmp_facturx.h"

#include "core/failure.h"
#include "core/xmlutil.h"

#include <libxml/xmlsave.h>

#include <array>
#include <memory>
#include <string_view>

namespace ridara::facturx {
namespace {

// Used twice, for the fx prefix on the root and as namespaceURI in the extension schema; the two
// must agree, or the schema describes other properties than the ones written.
constexpr std::string_view kFacturxNs = "urn:factur-x:pdfa:CrossIndustryDocument:invoice:1p0#";

struct Namespace {
    const char *prefix, *uri;
};
constexpr std::array<Namespace, 10> kNamespaces{{
    {"x", "adobe:ns:meta/"},
    {"rdf", "http://www.w3.org/1999/02/22-rdf-syntax-ns#"},
    {"pdfaid", "http://www.aiim.org/pdfa/ns/id/"},
    {"dc", "http://purl.org/dc/elements/1.1/"},
    {"pdfaExtension", "http://www.aiim.org/pdfa/ns/extension/"},
    {"pdfaSchema", "http://www.aiim.org/pdfa/ns/schema#"},
    {"pdfaProperty", "http://www.aiim.org/pdfa/ns/property#"},
    {"pdf", "http://ns.adobe.com/pdf/1.3/"},
    {"xmp", "http://ns.adobe.com/xap/1.0/"},
    {"fx", kFacturxNs.data()},
}};

struct Property {
    const char *name, *description;
};
// These are the four names that xmp_packet writes under fx. A property added there needs an entry
// here too, since PDF/A wants custom properties described.
constexpr std::array<Property, 4> kProperties{{
    {"DocumentFileName", "The name of the embedded XML document"},
    {"DocumentType", "The type of the hybrid document in capital letters, e.g. INVOICE or ORDER"},
    {"Version", "The actual version of the standard applying to the embedded XML document"},
    {"ConformanceLevel", "The conformance level of the embedded XML document"},
}};

const xmlChar* u(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// Builds the tree; every element is created in a namespace declared on the root.
class Builder {
public:
    // The root starts without a namespace because a declaration needs an existing node to hang on;
    // once the loop has declared them all, the root is moved into "x".
    Builder() : doc_(xmlNewDoc(u("1.0"))) {
        if (!doc_) throw std::bad_alloc();
        root_ = xmlNewDocNode(doc_.get(), nullptr, u("xmpmeta"), nullptr);
        xmlDocSetRootElement(doc_.get(), root_);
        for (const Namespace& n : kNamespaces) xmlNewNs(root_, u(n.uri), u(n.prefix));
        xmlSetNs(root_, ns("x"));
    }

    xmlNode* root() const { return root_; }

    xmlNode* add(xmlNode* parent, const char* prefix, const char* name, const std::string* text = nullptr) {
        if (text) xml::check_text(*text);
        // The content stays null here because xmlNewChild would read it as markup with entity
        // references, and a text such as "A & B" would not survive.
        xmlNode* node = xmlNewChild(parent, ns(prefix), u(name), nullptr);
        if (!node) throw std::bad_alloc();
        if (text) xmlNodeAddContent(node, u(text->c_str()));  // escapes &, < and >
        return node;
    }
    xmlNode* add(xmlNode* parent, const char* prefix, const char* name, const std::string& text) {
        return add(parent, prefix, name, &text);
    }

    // With parseType "Resource" the properties can sit directly in the list item, without a nested
    // rdf:Description.
    xmlNode* resource_li(xmlNode* parent) {
        xmlNode* li = add(parent, "rdf", "li");
        xmlNewNsProp(li, ns("rdf"), u("parseType"), u("Resource"));
        return li;
    }

    // XMP stores title and description as language alternatives, so even a single text needs the
    // Alt list and an item marked x-default.
    void lang_alt(xmlNode* parent, const char* prefix, const char* name, const std::string& text) {
        xmlNode* alt = add(add(parent, prefix, name), "rdf", "Alt");
        xmlNodeSetLang(add(alt, "rdf", "li", text), u("x-default"));
    }

    // The element tree, indented by two spaces; without an encoding libxml2
    // writes every non-ASCII character as a numeric character reference.
    std::string serialized() const {
        std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> buffer(xmlBufferCreate(), &xmlBufferFree);
        if (!buffer) throw std::bad_alloc();
        // No XML declaration, because the tree follows the opening xpacket instruction, and a
        // declaration may stand only at the very start.
        xmlSaveCtxt* save = xmlSaveToBuffer(buffer.get(), nullptr, XML_SAVE_FORMAT | XML_SAVE_NO_DECL);
        if (!save) throw Failure("XMP output could not be started");
        const long written = xmlSaveTree(save, root_);
        // Closing flushes the output into the buffer and frees the context, so it comes before the
        // buffer is read and also runs when writing failed.
        const int closed = xmlSaveClose(save);
        if (written < 0 || closed < 0) throw Failure("XMP output failed");
        return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                           size_t(xmlBufferLength(buffer.get())));
    }

private:
    xmlNs* ns(const char* prefix) const {
        xmlNs* n = xmlSearchNs(doc_.get(), root_, u(prefix));
        if (!n) throw Failure(std::string("XMP namespace prefix not declared: ") + prefix);
        return n;
    }

    xml::Doc doc_;
    xmlNode* root_ = nullptr;
};

// Describes the fx properties inside the file itself: a Bag with one schema, whose Seq holds one
// item per entry of kProperties. PDF/A validation rejects properties outside its predefined
// schemas without this.
void extension_schema(Builder& b, xmlNode* description) {
    xmlNode* bag = b.add(b.add(description, "pdfaExtension", "schemas"), "rdf", "Bag");
    xmlNode* schema = b.resource_li(bag);
    b.add(schema, "pdfaSchema", "schema", std::string("Factur-X PDFA Extension Schema"));
    b.add(schema, "pdfaSchema", "namespaceURI", std::string(kFacturxNs));
    b.add(schema, "pdfaSchema", "prefix", std::string("fx"));
    xmlNode* seq = b.add(b.add(schema, "pdfaSchema", "property"), "rdf", "Seq");
    for (const Property& p : kProperties) {
        xmlNode* li = b.resource_li(seq);
        b.add(li, "pdfaProperty", "name", std::string(p.name));
        b.add(li, "pdfaProperty", "valueType", std::string("Text"));
        b.add(li, "pdfaProperty", "category", std::string("external"));
        b.add(li, "pdfaProperty", "description", std::string(p.description));
    }
}

}  // namespace

std::string xmp_packet(const XmpFields& f) {
    Builder b;
    xmlNode* rdf = b.add(b.root(), "rdf", "RDF");

    xmlNode* id = b.add(rdf, "rdf", "Description");
    b.add(id, "pdfaid", "part", std::string("3"));
    b.add(id, "pdfaid", "conformance", std::string("B"));

    xmlNode* dc = b.add(rdf, "rdf", "Description");
    b.lang_alt(dc, "dc", "title", f.title);
    b.add(b.add(b.add(dc, "dc", "creator"), "rdf", "Seq"), "rdf", "li", f.author);
    b.lang_alt(dc, "dc", "description", f.subject);

    b.add(b.add(rdf, "rdf", "Description"), "pdf", "Producer", f.producer);

    xmlNode* xmp = b.add(rdf, "rdf", "Description");
    b.add(xmp, "xmp", "CreatorTool", f.creator_tool);
    b.add(xmp, "xmp", "CreateDate", f.date);
    b.add(xmp, "xmp", "ModifyDate", f.date);

    extension_schema(b, b.add(rdf, "rdf", "Description"));

    xmlNode* fx = b.add(rdf, "rdf", "Description");
    b.add(fx, "fx", "DocumentType", std::string("INVOICE"));
    b.add(fx, "fx", "DocumentFileName", std::string("factur-x.xml"));
    b.add(fx, "fx", "Version", std::string("1.0"));
    b.add(fx, "fx", "ConformanceLevel", f.level_text);

    // The three bytes in begin are the UTF-8 byte order mark, which tells a scanner the packet's
    // encoding; "w" marks the packet as writable.
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n" + b.serialized() +
           "\n<?xpacket end=\"w\"?>";
}

}  // namespace ridara::facturx
