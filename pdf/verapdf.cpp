// The Java runtime lookup and the PDF/A-3b check by veraPDF: a warm worker process
// for the batch, or the command line in a child process per file.
#include "pdf/conformance.h"

#include "core/failure.h"
#include "core/text.h"
#include "core/xmlutil.h"
#include "pdf/javaservice.h"
#include "platform/child_process.h"
#include "platform/files.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>

namespace ridara {
namespace {

using namespace std::chrono_literals;

// Loading veraPDF and its profiles takes seconds on a cold machine.
constexpr std::chrono::milliseconds kWorkerStartLimit = 120s;

#ifdef _WIN32
constexpr char kClassPathSeparator = ';';
#else
constexpr char kClassPathSeparator = ':';
#endif

std::string utf8(const std::filesystem::path& p) {
    auto s = p.u8string();
    return std::string(s.begin(), s.end());
}

void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    if (!out) throw Failure("Nie można zapisać " + utf8(path));
}

using XPathResult = xml::XPathObjectPtr;

std::string attribute(xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, BAD_CAST name);
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

std::string content(xmlNode* node) {
    xmlChar* value = xmlNodeGetContent(node);
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

// The nodes an XPath finds, relative to `node` (the document when null).
std::vector<xmlNode*> find(xmlXPathContext* xpath, const char* expression, xmlNode* node = nullptr) {
    XPathResult found(node ? xmlXPathNodeEval(node, BAD_CAST expression, xpath)
                           : xmlXPathEvalExpression(BAD_CAST expression, xpath));
    if (!found) throw Failure("veraPDF: nie można przeszukać raportu");
    std::vector<xmlNode*> nodes;
    if (found->nodesetval)
        for (int i = 0; i < found->nodesetval->nodeNr; ++i) nodes.push_back(found->nodesetval->nodeTab[i]);
    return nodes;
}

// A rule's place in the standard: its clause's numbers, then its test number.
std::vector<long> rule_order(xmlNode* rule) {
    std::vector<long> key;
    std::string text = attribute(rule, "clause") + "." + attribute(rule, "testNumber");
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t dot = std::min(text.find('.', at), text.size());
        key.push_back(std::strtol(text.substr(at, dot - at).c_str(), nullptr, 10));
        at = dot + 1;
    }
    return key;
}

// What the report says about a file it did not confirm: its first failed rule in
// the order of the standard (veraPDF lists them in no fixed order), or the reason
// the job failed.
std::string first_reason(xmlXPathContext* xpath) {
    const auto rules = find(xpath, "/report/jobs/job/validationReport/details/rule[@status='failed']");
    if (!rules.empty()) {
        xmlNode* rule = *std::min_element(rules.begin(), rules.end(),
                                          [](xmlNode* a, xmlNode* b) { return rule_order(a) < rule_order(b); });
        std::string description;
        for (xmlNode* d : find(xpath, "description", rule)) description = norm(content(d));
        return attribute(rule, "clause") + "-" + attribute(rule, "testNumber") + ": " + description;
    }
    for (xmlNode* message : find(xpath, "/report/jobs/job//exceptionMessage")) return norm(content(message));
    return "";
}

}  // namespace

namespace conformance {

std::optional<std::filesystem::path> find_java(const std::filesystem::path& home) {
    auto java = platform::find_program("java");
    // The shipped runtime wins whenever its package folder is there.
    std::error_code ec;
    if (std::filesystem::is_directory(home / "java", ec)) {
#ifdef _WIN32
        java = home / "java" / "java-runtime" / "bin" / "java.exe";
#else
        java = home / "java" / "java-runtime" / "bin" / "java";
#endif
    }
    return java;
}

JavaStart java_start(const std::filesystem::path& java, const std::filesystem::path& home) {
    JavaStart start{java, platform::ansi_holds(home) ? home : platform::ansi_short_path(home).value_or(home)};
    if (platform::ansi_holds(java)) return start;
    // The runtime (the folder above bin) under a path the code page holds; failing
    // that, the short name, which Windows keeps as the program's own path (Wine
    // gives the child its long name back, so it does not serve there).
    const auto runtime = java.parent_path().parent_path();
    const std::string name = utf8(home.filename()) + "-" + utf8(runtime.filename());
    if (auto copy = platform::ansi_copy(runtime, name)) {
        start.java = *copy / java.parent_path().filename() / java.filename();
        return start;
    }
    if (auto shorter = platform::ansi_short_path(java)) {
        start.java = *shorter;
        return start;
    }
    const std::string message = std::string(kJavaPathNotAnsi) + utf8(java);
    std::cerr << message << std::endl;
    throw Failure(message);
}

const std::vector<std::string>& lean_java_options() {
    static const std::vector<std::string> options = {"-XX:TieredStopAtLevel=1", "-XX:+UseSerialGC",
                                                      "-XX:-UsePerfData", "-Dfile.encoding=UTF-8"};
    return options;
}

std::optional<std::string> verapdf_refusal(std::string_view report, std::string_view error_text) {
    xml::Doc doc = xml::parse_report(report, "veraPDF.xml", "veraPDF: nieczytelny raport");
    xml::XPathContextPtr xpath(xmlXPathNewContext(doc.get()));
    if (!xpath) throw Failure("veraPDF: nie można przeszukać raportu");

    // Only the validation report's own attributes count, never text that the report
    // quotes from the file or its name.
    const auto reports = find(xpath.get(), "/report/jobs/job/validationReport");
    if (reports.size() == 1 && attribute(reports[0], "isCompliant") == "true" &&
        attribute(reports[0], "profileName") == kVeraPdfProfile)
        return std::nullopt;

    std::string tail = encode_utf8(decode_utf8(std::string(error_text)));
    if (strip(tail).empty()) tail = first_reason(xpath.get());
    return std::string(kNotPdfA) + first_chars(tail, kVeraPdfErrorCut);
}

void check_pdfa(const std::filesystem::path& work, VeraPdfValidator& validator, std::chrono::milliseconds limit) {
    VeraPdfValidator::Run run = validator.validate(work, limit);
    if (auto refusal = verapdf_refusal(run.report, run.errors)) throw RequirementFailure(*refusal);
    write_bytes(work / "veraPDF.xml", run.report);
}

}  // namespace conformance

