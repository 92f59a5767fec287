#pragma once
// An invoice as reconciliation hands it over, with the export records it points
// into owned beside it; the writers' tests fill both.
#include "invoice/epp.h"
#include "invoice/reconcile.h"

#include <vector>

namespace ridara::testing {

struct InvoiceRecords {
    Record info = Record(24);
    Record header = Record(62);
    std::vector<Record> lines;
    Invoice invoice;

    InvoiceRecords() {
        invoice.info = &info;
        invoice.header = &header;
        invoice.lines = &lines;
    }
    InvoiceRecords(const InvoiceRecords&) = delete;
    InvoiceRecords& operator=(const InvoiceRecords&) = delete;
};

}  // namespace ridara::testing
