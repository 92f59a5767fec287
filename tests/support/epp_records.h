#pragma once
// Export records for tests, built by the names of their fields: a test states
// only the fields it cares about, every other field stays empty. Each builder
// reads a field back by the same name, and gives the record the reader would
// have made of it.
#include "invoice/epp.h"

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace ridara {

// GoogleTest shows a record as its fields.
inline void PrintTo(const Record& record, std::ostream* out) {
    *out << "{";
    for (size_t i = 0; i < record.size(); ++i) *out << (i ? ", \"" : "\"") << record[i] << "\"";
    *out << "}";
}

}  // namespace ridara

namespace ridara::testing {

template <class Self>
class RecordFields {
public:
    explicit RecordFields(size_t count) : fields_(count) {}

    Record record() const { return Record(fields_); }
    operator Record() const { return record(); }  // NOLINT: a builder stands for its record
    size_t size() const { return fields_.size(); }
    // Fewer fields, to make a record that ends before a field, or more.
    Self& resize(size_t count) {
        fields_.resize(count);
        return static_cast<Self&>(*this);
    }

protected:
    Self& set(size_t position, std::string value) {
        if (position >= fields_.size()) fields_.resize(position + 1);
        fields_[position] = std::move(value);
        return static_cast<Self&>(*this);
    }
    const std::string& get(size_t position) const { return fields_.at(position); }

private:
    std::vector<std::string> fields_;
};

// A setter and a getter under the field's name.
#define RIDARA_FIELD(name, position)                                              \
    auto& name(std::string value) { return this->set(position, std::move(value)); } \
    const std::string& name() const { return this->get(position); }

// The info record: 24 fields, as the example exports have.
class SellerFields : public RecordFields<SellerFields> {
public:
    SellerFields() : RecordFields(24) {}
    RIDARA_FIELD(format_version, info_field::kFormatVersion)
    RIDARA_FIELD(code_page, info_field::kCodePage)
    RIDARA_FIELD(name, info_field::kSellerName)
    RIDARA_FIELD(city, info_field::kSellerCity)
    RIDARA_FIELD(postcode, info_field::kSellerPostcode)
    RIDARA_FIELD(street, info_field::kSellerStreet)
    RIDARA_FIELD(nip, info_field::kSellerNip)
    RIDARA_FIELD(country, info_field::kSellerCountry)
    RIDARA_FIELD(vat_id, info_field::kSellerVatId)
};

// An FS header: 62 fields.
class HeaderFields : public RecordFields<HeaderFields> {
public:
    HeaderFields() : RecordFields(62) {}
    RIDARA_FIELD(block_kind, header_field::kBlockKind)
    RIDARA_FIELD(number, header_field::kNumber)
    RIDARA_FIELD(buyer_id, header_field::kBuyerId)
    RIDARA_FIELD(buyer_name, header_field::kBuyerName)
    RIDARA_FIELD(buyer_city, header_field::kBuyerCity)
    RIDARA_FIELD(buyer_postcode, header_field::kBuyerPostcode)
    RIDARA_FIELD(buyer_street, header_field::kBuyerStreet)
    RIDARA_FIELD(buyer_nip, header_field::kBuyerNip)
    RIDARA_FIELD(issue_date, header_field::kIssueDate)
    RIDARA_FIELD(delivery_date, header_field::kDeliveryDate)
    RIDARA_FIELD(line_count, header_field::kLineCount)
    RIDARA_FIELD(net_total, header_field::kNetTotal)
    RIDARA_FIELD(vat_total, header_field::kVatTotal)
    RIDARA_FIELD(gross_total, header_field::kGrossTotal)
    RIDARA_FIELD(payment_form, header_field::kPaymentForm)
    RIDARA_FIELD(due_date, header_field::kDueDate)
    RIDARA_FIELD(amount_to_pay, header_field::kAmountToPay)
    RIDARA_FIELD(currency, header_field::kCurrency)
    RIDARA_FIELD(exchange_rate, header_field::kExchangeRate)
    RIDARA_FIELD(transaction_kind, header_field::kTransactionKind)
    RIDARA_FIELD(buyer_country, header_field::kBuyerCountry)
};

// A line record: 21 fields.
class LineFields : public RecordFields<LineFields> {
public:
    LineFields() : RecordFields(21) {}
    RIDARA_FIELD(number, line_field::kNumber)
    RIDARA_FIELD(product_code, line_field::kProductCode)
    RIDARA_FIELD(unit, line_field::kUnit)
    RIDARA_FIELD(quantity, line_field::kQuantity)
    RIDARA_FIELD(net_unit_price, line_field::kNetUnitPrice)
    RIDARA_FIELD(vat_rate, line_field::kVatRate)
    RIDARA_FIELD(net_value, line_field::kNetValue)
    RIDARA_FIELD(vat_value, line_field::kVatValue)
    RIDARA_FIELD(gross_value, line_field::kGrossValue)

    // A line of "szt" with its figures as the export writes them.
    static LineFields of(std::string number, std::string code, std::string quantity, std::string price,
                         std::string rate, std::string net, std::string vat, std::string gross) {
        return LineFields()
            .number(std::move(number))
            .product_code(std::move(code))
            .unit("szt")
            .quantity(std::move(quantity))
            .net_unit_price(std::move(price))
            .vat_rate(std::move(rate))
            .net_value(std::move(net))
            .vat_value(std::move(vat))
            .gross_value(std::move(gross));
    }
};

#undef RIDARA_FIELD

inline std::vector<Record> records(const std::vector<LineFields>& lines) {
    return std::vector<Record>(lines.begin(), lines.end());
}

}  // namespace ridara::testing
