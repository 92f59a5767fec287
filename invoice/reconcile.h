#pragma once
// Layer invoice/, the invoice logic on top of core/: reading (the EPP reader, the
// PDF text layer and index), deciding (reconciliation, IBAN, delivery country)
// and writing the CII XML. It knows nothing of PDF production or the batch.
//
// Invoice reconciliation: proves that one FS document of an export and its
// printout describe the same invoice, and gathers what the later stages need.
#include "core/dates.h"
#include "core/decimal.h"
#include "core/mupdf.h"
#include "invoice/epp.h"
#include "invoice/index.h"

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ridara {

struct VatGroup {
    Decimal net;  // exact sum of line field 16
    Decimal vat;  // exact sum of line field 17
};

struct Invoice {
    // The parsed export's records; they outlive the invoice.
    const Record* info = nullptr;
    const Record* header = nullptr;
    const std::vector<Record>* lines = nullptr;

    std::string num;  // "FS " + header field 6
    Date issue;
    std::filesystem::path pdf;
    std::string text;  // document text of the printout
    bool test = false;
    std::string cat;   // "S", "K" or "AE"
    std::string ship;  // K only
    std::string note;  // K only
    std::string vat, post, net, taxval, total, iban;
    std::map<std::string, std::string> names;                 // line number -> full product name
    std::vector<std::pair<long long, VatGroup>> groups;       // rate -> sums, in order of first occurrence

    // The printout, still open after the line checks, for PDF preparation.
    mupdf::Document printout;
};

Invoice reconcile(const Record& info, const GoodsTable& goods, const BuyerTable& buyers, const FsDocument& document,
                  const PdfIndex& index);

// ISO 13616 IBAN validation (MOD 97-10 and the registry's structure).
bool valid_iban(std::string_view candidate);

}  // namespace ridara
