// The Schematron validator: Saxon-HE behind our bridge in a Java child process, and
// the reading of its SVRL reports.
#include "pdf/conformance.h"

#include "core/failure.h"
#include "core/text.h"
#include "platform/child_process.h"
#include "platform/files.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <charconv>

namespace ridara {
namespace {

using namespace std::chrono_literals;

// Compiling the 600 kB stylesheet takes seconds; these bound a bridge that hangs.
constexpr std::chrono::milliseconds kCompileLimit = 120s;
constexpr std::chrono::milliseconds kTransformLimit = 120s;
constexpr std::size_t kMaxReply = std::size_t(1) << 30;
// Every jar of a folder, as the Java launcher expands it.
#ifdef _WIN32
constexpr const char* kClassPathAll = "\\*";
#else
constexpr const char* kClassPathAll = "/*";
#endif

std::string utf8(const std::filesystem::path& p) {
    auto s = p.u8string();
    return std::string(s.begin(), s.end());
}

std::filesystem::path find_stylesheet(const std::filesystem::path& home) {
    const auto folder = home / "facturx";
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) {
        for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->path().filename() == conformance::kSchematronStylesheet && it->is_regular_file(ec))
                return it->path();
        }
    }
    throw Failure("Brak arkusza Schematron " + std::string(conformance::kSchematronStylesheet) + " w folderze " +
                  utf8(folder));
}

struct Reply {
    bool ok = false;
    std::string body;
};

}  // namespace

struct SchematronValidator::Impl {
    std::unique_ptr<platform::ChildProcess> bridge;

    // One framed reply of the bridge: "OK <n>\n" or "ERR <n>\n", then n bytes.
    Reply read_reply(std::chrono::milliseconds limit) {
        std::string line = bridge->read_line(32, limit);
        Reply reply;
        std::string_view rest(line);
        rest.remove_suffix(1);
        if (rest.starts_with("OK ")) {
            reply.ok = true;
            rest.remove_prefix(3);
        } else if (rest.starts_with("ERR ")) {
            rest.remove_prefix(4);
        } else {
            throw std::runtime_error("an unexpected reply");
        }
        std::size_t n = 0;
        auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
        if (ec != std::errc() || end != rest.data() + rest.size() || n > kMaxReply)
            throw std::runtime_error("an unexpected reply");
        reply.body = bridge->read_exact(n, limit);
        return reply;
    }
};

SchematronValidator::SchematronValidator(const std::filesystem::path& home) : impl_(std::make_unique<Impl>()) {
    const auto stylesheet = std::filesystem::absolute(find_stylesheet(home));
    const auto java = conformance::find_java(home);
    require(java.has_value(), conformance::kNoJavaSchematron);
    const auto jars = std::filesystem::absolute(home / "saxon");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(jars / "schematron-bridge.jar", ec))
        throw Failure("Brak walidatora Schematron " + utf8(jars / "schematron-bridge.jar"));

    // "saxon/*" is expanded by the Java launcher itself: Saxon-HE, its jars and the bridge.
    const std::vector<std::string> argv = {utf8(*java), "-cp", platform::java_argument(jars) + kClassPathAll,
                                           "SchematronBridge", platform::java_argument(stylesheet)};
    Reply ready;
    try {
        impl_->bridge = std::make_unique<platform::ChildProcess>(argv);
        ready = impl_->read_reply(kCompileLimit);
    } catch (const std::exception& e) {
        impl_->bridge.reset();
        throw Failure("Nie można uruchomić walidatora Schematron (" + utf8(*java) + "): " + e.what());
    }
    if (!ready.ok) {
        impl_->bridge.reset();
        throw Failure("Nie można skompilować arkusza Schematron " + utf8(stylesheet) + ": " + ready.body);
    }
}

SchematronValidator::~SchematronValidator() = default;

std::string SchematronValidator::transform(const std::filesystem::path& xml) {
    if (!impl_->bridge) throw Failure("Walidator Schematron nie działa");
    const std::string path = utf8(std::filesystem::absolute(xml));
    Reply reply;
    try {
        impl_->bridge->write(std::to_string(path.size()) + "\n" + path);
        reply = impl_->read_reply(kTransformLimit);
    } catch (const std::exception& e) {
        // The conversation is out of step now; later invoices get a clear refusal.
        impl_->bridge->kill();
        impl_->bridge.reset();
        throw Failure(std::string("Walidator Schematron: ") + e.what());
    }
    if (!reply.ok) throw Failure(reply.body);
    return std::move(reply.body);
}

namespace conformance {
namespace {

struct DocDeleter {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct ParserDeleter {
    void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};
struct XPathContextDeleter {
    void operator()(xmlXPathContext* c) const { xmlXPathFreeContext(c); }
};
struct XPathObjectDeleter {
    void operator()(xmlXPathObject* o) const { xmlXPathFreeObject(o); }
};

std::string node_text(xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

}  // namespace

std::optional<std::string> schematron_failures(std::string_view svrl) {
    std::unique_ptr<xmlParserCtxt, ParserDeleter> parser(xmlNewParserCtxt());
    if (!parser) throw Failure("Schematron: brak pamięci na raport SVRL");
    std::unique_ptr<xmlDoc, DocDeleter> doc(xmlCtxtReadMemory(parser.get(), svrl.data(), int(svrl.size()), "svrl.xml",
                                                              nullptr,
                                                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) {
        std::string why = parser->lastError.message ? strip(parser->lastError.message) : "nieznany błąd";
        throw Failure("Schematron: nieczytelny raport SVRL: " + why);
    }
    std::unique_ptr<xmlXPathContext, XPathContextDeleter> xpath(xmlXPathNewContext(doc.get()));
    std::unique_ptr<xmlXPathObject, XPathObjectDeleter> found(
        xpath ? xmlXPathEvalExpression(BAD_CAST "//*[local-name()=\"failed-assert\"]", xpath.get()) : nullptr);
    if (!found) throw Failure("Schematron: nie można przeszukać raportu SVRL");
    const xmlNodeSet* nodes = found->nodesetval;
    if (!nodes || nodes->nodeNr == 0) return std::nullopt;

    std::string joined;
    for (int i = 0; i < nodes->nodeNr; ++i) {
        if (i > 0) joined += ' ';
        joined += node_text(nodes->nodeTab[i]);
    }
    return "Schematron: " + first_chars(joined, kSchematronCut);
}

}  // namespace conformance
}  // namespace ridara
