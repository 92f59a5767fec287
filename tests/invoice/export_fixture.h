#pragma once
// An export of one invoice, reconciled against a real printout through the index.
#include "core/decimal.h"
#include "invoice/epp.h"
#include "invoice/index.h"
#include "invoice/reconcile.h"

#include <filesystem>
#include <string>
#include <vector>

namespace ridara::testing {

struct Export {
    Record info = Record(24);
    Record header = Record(62);
    std::vector<Record> lines;
    GoodsTable goods;
    BuyerTable buyers;
    mutable FsDocument document;

    Export(std::string number, std::string issue, std::string due) {
        info[info_field::kFormatVersion] = "1.12";
        info[info_field::kSellerName] = "Zorza Technika Sp. z o.o.";
        info[info_field::kSellerNip] = "6772013454";
        header[header_field::kBlockKind] = "FS";
        header[header_field::kNumber] = number;
        header[header_field::kBuyerId] = "BUYER";
        header[header_field::kIssueDate] = issue;
        header[header_field::kPaymentForm] = "Odroczony";
        header[header_field::kDueDate] = due;
        header[header_field::kCurrency] = "PLN";
        header[header_field::kTransactionKind] = "0";
        header[header_field::kBuyerCountry] = "PL";
    }
    void buyer(std::string name, std::string city, std::string postcode, std::string nip) {
        header[header_field::kBuyerName] = name;
        header[header_field::kBuyerCity] = city;
        header[header_field::kBuyerPostcode] = postcode;
        header[header_field::kBuyerNip] = nip;
    }
    void line(std::string code, std::string name, std::string qty, std::string price, std::string rate,
              std::string net, std::string vat, std::string gross) {
        goods[code] = name;
        Record l(21);
        l[line_field::kNumber] = std::to_string(lines.size() + 1);
        l[line_field::kProductCode] = code;
        l[9] = "szt";
        l[line_field::kQuantity] = qty;
        l[line_field::kNetUnitPrice] = price;
        l[line_field::kVatRate] = rate;
        l[line_field::kNetValue] = net;
        l[line_field::kVatValue] = vat;
        l[line_field::kGrossValue] = gross;
        lines.push_back(std::move(l));
    }
    // The header totals as the sums of the lines.
    void total() {
        Decimal net, vat, gross;
        for (const auto& l : lines) {
            net += Decimal::parse(l[line_field::kNetValue]);
            vat += Decimal::parse(l[line_field::kVatValue]);
            gross += Decimal::parse(l[line_field::kGrossValue]);
        }
        header[header_field::kNetTotal] = net.str();
        header[header_field::kVatTotal] = vat.str();
        header[header_field::kGrossTotal] = header[header_field::kAmountToPay] = gross.str();
    }
    Invoice run(const std::filesystem::path& pdf) const {
        PdfIndex idx = index({pdf});
        document = FsDocument{header, lines};
        return reconcile(info, goods, buyers, document, idx);
    }
};

}  // namespace ridara::testing
