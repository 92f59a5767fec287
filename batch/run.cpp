#include "batch/run.h"

#include "batch/convert.h"
#include "batch/deliver.h"
#include "batch/helpers.h"
#include "batch/inputs.h"
#include "batch/pool.h"
#include "batch/workfolder.h"
#include "core/environment.h"
#include "core/failure.h"
#include "core/home.h"
#include "core/mupdf.h"
#include "core/reason.h"
#include "core/text.h"
#include "core/xmlutil.h"
#include "core/utf8path.h"
#include "invoice/epp.h"
#include "invoice/index.h"
#include "invoice/settings.h"
#include "pdf/conformance.h"
#include "pdf/javaservice.h"
#include "platform/files.h"
#include "platform/signals.h"

#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

namespace ridara {
namespace fs = std::filesystem;
namespace {

constexpr const char* kNoEpp = "Dodaj EPP";
constexpr const char* kRepeated = "Powtórzony numer w partii";
constexpr const char* kNoDestination = "Nie można zapisywać w katalogu wyniku ";
constexpr const char* kChooseAnother = ". Wybierz inny katalog wyniku lub popraw jego uprawnienia.";

// A work folder that another program still holds after its invoice ended: a line
// of its own, neither written nor skipped.
constexpr const char* kWorkFolderStays = "UWAGA FS ";

using InvoiceKey = std::pair<std::string, std::string>;  // seller NIP, document number

// Everything one batch shares between its invoices. The workers read dest, index,
// validators and home only; the rest belongs to the thread that runs the batch.
struct Batch {
    fs::path dest;
    PdfIndex index;
    Validators validators;
    fs::path home;
    const LogCallback& log;
    OrderedPool* pool = nullptr;
    std::set<InvoiceKey> keys;
    Counts counts;
    const ProgressCallback* progress = nullptr;
    int total = 0;
    int finished = 0;
    Settings settings = {};
    bool ready = false;

