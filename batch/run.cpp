#include "batch/run.h"

#include "batch/convert.h"
#include "batch/inputs.h"
#include "batch/workfolder.h"
#include "core/failure.h"
#include "core/home.h"
#include "core/utf8path.h"
#include "invoice/epp.h"
#include "invoice/index.h"
#include "pdf/conformance.h"
#include "platform/files.h"

#include <memory>
#include <set>
#include <system_error>
#include <utility>

namespace ridara {
namespace fs = std::filesystem;
namespace {

constexpr const char* kNoEpp = "Dodaj EPP";
constexpr const char* kRepeated = "Powtórzony numer w partii";
constexpr const char* kExists = "Plik już istnieje. Zmień katalog wyniku.";

using InvoiceKey = std::pair<std::string, std::string>;  // seller NIP, document number

// Everything one batch shares between its invoices.
struct Batch {
    fs::path dest;
    PdfIndex index;
    SchematronValidator& validator;
    fs::path home;
    const LogCallback& log;
    std::set<InvoiceKey> keys;
    Counts counts;

    void fail(const std::string& line) {
        log(line);
        ++counts.failed;
    }
};

void create_destination(const fs::path& dest) {
    std::error_code ec;
    fs::create_directories(dest, ec);
    if (ec || !fs::is_directory(dest))
        throw Failure("cannot create the destination folder " + dest.string() + ": " +
                      (ec ? ec.message() : std::string("not a folder")));
}

bool name_taken(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// Steps after a successful conversion: the name check, the LOG copies, the move.
void deliver(Batch& batch, const WorkFolder& work, const Converted& out) {
    fs::path target = batch.dest / utf8_path(out.base_name + ".pdf");
    require(!name_taken(target), kExists);
    fs::path log_dir = batch.dest / "LOG";
    fs::create_directories(log_dir);
    fs::copy_file(work / "result.xml", log_dir / utf8_path(out.base_name + ".xml"), fs::copy_options::overwrite_existing);
    fs::copy_file(work / "veraPDF.xml", log_dir / utf8_path(out.base_name + "_veraPDF.xml"),
                  fs::copy_options::overwrite_existing);
    platform::publish_file(work / "result.pdf", target);
}

void process_invoice(Batch& batch, const EppContents& epp, const FsDocument& document) {
    const std::string& number = field(document.header, header_field::kNumber);
    bool counted = false;  // a failed invoice counts once, whatever else fails after it
    auto failed = [&](const std::string& text) {
        batch.log("BŁĄD FS " + number + "  " + text);
        if (!counted) ++batch.counts.failed;
        counted = true;
    };
    try {
        InvoiceKey key{field(epp.info, info_field::kSellerNip), number};
        require(batch.keys.insert(key).second, kRepeated);
        WorkFolder work(batch.dest);
        try {
            Converted out = convert(epp, document, batch.index, work.path(), batch.validator, batch.home);
            deliver(batch, work, out);
            batch.log("OK   " + out.base_name + "   " + out.info);
            ++batch.counts.done;
        } catch (const std::exception& e) {
            failed(e.what());
        }
        work.remove();
    } catch (const std::exception& e) {
        failed(e.what());
    }
}

void process_epp(Batch& batch, const fs::path& path) {
    EppContents epp;
    try {
        epp = parse(path);
    } catch (const std::exception& e) {
        batch.fail("BŁĄD " + path.filename().string() + " " + e.what());
        return;
    }
    for (const auto& document : epp.documents) process_invoice(batch, epp, document);
}

}  // namespace

Counts run(const std::vector<std::string>& files, const std::string& dest, const LogCallback& log) {
    return run(files, dest, log, home());
}

Counts run(const std::vector<std::string>& files, const std::string& dest, const LogCallback& log,
           const fs::path& home) {
    std::vector<fs::path> list = input_list(files);
    fs::path destination = utf8_path(dest);
    create_destination(destination);
    Inputs inputs = split_inputs(list);
    require(!inputs.epp.empty(), kNoEpp);
    PdfIndex pdf_index = index(inputs.pdf);
    auto validator = std::make_unique<SchematronValidator>(home);
    Batch batch{destination, std::move(pdf_index), *validator, home, log, {}, {}};
    for (const auto& epp : inputs.epp) process_epp(batch, epp);
    validator.reset();
    log("Zapisano " + std::to_string(batch.counts.done) + "   \u2022   Pominięto " +
        std::to_string(batch.counts.failed));
    return batch.counts;
}

}  // namespace ridara
