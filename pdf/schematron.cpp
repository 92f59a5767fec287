// The Schematron validator: Saxon-HE behind our bridge in a Java child process, and
// the reading of its SVRL reports.
#include "pdf/conformance.h"

#include "core/environment.h"
#include "core/failure.h"
#include "core/text.h"
#include "core/utf8path.h"
#include "core/xmlutil.h"
#include "pdf/classdata.h"
#include "pdf/javaservice.h"
#include "platform/child_process.h"
#include "platform/files.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <algorithm>

namespace ridara {
namespace {

using namespace std::chrono_literals;

// Compiling the 600 kB stylesheet takes seconds, but minutes on a machine that is
// busy with other work (a scan, an update): the limit is there for a bridge that
// hangs, and must not turn a slow start into a failed batch.
constexpr std::chrono::milliseconds kCompileLimit = 300s;
constexpr std::chrono::milliseconds kTransformLimit = 120s;

// Takes the first regular file with the expected name, at any depth below home/facturx. With the
// error_code overloads, a missing or unreadable folder just ends the walk, and the Failure below
// names the folder.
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
                  path_to_utf8(folder));
}

}  // namespace

// Looks for the stylesheet, the Java runtime and the bridge jar in turn, throws at the first one
// missing, then prepares two command lines: the service's and the one for make_archive. Waiting
// for the stylesheet to compile is left to wait_ready.
SchematronValidator::SchematronValidator(const JavaSetup& setup) {
    const auto home = platform::full_path(setup.home);
    stylesheet_ = find_stylesheet(home);
    const auto java = conformance::find_java(home);
    require(java.has_value(), conformance::kNoJavaSchematron);
    const conformance::JavaStart launch = conformance::java_start(*java, home);
    // java_start may settle on a copy or a short name that the code page can hold, so this path is
    // launched, not *java.
    java_ = path_to_utf8(launch.java);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(home / "saxon" / "schematron-bridge.jar", ec))
        throw Failure("Brak walidatora Schematron " + path_to_utf8(home / "saxon" / "schematron-bridge.jar"));

    // Run from the application directory, so that the command line holds no name
    // outside it: "saxon/*" is expanded by the Java launcher itself (Saxon-HE, its
    // jars and the bridge); the stylesheet and the files travel over the pipe.
    home_ = home;
    std::vector<std::string> jvm = {java_};
    for (const auto& option : conformance::lean_java_options()) jvm.push_back(option);
    jvm.push_back(std::string(conformance::kSchematronHeap));
    archive_ = classdata::archive_for("schematron", *java, home, {"saxon/*"});
    // Copied before the archive options are added, so the warm-up has the same JVM flags without
    // them. Its file paths are relative and fit only home_, the folder make_archive passes along.
    warm_up_ = jvm;
    warm_up_.insert(warm_up_.end(), {"-cp", "saxon/*", "SchematronBridge", "--warm-up",
                                     path_to_utf8(std::filesystem::relative(stylesheet_, home)), "warm-up/result.xml"});
    JavaServiceCommand command;
    command.name = "Walidator Schematron";
    command.argv = jvm;
    for (const auto& option : classdata::use(archive_)) command.argv.push_back(option);
    // A thread count of zero or less becomes "1"; 4 stays "4".
    command.argv.insert(command.argv.end(), {"-cp", std::string("saxon/*"), "SchematronBridge",
                                       std::to_string(std::max(1, setup.threads))});
    command.options.working_dir = launch.folder;
    command.options.environment = platform::utf8_file_names_environment();
    command.setup = {path_to_utf8(platform::ordinary_path(platform::full_path(stylesheet_)))};
    if (!setup.temp.empty()) {
        command.temp = platform::full_path(setup.temp) / "schematron";
        std::filesystem::create_directories(command.temp);
    }
    command.start_limit = kCompileLimit;
    bridge_ = std::make_unique<JavaService>(std::move(command));
}

// One thread, no temporary folder set, and the caller blocks until the stylesheet is compiled or
// the start fails. If wait_ready throws, the destructor still runs, because the delegated
// constructor has completed.
SchematronValidator::SchematronValidator(const std::filesystem::path& home) : SchematronValidator(JavaSetup{home, {}, 1}) {
    wait_ready();
}

