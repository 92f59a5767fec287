#pragma once
// The PDF index of a batch: invoice number -> printouts that mention it.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ridara {

struct IndexEntry {
    std::filesystem::path pdf;                // the PDF input's resolved path
    std::shared_ptr<const std::string> text;  // its document text, shared by all its numbers
};

using PdfIndex = std::map<std::string, std::vector<IndexEntry>>;

// More pages than any invoice printout has: such a PDF is left out of the index.
inline constexpr int kMaxPrintoutPages = 2000;

// Opens each printout once, in order. A printout that cannot be opened or read
// raises a Failure naming the file and the cause. A printout of more than
// kMaxPrintoutPages pages is not read: `log` gets one line about it.
PdfIndex index(const std::vector<std::filesystem::path>& pdfs,
               const std::function<void(const std::string&)>& log = {});

// The log line of a printout left out for its page count.
std::string too_many_pages_line(const std::filesystem::path& pdf, int pages);

// The invoice numbers a document text mentions, in order of first mention, each once.
std::vector<std::string> invoice_numbers(const std::string& document_text);

}  // namespace ridara
