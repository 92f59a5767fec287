#include "batch/run.h"

#include "batch/convert.h"
#include "batch/deliver.h"
#include "batch/inputs.h"
#include "batch/pool.h"
#include "batch/workfolder.h"
#include "core/failure.h"
#include "core/home.h"
#include "core/mupdf.h"
#include "core/reason.h"
#include "core/text.h"
#include "core/xmlutil.h"
#include "core/utf8path.h"
#include "invoice/epp.h"
#include "invoice/index.h"
#include "pdf/conformance.h"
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

    void fail(const std::string& line) {
        log(line);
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
        batch.log("BŁĄD FS " + number + "  " + text);
        if (!counted) ++batch.counts.failed;
        counted = true;
    };
    if (!job.work) return failed(job.error);
    try {
        if (!job.out) throw Failure(job.error);
        deliver(batch.dest, job.work->path(), job.out->base_name);
        batch.log("OK   " + job.out->base_name + "   " + job.out->info);
        ++batch.counts.done;
    } catch (const std::exception& e) {
        failed(e.what());
    }
    try {
        job.work->remove();
    } catch (const std::exception& e) {
        // The invoice is done either way; the next batch removes the folder.
        batch.log(kWorkFolderStays + number + "  " + work_folder_text(job.work->path(), e));
    }
}

void process_invoice(Batch& batch, const std::shared_ptr<const EppContents>& epp, const FsDocument& document) {
    const std::string& number = field(document.header, header_field::kNumber);
    try {
        InvoiceKey key{field(epp->info, info_field::kSellerNip), number};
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
                job->out = convert(*epp, document, batch.index, job->work->path(), batch.validators, batch.home);
            } catch (const std::exception& e) {
                job->error = e.what();
            }
        },
        [&batch, job, number] {
            if (!job->started) return;
            finish_invoice(batch, *job, number);
            batch.advance();
        });
}

void process_epp(Batch& batch, const fs::path& path) {
    auto epp = std::make_shared<EppContents>();
    try {
        *epp = parse(path);
    } catch (const std::exception& e) {
        std::string line = "BŁĄD " + path.filename().string() + " " + e.what();
        batch.pool->add({}, [&batch, line] { batch.fail(line); });
        return;
    }
    for (const auto& document : epp->documents) {
        if (platform::stop_requested()) return;
        process_invoice(batch, epp, document);
    }
}

// The invoices that the EPP files hold; a file that cannot be read holds none.
int count_invoices(const std::vector<fs::path>& epps) {
    int total = 0;
    for (const auto& path : epps) {
        try {
            total += int(parse(path).documents.size());
        } catch (const std::exception&) {
        }
    }
    return total;
}

bool verapdf_command_line(const RunOptions& options) {
    if (options.verapdf_command_line) return true;
    const char* env = std::getenv("ZELVO_VERAPDF");
    return env && std::string_view(env) == "cli";
}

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
    create_destination(destination);
    remove_abandoned_work_folders(destination);
    Inputs inputs = split_inputs(list);
    require(!inputs.epp.empty(), kNoEpp);
    xml::init();
    const int workers = pool_size(options.workers);

    // The Java helpers start while the printouts are indexed; a failure to start
    // them still comes after the index's own.
    // Their temporary files stay on a local disk: Java under Wine cannot use a network
    // share for them (veraPDF then finds no font programs), and a share is slow anyway.
    WorkFolder java_temp(platform::is_network_path(destination) ? fs::temp_directory_path() : destination);
    const JavaSetup java{home, java_temp.path(), workers};
    std::unique_ptr<SchematronValidator> schematron;
    std::exception_ptr schematron_failed;
    try {
        schematron = std::make_unique<SchematronValidator>(java);
    } catch (...) {
        schematron_failed = std::current_exception();
    }
    VeraPdfValidator verapdf(java, verapdf_command_line(options) ? VeraPdfValidator::Mode::command_line
                                                                 : VeraPdfValidator::Mode::worker);
    PdfIndex pdf_index = index(inputs.pdf, one_line_log);
    if (schematron_failed) std::rethrow_exception(schematron_failed);
    schematron->wait_ready();

    Counts counts;
    {
        Batch batch{destination, std::move(pdf_index), Validators{*schematron, verapdf}, home, one_line_log, nullptr, {}, {}};
        if (options.progress) {
            batch.progress = &options.progress;
            batch.total = count_invoices(inputs.epp);
        }
        // Declared after the batch, so that its workers end before what they read goes.
        OrderedPool pool(workers);
        batch.pool = &pool;
        for (const auto& epp : inputs.epp) {
            if (platform::stop_requested()) break;
            process_epp(batch, epp);
        }
        pool.finish_all();
        counts = batch.counts;
    }
    schematron.reset();
    one_line_log("Zapisano " + std::to_string(counts.done) + "   \u2022   Pominięto " + std::to_string(counts.failed));
    return counts;
}

}  // namespace ridara
