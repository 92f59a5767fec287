// Index time per page for printouts of 1,000, 10,000 and 100,000 pages, each in
// one flat page tree (all pages kids of one node, as a printer driver writes them),
// with a page object per page and with one page object listed as every kid.
// Reading all pages is what the index does for a printout it takes; a printout of
// more pages than an invoice has is left out after its count alone.
//
//   bench_index_pages [PAGES...]
#include "core/mupdf.h"
#include "invoice/index.h"
#include "invoice/pdftext.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A PDF of `pages` pages written by hand: one shared content stream and font.
void write_pdf(const fs::path& path, int pages, bool shared) {
    std::string out = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    auto object = [&](const std::string& body) {
        offsets.push_back(out.size());
        out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    const std::string content = "BT /F1 12 Tf 72 720 Td (Faktura VAT FS 1/2024 strona) Tj ET";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(shared ? 5 : 5 + i) + " 0 R ";
    object("<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids + "] >>");
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    for (int i = 0; i < (shared ? 1 : pages); ++i)
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
               "/Resources << /Font << /F1 3 0 R >> >> >>");
    size_t xref = out.size();
    out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    char line[32];
    for (size_t o : offsets) {
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    std::ofstream(path, std::ios::binary).write(out.data(), std::streamsize(out.size()));
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) try {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {1000, 10000, 100000};
    std::random_device rd;
    fs::path dir = fs::temp_directory_path() / ("ridara-bench-pages-" + std::to_string(rd()));
    fs::create_directories(dir);
    std::printf("%8s %12s %14s %16s %14s\n", "pages", "text (s)", "per page (us)", "walked (us/page)", "index (ms)");
    for (bool shared : {false, true}) {
    std::printf(shared ? "one page object listed as every kid (6 bytes a page):\n" : "a page object per page:\n");
    for (int pages : sizes) {
        fs::path pdf = dir / ("p" + std::to_string(pages) + ".pdf");
        write_pdf(pdf, pages, shared);

        // All pages, as the index reads a printout it takes (the page tree as a map).
        auto start = std::chrono::steady_clock::now();
        size_t length = 0;
        {
            ridara::mupdf::Document doc = ridara::mupdf::open_pdf(pdf);
            ridara::mupdf::PageTree tree(doc);
            length = ridara::document_text(doc).size();
        }
        double text = seconds_since(start);

        // The same without the map, as before: each page found by a walk of the tree.
        // Only up to 10,000 pages; beyond, the walk takes many minutes.
        double walked = -1;
        if (pages <= 10000) {
            start = std::chrono::steady_clock::now();
            ridara::mupdf::Document doc = ridara::mupdf::open_pdf(pdf);
            ridara::document_text(doc);
            walked = seconds_since(start);
        }

        // The index itself: a printout of this many pages is counted and left out.
        start = std::chrono::steady_clock::now();
        std::string logged;
        ridara::PdfIndex index = ridara::index({pdf}, [&](const std::string& line) { logged = line; });
        double indexed = seconds_since(start);

        std::printf("%8d %12.3f %14.1f %16s %14.1f   %s\n", pages, text, text / pages * 1e6,
                    walked < 0 ? "-" : std::to_string(int(walked / pages * 1e6)).c_str(), indexed * 1e3,
                    logged.empty() ? (index.empty() ? "(no number)" : "(indexed)") : logged.c_str());
        if (length == 0) std::printf("  (no text read)\n");
    }
    }
    fs::remove_all(dir);
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_index_pages: %s\n", e.what());
    return 1;
}
