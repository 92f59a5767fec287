#include "invoice/index.h"

#include "core/failure.h"
#include "core/mupdf.h"
#include "core/pattern.h"
#include "core/text.h"
#include "core/utf8path.h"
#include "invoice/pdftext.h"

#include <algorithm>
#include <string_view>

namespace ridara {
namespace {

// "FS", whitespace, then the number: everything up to the next whitespace.
// \s would be PCRE2's own set; the class is exactly the whitespace of `norm`.
const Pattern& number_pattern() {
    static const Pattern pattern = [] {
        const std::string space = "[" + std::string(kSpaceClass) + "]";
        const std::string other = "[^" + std::string(kSpaceClass) + "]";
        return Pattern("\\bFS" + space + "+(" + other + "+)");
    }();
    return pattern;
}

constexpr std::string_view kTooManyPages = " stron, to nie wydruk faktury (najwyżej 2000)";

std::string read_text(const mupdf::Document& doc) {
    try {
        mupdf::PageTree pages(doc);
        return document_text(doc);
    } catch (const Failure& f) {
        throw Failure("cannot read PDF " + doc.path().string() + ": " + f.what());
    }
}

}  // namespace

std::vector<std::string> invoice_numbers(const std::string& document_text) {
    std::vector<std::string> numbers;
    for (const auto& m : number_pattern().find_all(document_text)) {
        std::string number = m.group(document_text, 1);
        if (std::find(numbers.begin(), numbers.end(), number) == numbers.end()) numbers.push_back(std::move(number));
    }
    return numbers;
}

std::string too_many_pages_line(const std::filesystem::path& pdf, int pages) {
    return "Pominięto " + path_to_utf8(pdf.filename()) + ": " + std::to_string(pages) + std::string(kTooManyPages);
}

PdfIndex index(const std::vector<std::filesystem::path>& pdfs, const std::function<void(const std::string&)>& log) {
    PdfIndex result;
    for (const auto& path : pdfs) {
        std::shared_ptr<const std::string> text;
        {
            mupdf::Document doc = mupdf::open_pdf(path);
            // The count comes from the page tree's root; no page is loaded for it.
            if (int pages = doc.page_count(); pages > kMaxPrintoutPages) {
                if (log) log(too_many_pages_line(path, pages));
                continue;
            }
            text = std::make_shared<const std::string>(read_text(doc));
        }  // closed before the next one opens
        for (std::string& number : invoice_numbers(*text)) {
            auto& entries = result[std::move(number)];
            bool listed = std::any_of(entries.begin(), entries.end(), [&](const IndexEntry& e) { return e.pdf == path; });
            if (!listed) entries.push_back(IndexEntry{path, text});
        }
    }
    return result;
}

}  // namespace ridara