VeraPdfValidator::VeraPdfValidator(const JavaSetup& setup, Mode mode) : setup_(setup), mode_(mode) {
    // What keeps veraPDF from starting fails each invoice, not the batch.
    try {
        start();
    } catch (...) {
        failed_ = std::current_exception();
    }
}

void VeraPdfValidator::start() {
    setup_.home = platform::full_path(setup_.home);
    const auto java = conformance::find_java(setup_.home);
    require(java.has_value(), conformance::kNoJavaVeraPdf);
    const conformance::JavaStart launch = conformance::java_start(*java, setup_.home);
    java_ = launch.java;
    if (mode_ == Mode::command_line) return;

    const auto jar = setup_.home / conformance::kVeraPdfWorkerJar;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(jar, ec)) throw Failure("Brak walidatora veraPDF " + utf8(jar));
    // Run from the application directory, so that the command line holds no name
    // outside it; the files travel over the pipe.
    JavaServiceCommand command;
    command.name = "veraPDF";
    command.argv = {utf8(java_)};
    for (const auto& option : conformance::lean_java_options()) command.argv.push_back(option);
    command.argv.insert(command.argv.end(),
                     {"-cp",
                      std::string(conformance::kVeraPdfJar) + kClassPathSeparator +
                          std::string(conformance::kVeraPdfWorkerJar),
                      "VeraPdfWorker", std::to_string(std::max(1, setup_.threads))});
    worker_argv_ = command.argv;
    command.options.working_dir = launch.folder;
    command.options.environment = platform::utf8_file_names_environment();
    if (!setup_.temp.empty()) {
        command.temp = platform::full_path(setup_.temp) / "verapdf";
        std::filesystem::create_directories(command.temp);
    }
    command.start_limit = kWorkerStartLimit;
    worker_ = std::make_unique<JavaService>(std::move(command));
}

VeraPdfValidator::~VeraPdfValidator() = default;

int VeraPdfValidator::worker_starts() const { return worker_ ? worker_->starts() : 0; }

VeraPdfValidator::Run VeraPdfValidator::validate(const std::filesystem::path& work, std::chrono::milliseconds limit) {
    if (failed_) std::rethrow_exception(failed_);
    if (mode_ == Mode::command_line) return command_line(work, limit);
    const std::string pdf = utf8(platform::ordinary_path(platform::full_path(work / "result.pdf")));
    std::vector<std::string> command = worker_argv_;
    command.push_back(pdf);
    try {
        return {worker_->call(pdf, limit, command), ""};
    } catch (const JavaServiceError& e) {
        throw Failure(std::string("veraPDF: ") + e.what());
    } catch (const Failure&) {
        throw;
    } catch (const std::exception& e) {
        throw Failure(e.what());
    }
}

VeraPdfValidator::Run VeraPdfValidator::command_line(const std::filesystem::path& work,
                                                     std::chrono::milliseconds limit) {
    // The work folder is the working folder: the file goes by its bare name and
    // veraPDF's temporary files stay inside it, whatever the locale; no
    // performance-data file is left in the system's temporary folder.
    const std::vector<std::string> argv = {
        utf8(java_), "-XX:-UsePerfData", "-Dfile.encoding=UTF-8", "-Djava.io.tmpdir=.", "-jar",
        utf8(conformance::java_start(java_, setup_.home).folder / conformance::kVeraPdfJar), "--flavour", "3b", "--format", "xml", "result.pdf"};
    platform::ChildOptions options;
    options.working_dir = platform::ordinary_path(platform::full_path(work));
    options.environment = platform::utf8_file_names_environment();
    try {
        platform::ProcessResult result = platform::run_process(argv, limit, options);
        return {std::move(result.out), std::move(result.err)};
    } catch (const std::exception& e) {
        throw Failure(e.what());
    }
}

}  // namespace ridara
