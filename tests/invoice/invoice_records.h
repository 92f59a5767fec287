#pragma once
// An invoice as reconciliation hands it over, and the export records it owns
// copies of, built by field name; the writers' tests fill both.
#include "invoice/epp.h"
#include "invoice/reconcile.h"
#include "support/epp_records.h"

#include <vector>

namespace ridara::testing {

struct InvoiceRecords {
    SellerFields info;
    HeaderFields header;
    std::vector<LineFields> lines;
    Invoice invoice;

    // The invoice with the records as they stand now.
    const Invoice& built() {
        invoice.info_record = info;
        invoice.header_record = header;
        invoice.line_records = records(lines);
        return invoice;
    }

    InvoiceRecords() = default;
    InvoiceRecords(const InvoiceRecords&) = delete;
    InvoiceRecords& operator=(const InvoiceRecords&) = delete;
};

}  // namespace ridara::testing
