/*
 * Assembles the records of one invoice in memory and reconciles them with a PDF. The constructor
 * sets the seller and the header defaults, and buyer() and line() add the rest. total() sums the
 * lines collected so far into the header, so call it after the last line(). run() indexes the one
 * PDF, wraps header and lines in a document and passes everything to reconcile().
 */
#pragma once
// An export of one invoice, reconciled against a real printout through the index.
#include "core/decimal.h"
#include "invoice/epp.h"
#include "invoice/index.h"
#include "invoice/reconcile.h"
#include "support/epp_records.h"

#include <filesystem>
#include <string>
#include <vector>

namespace ridara::testing {

struct Export {
    SellerFields info;
    HeaderFields header;
    std::vector<LineFields> lines;
    GoodsTable goods;
    BuyerTable buyers;
    // Mutable because run() is const yet rebuilds it. As a member it outlives the call, until the
    // next run() replaces it.
    mutable FsDocument document;

    Export(std::string number, std::string issue, std::string due) {
        info.format_version("1.12");
        info.name("Zorza Technika Sp. z o.o.");
        info.nip("6772013454");
        header.block_kind("FS");
        header.number(number);
        header.buyer_id("BUYER");
        header.issue_date(issue);
        header.payment_form("Odroczony");
        header.due_date(due);
        header.currency("PLN");
        header.transaction_kind("0");
        header.buyer_country("PL");
    }
    void buyer(std::string name, std::string city, std::string postcode, std::string nip) {
        header.buyer_name(name);
        header.buyer_city(city);
        header.buyer_postcode(postcode);
        header.buyer_nip(nip);
    }
    void line(std::string code, std::string name, std::string qty, std::string price, std::string rate,
              std::string net, std::string vat, std::string gross) {
        // A code used twice keeps one entry, with the later name.
        goods[code] = name;
        // Numbers start at 1: the size is read before the push, so the first line gets "1".
        lines.push_back(LineFields::of(std::to_string(lines.size() + 1), code, qty, price, rate, net, vat, gross));
    }
    // The header totals as the sums of the lines.
    void total() {
        Decimal net, vat, gross;
        for (const auto& l : lines) {
            net += Decimal::parse(l.net_value());
            vat += Decimal::parse(l.vat_value());
            gross += Decimal::parse(l.gross_value());
        }
        header.net_total(net.str());
        header.vat_total(vat.str());
        header.gross_total(gross.str()).amount_to_pay(gross.str());
    }
    Invoice run(const std::filesystem::path& pdf) const {
        PdfIndex idx = index({pdf});
        document = FsDocument{header, records(lines)};
        return reconcile(info, goods, buyers, document, idx);
    }
};

}  // namespace ridara::testing