    // Invoices start while the stylesheet compiles, but their lines wait for it:
    // a stylesheet that does not compile ends the batch before any line.
    void line(const std::string& text) {
        if (!ready) validators.schematron.wait_ready();
        ready = true;
        log(text);
    }
    void fail(const std::string& text) {
        line(text);
        ++counts.failed;
    }
    // After each invoice's last log line, in batch order.
    void advance() {
        ++finished;
        if (progress && *progress) (*progress)(finished, total);
    }
};

// The destination must take new folders, as every invoice's work folder is made
// there: checked once, before the first invoice, with one test folder.
void create_destination(const fs::path& dest) {
    auto refuse = [&](const std::string& why) {
        throw Failure(kNoDestination + platform::ordinary_path(dest).string() + ": " + why + kChooseAnother);
    };
    std::error_code ec;
    if (fs::exists(dest, ec) && !fs::is_directory(dest, ec)) refuse("to nie jest folder");
    platform::create_directories(dest, ec);
    if (ec) refuse(reason(ec));
    if (!fs::is_directory(dest, ec)) refuse("to nie jest folder");
    try {
        WorkFolder probe(dest);
        probe.remove();
    } catch (const std::system_error& e) {
        refuse(reason(e.code()));
    }
}

// A failure's text for its log line: the machine's own failures (a full disk, a too
// long path, a vanished file, memory) in Polish, everything else as it is.
std::string failure_text(const std::exception& e, const fs::path& dest) {
    return environment_text(e, dest).value_or(e.what());
}

// What a worker leaves for the batch's own thread: the work folder and the
// conversion's result or failure.
struct Conversion {
    bool started = false;  // false: a stop came before a worker took it
    std::unique_ptr<WorkFolder> work;
    std::optional<Converted> out;
    std::string error;
};

// Why a work folder stays, naming the entry that could not be removed.
std::string work_folder_text(const fs::path& folder, const std::exception& e) {
    std::string why = e.what();
    if (const auto* fe = dynamic_cast<const fs::filesystem_error*>(&e))
        why = platform::ordinary_path(fe->path1()).string() + ": " + reason(fe->code());
    return "Nie usunięto folderu roboczego " + platform::ordinary_path(folder).string() + " (" + why +
           "); usunie go następna partia.";
}

// The steps after the conversion, in batch order: deliver and log, then remove
// the work folder.
void finish_invoice(Batch& batch, Conversion& job, const std::string& number) {
    bool counted = false;  // a failed invoice counts once, whatever else fails after it
    auto failed = [&](const std::string& text) {
        batch.line("BŁĄD FS " + number + "  " + text);
        if (!counted) ++batch.counts.failed;
        counted = true;
    };
    if (!job.work) return failed(job.error);
    try {
        if (job.out) {
            deliver(batch.dest, job.work->path(), job.out->base_name);
            batch.line("OK   " + job.out->base_name + "   " + job.out->info);
            ++batch.counts.done;
        } else {
            failed(job.error);
        }
    } catch (const std::exception& e) {
        failed(failure_text(e, batch.dest));
    }
    try {
        job.work->remove();
    } catch (const std::exception& e) {
        // The invoice is done either way; the next batch removes the folder.
        batch.log(kWorkFolderStays + number + "  " + work_folder_text(job.work->path(), e));
    }
}

void process_invoice(Batch& batch, const std::shared_ptr<const EppContents>& epp, const FsDocument& document) {
    const std::string number(FsHeader(document.header).number());
    try {
        InvoiceKey key{std::string(SellerInfo(epp->info).nip()), number};
        require(batch.keys.insert(key).second, kRepeated);
    } catch (const std::exception& e) {
        std::string line = "BŁĄD FS " + number + "  " + e.what();
        batch.pool->add({}, [&batch, line] {
            batch.fail(line);
            batch.advance();
        });
        return;
    }
    auto job = std::make_shared<Conversion>();
    batch.pool->add(
        [&batch, epp, &document, job] {
            if (platform::stop_requested()) return;  // never attempted, so never logged
            job->started = true;
            try {
                job->work = std::make_unique<WorkFolder>(batch.dest);
                job->out = convert(*epp, document, batch.index, job->work->path(), batch.validators, batch.home,
                                   batch.settings);
            } catch (const std::exception& e) {
                job->error = failure_text(e, batch.dest);
            }
        },
        [&batch, job, number] {
            if (!job->started) return;
            finish_invoice(batch, *job, number);
            batch.advance();
        });
}

// One EPP file read: its contents, or the line that says why it cannot be read.
struct ReadExport {
    std::shared_ptr<const EppContents> contents;
    std::string failure;
};

ReadExport read_export(const fs::path& path) {
    try {
        return {std::make_shared<const EppContents>(parse(path)), {}};
    } catch (const std::exception& e) {
        return {nullptr, "BŁĄD " + path.filename().string() + " " + e.what()};
    }
}

void process_epp(Batch& batch, ReadExport read) {
    if (!read.contents) {
        batch.pool->add({}, [&batch, line = std::move(read.failure)] { batch.fail(line); });
        return;
    }
    for (const auto& document : read.contents->documents) {
        if (platform::stop_requested()) return;
        process_invoice(batch, read.contents, document);
    }
}

// Every EPP file read once, before the first invoice, when the batch's total is
// told: a file that cannot be read holds no invoice.
std::vector<ReadExport> read_all_counted(Batch& batch, const std::vector<fs::path>& epps) {
    std::vector<ReadExport> exports;
    for (const auto& path : epps) {
        exports.push_back(read_export(path));
        if (exports.back().contents) batch.total += int(exports.back().contents->documents.size());
    }
    return exports;
}

Settings read_settings(const RunOptions& options) {
    std::optional<fs::path> path = options.settings ? options.settings : settings_path();
    return path ? load_settings(*path) : Settings{};
}

bool verapdf_command_line(const RunOptions& options) {
    if (options.verapdf_command_line) return true;
    const char* env = std::getenv("ZELVO_VERAPDF");
    return env && std::string_view(env) == "cli";
}

// The Java helpers of one batch: the warm ones it was lent, or its own, started
// now (they get ready while the printouts are indexed and the first invoices are
// converted) and ended with it.
struct BatchHelpers {
    std::unique_ptr<WorkFolder> temp;  // the own helpers' temporary files
    JavaLease lease;
    bool own = false;
};

BatchHelpers start_helpers(const fs::path& home, int workers, const RunOptions& options) {
    BatchHelpers helpers;
    const bool command_line = verapdf_command_line(options);
    if (options.helpers && !command_line) {
        helpers.lease = options.helpers->lease();
        return helpers;
    }
    helpers.own = true;
    helpers.temp = java_work_folder();
    const JavaSetup java{home, helpers.temp->path(), workers};
    try {
        helpers.lease.schematron = std::make_shared<SchematronValidator>(java);
    } catch (...) {
        helpers.lease.schematron_failed = std::current_exception();
    }
    helpers.lease.verapdf = std::make_shared<VeraPdfValidator>(
        java, command_line ? VeraPdfValidator::Mode::command_line : VeraPdfValidator::Mode::worker);
    return helpers;
}

// Invoices in flight: more than the validations the veraPDF worker runs at once, so
// that it has the next file while an invoice is still being made or compared. The
// command line starts a validator per invoice and has no such slots.
int in_flight(int workers, bool command_line) { return command_line ? workers : 2 * workers; }

}  // namespace

Counts run(const std::vector<std::string>& files, const std::string& dest, const LogCallback& log) {
    return run(files, dest, log, home());
}

Counts run(const std::vector<std::string>& files, const std::string& dest, const LogCallback& log,
           const fs::path& home) {
    return run(files, dest, log, home, RunOptions{});
}

Counts run(const std::vector<std::string>& files, const std::string& dest, const LogCallback& log,
           const fs::path& home, const RunOptions& options) {
    // Declared first, so that this thread's MuPDF context goes after everything of
    // the batch that uses it.
    const mupdf::ThreadContext mupdf_context;
    // Every line one line: numbers, names and tool output may hold line breaks.
    LogCallback one_line_log = [&log](const std::string& line) { log(one_line(line)); };
    std::vector<fs::path> list = input_list(files);
    // Full, with a network share kept as one, and in the form that takes long paths.
    fs::path destination = dest.empty() ? fs::path() : platform::long_path(platform::full_path(utf8_path(dest)));
    require_java_can_open(destination);  // before anything is made there
    create_destination(destination);
    remove_abandoned_work_folders(destination);
    Inputs inputs = split_inputs(list);
    require(!inputs.epp.empty(), kNoEpp);
    Settings settings = read_settings(options);
    xml::init();
    const int workers = pool_size(options.workers);

    // A failure to start the helpers still comes after the index's own.
    BatchHelpers helpers = start_helpers(home, workers, options);
    PdfIndex pdf_index = index(inputs.pdf, one_line_log);
    if (helpers.lease.schematron_failed) std::rethrow_exception(helpers.lease.schematron_failed);
    SchematronValidator& schematron = *helpers.lease.schematron;

    Counts counts;
    {
        Batch batch{destination, std::move(pdf_index), Validators{schematron, *helpers.lease.verapdf}, home,
                    one_line_log, nullptr, {}, {}};
        batch.settings = std::move(settings);
        std::vector<ReadExport> counted;
        if (options.progress) {
            batch.progress = &options.progress;
            counted = read_all_counted(batch, inputs.epp);
            options.progress(0, batch.total);  // the printouts are read, the invoices start
        }
        // Declared after the batch, so that its workers end before what they read goes.
        OrderedPool pool(in_flight(workers, helpers.lease.verapdf->mode() == VeraPdfValidator::Mode::command_line));
        batch.pool = &pool;
        for (size_t i = 0; i < inputs.epp.size(); ++i) {
            if (platform::stop_requested()) break;
            process_epp(batch, options.progress ? std::move(counted[i]) : read_export(inputs.epp[i]));
        }
        pool.finish_all();
        counts = batch.counts;
    }
    schematron.wait_ready();  // a batch without a single line still needs the stylesheet
    one_line_log("Zapisano " + std::to_string(counts.done) + "   \u2022   Pominięto " + std::to_string(counts.failed));
    if (helpers.own && options.make_archives && !platform::stop_requested()) {
        // Once per installation: the next batches' helpers start from archives.
        schematron.make_archive();
        helpers.lease.verapdf->make_archive();
    }
    return counts;
}

}  // namespace ridara
