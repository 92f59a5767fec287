// Time of each stage of the per-invoice pipeline over a batch of 20 invoices
// (the bundled example invoices in turn): the work we own against veraPDF.
// usage: bench_stages [APP_DIR]   (default: the folder of this program's build, ../app)
#include "batch/workfolder.h"
#include "invoice/cii.h"
#include "invoice/epp.h"
#include "invoice/index.h"
#include "invoice/reconcile.h"
#include "pdf/conformance.h"
#include "pdf/facturx.h"
#include "pdf/prepare.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kInvoices = 20;

// Adds the time from its creation to the end of the enclosing block to the total of its stage.
// Repeated stages accumulate, since a missing map entry starts at 0. The braces around each stage
// in main therefore set what is measured.
struct Timer {
    std::map<std::string, double>& totals;
    std::string stage;
    Clock::time_point start = Clock::now();
    ~Timer() { totals[stage] += std::chrono::duration<double>(Clock::now() - start).count(); }
};

}  // namespace

int main(int argc, char** argv) {
    fs::path app = argc > 1 ? fs::path(argv[1]) : fs::path(argv[0]).parent_path().parent_path() / "app";
    fs::path example = EXAMPLE_DIR;
    std::map<std::string, double> totals;
    // Fixes the order of the printed rows, as the map would sort them by name. Each name must
    // match the one given to a Timer; a misspelt one would print as 0.
    const std::vector<std::string> order{"index", "reconcile", "prepare", "write", "package",
                                         "schematron", "pages", "veraPDF"};

    std::vector<fs::path> pdfs;
    for (const auto& e : fs::directory_iterator(example))
        if (e.path().extension() == ".pdf") pdfs.push_back(e.path());
    std::vector<ridara::EppContents> epps{ridara::parse(example / "eksport_zbiorczy_2024-12.epp"),
                                          ridara::parse(example / "faktura_FS_19_2024.epp")};
    // Holds pointers into `epps`, which must not grow or be reassigned from here on.
    std::vector<std::pair<const ridara::EppContents*, const ridara::FsDocument*>> invoices;
    for (const auto& epp : epps)
        for (const auto& doc : epp.documents) invoices.emplace_back(&epp, &doc);

    ridara::PdfIndex index;
    {
        // Runs once for the whole batch, yet the table divides it by kInvoices like the other
        // stages.
        Timer t{totals, "index"};
        index = ridara::index(pdfs);
    }
    // Both validators are built once, outside any Timer, so their construction is not in the
    // totals.
    ridara::SchematronValidator validator(app);
    // veraPDF as the batch runs it: the warm worker (ZELVO_VERAPDF=cli: one command line per file).
    const char* mode = std::getenv("ZELVO_VERAPDF");
    ridara::VeraPdfValidator verapdf(ridara::JavaSetup{app, {}, 1},
                                     mode && std::string(mode) == "cli" ? ridara::VeraPdfValidator::Mode::command_line
                                                                        : ridara::VeraPdfValidator::Mode::worker);
    fs::path dest = fs::temp_directory_path() / "ridara-bench-stages";
    fs::create_directories(dest);

    for (int i = 0; i < kInvoices; ++i) {
        // Starts again at the first invoice when the list runs out: with 8 invoices, i = 8 takes
        // number 0 again, and the first four run three times.
        auto [epp, doc] = invoices[size_t(i) % invoices.size()];
        // Creating and removing the work folder happens outside the timed blocks and is not
        // counted.
        ridara::WorkFolder work(dest);
        // Declared outside the blocks because the later stages read what reconcile fills in.
        ridara::Invoice inv;
        {
            Timer t{totals, "reconcile"};
            inv = ridara::reconcile(epp->info, epp->goods, epp->buyers, *doc, index);
        }
        {
            Timer t{totals, "prepare"};
            ridara::prepare(inv.printout, inv.confirmation, work / "base.pdf");
            // Replaces the printout with an empty document once base.pdf is made; being inside the
            // block, this counts as part of prepare.
            inv.printout = ridara::mupdf::Document();
        }
        {
            Timer t{totals, "write"};
            ridara::write_cii(inv, work.path());
        }
        {
            Timer t{totals, "package"};
            // The stages hand over through files in the work folder, so their order is fixed:
            // base.pdf comes from prepare, and result.xml is used here and again by the Schematron
            // stage.
            ridara::generate_from_file(work / "base.pdf", work / "result.xml", work / "result.pdf", "pl-PL",
                                       "alternative", app / "facturx");
        }
        {
            Timer t{totals, "schematron"};
            auto failures = ridara::conformance::schematron_failures(validator.transform(work / "result.xml"));
            // A failed rule is only reported; the invoice goes on and its times still count.
            if (failures) std::fprintf(stderr, "%s: %s\n", inv.number.c_str(), failures->c_str());
        }
        {
            Timer t{totals, "pages"};
            ridara::conformance::check_pdf(work.path(), inv.pdf, inv.confirmation);
        }
        {
            Timer t{totals, "veraPDF"};
            ridara::conformance::check_pdfa(work.path(), verapdf);
        }
        work.remove();
    }
    fs::remove_all(dest);

    double ours = 0, all = 0;
    std::printf("%-12s %10s %12s\n", "stage", "total s", "per invoice");
    for (const auto& stage : order) {
        double s = totals[stage];
        all += s;
        // Schematron and veraPDF are left out of this sum but stay in `all`.
        if (stage != "veraPDF" && stage != "schematron") ours += s;
        std::printf("%-12s %10.3f %12.4f\n", stage.c_str(), s, s / kInvoices);
    }
    // With 2 s of our own stages against 40 s of veraPDF this prints 5.0%. The Schematron time is
    // on neither side of the ratio.
    std::printf("our own stages (index..package, pages): %.3f s = %.1f%% of veraPDF's %.3f s\n", ours,
                100.0 * ours / totals["veraPDF"], totals["veraPDF"]);
    std::printf("whole pipeline: %.3f s for %d invoices\n", all, kInvoices);
    return 0;
}
