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
    Decimal net;  // exact sum of the lines' net values
    Decimal vat;  // exact sum of the lines' VAT amounts
};

// One invoice as reconciliation proved it. It owns copies of its export records
// (read through `seller()`, `header()` and FsLine), so that a field the checks
// never needed is still read, and fails, only where a writer first needs it.
struct Invoice {
    Record info_record;
    Record header_record;
    std::vector<Record> line_records;
    SellerInfo seller() const { return SellerInfo(info_record); }
    FsHeader header() const { return FsHeader(header_record); }

    std::string number;  // "FS " and the document number
    Date issue_date;
    Date due_date;
    std::filesystem::path pdf;
    std::string printout_text;  // document text of the printout
    bool confirmation = false;  // a sales confirmation ("Potwierdzenie sprzedaży"), written as a test invoice
    VatCategory category = VatCategory::S;
    std::string currency;       // "EUR" or "PLN"
    std::string ship_to;        // K only: the delivery country
    std::string ship_to_note;   // K only: where that country was found, for the log line
    std::string buyer_vat_id;   // from the buyer table
    std::string buyer_postcode; // from the header, else from the printout
    Decimal net_total, vat_total, gross_total;  // as the header states them, to the cent
    std::string iban;
    std::map<std::string, std::string> names;            // line number -> full product name
    std::vector<std::pair<long long, VatGroup>> groups;  // whole rate -> sums, in order of first occurrence

    // The printout, still open after the line checks, for PDF preparation.
    mupdf::Document printout;
};

Invoice reconcile(const Record& info, const GoodsTable& goods, const BuyerTable& buyers, const FsDocument& document,
                  const PdfIndex& index);

// ISO 13616 IBAN validation (MOD 97-10 and the registry's structure).
bool valid_iban(std::string_view candidate);

}  // namespace ridara
