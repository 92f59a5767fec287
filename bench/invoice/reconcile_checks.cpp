// Times reconciliation of the bundled example batch, and the share of it that the
// printout's proof of each line's figures and of the labelled due date takes.
//
//   bench_reconcile_checks [-n RUNS]
//
// Prints the median wall time per batch of RUNS runs (default 50) after one
// warm-up run: whole reconciliation (every invoice of both exports), and the
// added checks alone on the same invoices (their place index of the document
// text included, the page layouts that reconciliation reads anyway excluded).
#include "timing.h"
#include "core/text.h"
#include "invoice/epp.h"
#include "invoice/figures.h"
#include "invoice/index.h"
#include "invoice/pdftext.h"
#include "invoice/printout.h"
#include "invoice/reconcile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using bench::Clock;
using bench::median;
using bench::ms_since;

namespace {

struct Case {
    const ridara::EppContents* epp;
    const ridara::FsDocument* document;
    fs::path pdf;
    std::string search;  // document text and sorted first page, as the due-date check gets them
    std::vector<std::string> full_names;
    ridara::Date due;
};

}  // namespace

int main(int argc, char** argv) try {
    int runs = 50;
    if (argc == 3 && std::string(argv[1]) == "-n") runs = std::max(1, std::atoi(argv[2]));

    const fs::path dir = EXAMPLE_DIR;
    std::vector<fs::path> pdfs;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".pdf") pdfs.push_back(e.path());
    std::sort(pdfs.begin(), pdfs.end());
    const ridara::PdfIndex index = ridara::index(pdfs);
    const std::vector<ridara::EppContents> exports = {ridara::parse(dir / "eksport_zbiorczy_2024-12.epp"),
                                                      ridara::parse(dir / "faktura_FS_19_2024.epp")};

    std::vector<Case> cases;
    for (const auto& epp : exports)
        for (const auto& doc : epp.documents) {
            ridara::Invoice inv = ridara::reconcile(epp.info, epp.goods, epp.buyers, doc, index);
            std::string first = ridara::norm(ridara::sorted_page_text(inv.printout, 0));
            std::vector<std::string> full_names;
            for (const auto& line : doc.lines) full_names.push_back(inv.names.at(std::string(ridara::FsLine(line).number())));
            cases.push_back(Case{&epp, &doc, inv.pdf, inv.printout_text + " " + first, full_names, inv.due_date});
        }

    auto reconcile_all = [&] {
        for (const auto& c : cases) ridara::reconcile(c.epp->info, c.epp->goods, c.epp->buyers, *c.document, index);
    };
    // The added checks, on open printouts whose page layouts are read already.
    std::vector<ridara::mupdf::Document> docs;
    std::vector<std::vector<ridara::PageLayout>> layouts;
    for (const auto& c : cases) {
        docs.push_back(ridara::mupdf::open_pdf(c.pdf));
        auto& pages = layouts.emplace_back();
        for (int p = 0; p < docs.back().page_count(); ++p) pages.push_back(ridara::page_layout(docs.back(), p));
    }
    double checks_ms = 0;
    auto checks_all = [&] {
        checks_ms = 0;
        for (size_t i = 0; i < cases.size(); ++i) {
            ridara::PageLayout first = layouts[i].front();  // copied outside the clock
            auto start = Clock::now();
            ridara::Printout printout(docs[i], std::move(first));
            ridara::check_figures(cases[i].epp->goods, cases[i].document->lines, cases[i].full_names, printout);
            ridara::check_due_label(cases[i].search, cases[i].due, printout);
            checks_ms += ms_since(start);
        }
    };

    reconcile_all();
    checks_all();
    std::vector<double> whole, added;
    for (int r = 0; r < runs; ++r) {
        auto start = Clock::now();
        reconcile_all();
        whole.push_back(ms_since(start));
        checks_all();
        added.push_back(checks_ms);
    }
    const double w = median(whole), a = median(added);
    std::printf("invoices: %zu, runs: %d\n", cases.size(), runs);
    std::printf("reconciliation of the batch: %.3f ms (median)\n", w);
    std::printf("added checks (line figures, labelled due date): %.3f ms (median), %.1f %% of reconciliation\n", a,
                100.0 * a / w);
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_reconcile_checks: %s\n", e.what());
    return 1;
}
