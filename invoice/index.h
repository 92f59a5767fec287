#pragma once
// The PDF index of a batch: invoice number -> printouts that mention it.
#include <filesystem>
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

// Opens each printout once, in order. A printout that cannot be opened or read
// raises a Failure naming the file and the cause.
PdfIndex index(const std::vector<std::filesystem::path>& pdfs);

// The invoice numbers a document text mentions, in order of first mention, each once.
std::vector<std::string> invoice_numbers(const std::string& document_text);

}  // namespace ridara
