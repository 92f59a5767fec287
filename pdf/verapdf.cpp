// The Java runtime lookup and the PDF/A-3b check by veraPDF: a warm worker process
// for the batch, or the command line in a child process per file.
#include "pdf/conformance.h"

#include "core/environment.h"
#include "core/failure.h"
#include "core/tempfolder.h"
#include "core/text.h"
#include "core/utf8path.h"
#include "core/wholefile.h"
#include "core/workfiles.h"
#include "core/xmlutil.h"
#include "pdf/classdata.h"
#include "pdf/javaservice.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/platform.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

namespace ridara {
namespace {

using namespace std::chrono_literals;

// Loading veraPDF and its profiles takes seconds on a cold machine and minutes on a
// busy one; the limit is for a worker that hangs.
constexpr std::chrono::milliseconds kWorkerStartLimit = 300s;

// veraPDF's own configuration, always the same: the defaults of veraPDF 1.30.4,
// written into a folder of ours for each process, so that nothing the user keeps
// in ~/.verapdf or %APPDATA% can change what is called PDF/A-3b.
struct ConfigFile {
    const char* name;
    const char* text;
};
constexpr ConfigFile kFixedConfig[] = {
    {"app.xml",
     "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
     "<appConfig type=\"VALIDATE\" format=\"XML\" isVerbose=\"false\">\n"
     "    <fixerFolder></fixerFolder>\n"
     "    <wikiPath>https://github.com/veraPDF/veraPDF-validation-profiles/wiki/</wikiPath>\n"
     "    <policyFile></policyFile>\n"
     "</appConfig>\n"},
    {"features.xml",
     "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
     "<featuresConfig>\n    <enabledFeatures>\n        <feature>INFORMATION_DICTIONARY</feature>\n"
     "    </enabledFeatures>\n</featuresConfig>\n"},
    {"fixer.xml",
     "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<fixerConfig fixesPrefix=\"veraFixMd_\"/>\n"},
    {"plugins.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<pluginsConfig/>\n"},
    {"validator.xml",
     "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
     "<validatorConfig recordPasses=\"false\" maxFails=\"-1\" debug=\"false\" showErrorMessages=\"true\" "
     "isLogsEnabled=\"false\" loggingLevel=\"WARNING\" maxNumberOfDisplayedFailedChecks=\"100\" "
     "showProgress=\"false\" defaultFlavour=\"PDFA_1_B\" flavour=\"NO_FLAVOUR\"/>\n"},
};

// Writes the configuration where veraPDF looks first, %APPDATA%/verapdf/config (it
// reads the variable on every system), and gives the variable for the child.
std::pair<std::string, std::string> fixed_config(const std::filesystem::path& appdata) {
    const auto folder = appdata / "verapdf" / "config";
    std::filesystem::create_directories(folder);
    for (const auto& file : kFixedConfig) write_whole_file(folder / file.name, file.text);
    return {"APPDATA", path_to_utf8(appdata)};
}

// Room that veraPDF's temporary files (the fonts it takes out of the file) may take
// at most, with a wide margin: without it veraPDF reports fonts as not embedded.
std::uintmax_t room_for(const std::filesystem::path& pdf) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(pdf, ec);
    return (16u << 20) + (ec ? 0 : 8 * size);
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
        java = home / "java" / "java-runtime" / "bin" / platform::program_file_name("java");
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
    const std::string name = path_to_utf8(home.filename()) + "-" + path_to_utf8(runtime.filename());
    if (auto copy = platform::ansi_copy(runtime, name)) {
        start.java = *copy / java.parent_path().filename() / java.filename();
        return start;
    }
    if (auto shorter = platform::ansi_short_path(java)) {
        start.java = *shorter;
        return start;
    }
    const std::string message = std::string(kJavaPathNotAnsi) + path_to_utf8(java);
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

namespace {

std::filesystem::path shown_name(const std::filesystem::path& work, const std::filesystem::path& shown) {
    return shown.empty() ? WorkFiles(work).result_pdf() : shown;
}

}  // namespace

VeraPdfValidator::Run run_verapdf(const std::filesystem::path& work, VeraPdfValidator& validator,
                                  std::chrono::milliseconds limit, const std::filesystem::path& shown) {
    const auto named = shown_name(work, shown);
    // A full disk where veraPDF keeps its files would come back as a verdict on fonts.
    if (!validator.temp_folder().empty()) require_room(validator.temp_folder(), room_for(WorkFiles(work).result_pdf()));
    try {
        return validator.validate(work, limit);
    } catch (const platform::ProcessTimeout&) {
        throw Failure(time_out_text("veraPDF", named, limit));
    } catch (const JavaServiceError& e) {
        const std::string text = e.what();
        if (says_out_of_memory(text)) throw Failure(out_of_memory_text("veraPDF", named));
        if (says_no_space(text)) throw Failure(no_space_text(path_to_utf8(validator.temp_folder())));
        if (text.ends_with(" doesn't exist")) throw Failure(std::string(kVanishedLead) + path_to_utf8(named));
        throw Failure("veraPDF: " + text);
    }
}

void accept_pdfa(const std::filesystem::path& work, const VeraPdfValidator& validator,
                 const VeraPdfValidator::Run& run, const std::filesystem::path& shown) {
    const auto named = shown_name(work, shown);
    if (says_out_of_memory(run.errors)) throw Failure(out_of_memory_text("veraPDF", named));
    if (says_no_space(run.errors)) throw Failure(no_space_text(path_to_utf8(validator.temp_folder())));
    if (auto refusal = verapdf_refusal(run.report, run.errors)) {
        // veraPDF reports its own lack of heap as the job's exception.
        if (says_out_of_memory(*refusal)) throw Failure(out_of_memory_text("veraPDF", named));
        if (!validator.temp_folder().empty())
            require_room(validator.temp_folder(), room_for(WorkFiles(work).result_pdf()));
        throw RequirementFailure(*refusal);
    }
    write_whole_file(WorkFiles(work).verapdf_xml(), run.report);
}

void check_pdfa(const std::filesystem::path& work, VeraPdfValidator& validator, std::chrono::milliseconds limit,
                const std::filesystem::path& shown) {
    accept_pdfa(work, validator, run_verapdf(work, validator, limit, shown), shown);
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
    launch_folder_ = launch.folder;
    // Everything veraPDF writes goes to a folder of ours, never beside the file.
    if (setup_.temp.empty()) {
        own_temp_ = std::make_unique<TempFolder>(std::filesystem::temp_directory_path(), "ridara-verapdf-");
        temp_ = own_temp_->path();
    } else {
        temp_ = platform::full_path(setup_.temp) / "verapdf";
        std::filesystem::create_directories(temp_);
    }
    if (mode_ == Mode::command_line) return;

    const auto jar = setup_.home / conformance::kVeraPdfWorkerJar;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(jar, ec)) throw Failure("Brak walidatora veraPDF " + path_to_utf8(jar));
    // Run from the application directory, so that the command line holds no name
    // outside it; the files travel over the pipe.
    const std::string class_path = std::string(conformance::kVeraPdfJar) + platform::kPathListSeparator +
                                   std::string(conformance::kVeraPdfWorkerJar);
    std::vector<std::string> jvm = {path_to_utf8(java_)};
    for (const auto& option : conformance::lean_java_options()) jvm.push_back(option);
    jvm.push_back(std::string(conformance::kVeraPdfHeap));
    archive_ = classdata::archive_for("verapdf", java_, setup_.home,
                                      {std::string(conformance::kVeraPdfJar), std::string(conformance::kVeraPdfWorkerJar)});
    warm_up_ = jvm;
    warm_up_.insert(warm_up_.end(), {"-cp", class_path, "VeraPdfWorker", "--warm-up", "warm-up/result.pdf"});
    JavaServiceCommand command;
    command.name = "veraPDF";
    const std::vector<std::string> main = {"-cp", class_path, "VeraPdfWorker", std::to_string(std::max(1, setup_.threads))};
    // Time-out messages name the command as it would be typed, without the archive.
    worker_argv_ = jvm;
    worker_argv_.insert(worker_argv_.end(), main.begin(), main.end());
    command.argv = jvm;
    for (const auto& option : classdata::use(archive_)) command.argv.push_back(option);
    command.argv.insert(command.argv.end(), main.begin(), main.end());
    command.options.working_dir = launch_folder_;
    command.options.environment = platform::utf8_file_names_environment();
    command.options.environment.push_back(fixed_config(temp_ / "config"));
    command.temp = temp_ / "files";
    std::filesystem::create_directories(command.temp);
    command.start_limit = kWorkerStartLimit;
    worker_ = std::make_unique<JavaService>(std::move(command));
}

VeraPdfValidator::~VeraPdfValidator() = default;

void VeraPdfValidator::close() {
    if (worker_) worker_->close();
}

void VeraPdfValidator::make_archive() {
    // The warm-up is veraPDF too: never with the user's own configuration.
    std::vector<std::pair<std::string, std::string>> environment;
    try {
        environment.push_back(fixed_config(temp_ / "warm-up-config"));
    } catch (const std::exception&) {
        return;
    }
    classdata::make(archive_, warm_up_, setup_.home, environment);
}

int VeraPdfValidator::worker_starts() const { return worker_ ? worker_->starts() : 0; }

bool VeraPdfValidator::usable() const { return mode_ == Mode::command_line || (worker_ && worker_->running()); }

VeraPdfValidator::Run VeraPdfValidator::validate(const std::filesystem::path& work, std::chrono::milliseconds limit) {
    if (failed_) std::rethrow_exception(failed_);
    if (mode_ == Mode::command_line) return command_line(work, limit);
    const std::string pdf = path_to_utf8(platform::ordinary_path(platform::full_path(WorkFiles(work).result_pdf())));
    std::vector<std::string> command = worker_argv_;
    command.push_back(pdf);
    try {
        return {worker_->call({pdf}, limit, command), ""};
    } catch (const JavaServiceError&) {
        throw;
    } catch (const platform::ProcessTimeout&) {
        throw;
    } catch (const platform::SystemFailure& e) {
        throw Failure(e.what());
    } catch (const Failure&) {
        throw;
    } catch (const std::exception& e) {
        throw Failure(e.what());
    }
}

VeraPdfValidator::Run VeraPdfValidator::command_line(const std::filesystem::path& work,
                                                     std::chrono::milliseconds limit) {
    // A folder of this run's own is the working folder, with a copy of the file, the
    // fixed configuration and veraPDF's temporary files: the file goes by its bare
    // name whatever the locale, and nothing is written beside the work folder or in
    // the system's temporary folder.
    const TempFolder folder(temp_, "cli");
    const auto copy = WorkFiles(folder.path()).result_pdf();
    std::filesystem::copy_file(WorkFiles(work).result_pdf(), copy);
    const std::vector<std::string> argv = {path_to_utf8(java_), "-XX:-UsePerfData", "-Dfile.encoding=UTF-8",
                                           std::string(conformance::kVeraPdfHeap), "-Djava.io.tmpdir=.", "-jar",
                                           path_to_utf8(launch_folder_ / conformance::kVeraPdfJar), "--flavour", "3b",
                                           "--format", "xml", path_to_utf8(copy.filename())};
    platform::ChildOptions options;
    options.working_dir = folder.path();
    options.environment = platform::utf8_file_names_environment();
    options.environment.push_back(fixed_config(folder.path()));
    try {
        platform::ProcessResult result = platform::run_process(argv, limit, options);
        return {std::move(result.out), std::move(result.err)};
    } catch (const platform::ProcessTimeout&) {
        throw;
    } catch (const std::exception& e) {
        throw Failure(e.what());
    }
}

}  // namespace ridara