SchematronValidator::~SchematronValidator() = default;

void SchematronValidator::close() { bridge_->close(); }

void SchematronValidator::make_archive() { classdata::make(archive_, warm_up_, home_); }

void SchematronValidator::wait_ready() {
    // Held during the whole wait, so concurrent callers queue here and then read the recorded
    // outcome. A recorded failure is final: later calls rethrow the same exception without asking
    // the bridge again.
    std::lock_guard lock(ready_mutex_);
    if (ready_) return;
    if (not_ready_) std::rethrow_exception(not_ready_);
    try {
        bridge_->wait_ready();
        ready_ = true;
    } catch (const JavaServiceError& e) {
        // An error reported by the service names the stylesheet; the broader handler below names
        // the Java program instead, so this one has to come first.
        not_ready_ = std::make_exception_ptr(
            Failure("Nie można skompilować arkusza Schematron " + path_to_utf8(stylesheet_) + ": " + e.what()));
    } catch (const std::exception& e) {
        not_ready_ = std::make_exception_ptr(
            Failure("Nie można uruchomić walidatora Schematron (" + java_ + "): " + e.what()));
    }
    if (not_ready_) std::rethrow_exception(not_ready_);
}

// True means that no failed start is recorded and the bridge is running, not that the stylesheet
// is compiled. While wait_ready holds the mutex, this call blocks too.
bool SchematronValidator::usable() const {
    {
        std::lock_guard lock(ready_mutex_);
        if (not_ready_) return false;
    }
    return bridge_->running();
}

std::string SchematronValidator::transform(const std::filesystem::path& xml) {
    wait_ready();
    const std::string path = path_to_utf8(platform::ordinary_path(platform::full_path(xml)));
    try {
        return bridge_->call({path}, kTransformLimit, {java_, "SchematronBridge", path});
    } catch (const JavaServiceError& e) {
        if (says_out_of_memory(e.what())) throw Failure(out_of_memory_text("Walidator Schematron", xml));
        throw Failure(e.what());
    } catch (const platform::ProcessTimeout&) {
        throw Failure(time_out_text("Walidator Schematron", xml, kTransformLimit));
    } catch (const platform::SystemFailure& e) {
        throw Failure(std::string("Walidator Schematron: ") + e.what());
    } catch (const Failure&) {
        // Passed on unchanged, ahead of the runtime_error handler, which would put the validator's
        // name before a finished message.
        throw;
    } catch (const std::runtime_error& e) {
        throw Failure(std::string("Walidator Schematron: ") + e.what());
    }
}

namespace conformance {
namespace {


std::string node_text(xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

}  // namespace

// Gives nothing when the report holds no failed-assert, otherwise one message with their texts:
// "A" and "B" become "Schematron: A B". A search that fails throws, so it is not mistaken for a
// report without failures.
std::optional<std::string> schematron_failures(std::string_view svrl) {
    xml::Doc doc = xml::parse_report(svrl, "svrl.xml", "Schematron: nieczytelny raport SVRL");
    xml::XPathContextPtr xpath(xmlXPathNewContext(doc.get()));
    // local-name() matches the element under whatever prefix the report uses, so no namespace has
    // to be registered.
    xml::XPathObjectPtr found(
        xpath ? xmlXPathEvalExpression(BAD_CAST "//*[local-name()=\"failed-assert\"]", xpath.get()) : nullptr);
    if (!found) throw Failure("Schematron: nie można przeszukać raportu SVRL");
    const xmlNodeSet* nodes = found->nodesetval;
    if (!nodes || nodes->nodeNr == 0) return std::nullopt;

    std::string joined;
    for (int i = 0; i < nodes->nodeNr; ++i) {
        if (i > 0) joined += ' ';
        joined += node_text(nodes->nodeTab[i]);
    }
    // The cut applies to the joined texts alone; the prefix comes on top of it.
    return "Schematron: " + first_chars(joined, kSchematronCut);
}

}  // namespace conformance
}  // namespace ridara
