#pragma once
// The EPP reader: one EDI++ 1.12 export (Windows-1250, comma-separated records)
// into its info record, goods table, buyer table and FS documents.
#include "core/dates.h"
#include "core/decimal.h"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ridara {

// One record of the export: its fields, UTF-8, in a single allocation (the
// field count, the end of each field, then their characters), since a large
// export holds millions of records of mostly short or empty fields.
class Record {
public:
    Record() = default;
    Record(std::initializer_list<std::string_view> fields);
    explicit Record(std::span<const std::string> fields);
    // Fields whose texts stand one after the other in `chars`, `ends` marking where each ends.
    Record(std::span<const uint32_t> ends, std::string_view chars);
    Record(const Record& other);
    Record(Record&&) noexcept = default;
    Record& operator=(const Record& other);
    Record& operator=(Record&&) noexcept = default;

    size_t size() const;
    bool empty() const { return size() == 0; }
    // The field at a 0-based position below size().
    std::string_view operator[](size_t position) const;

    friend bool operator==(const Record& a, const Record& b);

private:
    uint32_t end_of(size_t position) const;
    size_t bytes() const;

    std::unique_ptr<char[]> data_;
};

// The 0-based positions of the fields that the engine reads; the views below and
// the tests' record builders are all that use them.
namespace info_field {
constexpr size_t kFormatVersion = 0;  // "1.12"
constexpr size_t kCodePage = 2;       // "1250"
constexpr size_t kSellerName = 6;
constexpr size_t kSellerCity = 7;
constexpr size_t kSellerPostcode = 8;
constexpr size_t kSellerStreet = 9;
constexpr size_t kSellerNip = 10;
constexpr size_t kSellerCountry = 21;
constexpr size_t kSellerVatId = 22;
}  // namespace info_field

namespace header_field {
constexpr size_t kBlockKind = 0;  // "FS", "TOWARY", "KONTRAHENCI", ...
constexpr size_t kNumber = 6;     // the document number, without "FS "
constexpr size_t kBuyerId = 11;   // key into the buyer table
constexpr size_t kBuyerName = 13;
constexpr size_t kBuyerCity = 14;
constexpr size_t kBuyerPostcode = 15;
constexpr size_t kBuyerStreet = 16;
constexpr size_t kBuyerNip = 17;
constexpr size_t kIssueDate = 21;     // 14 digits YYYYMMDDhhmmss
constexpr size_t kDeliveryDate = 22;  // YYYYMMDD first
constexpr size_t kLineCount = 24;
constexpr size_t kNetTotal = 27;
constexpr size_t kVatTotal = 28;
constexpr size_t kGrossTotal = 29;
constexpr size_t kPaymentForm = 33;
constexpr size_t kDueDate = 34;  // YYYYMMDD first
constexpr size_t kAmountToPay = 36;
constexpr size_t kCurrency = 46;
constexpr size_t kExchangeRate = 47;
constexpr size_t kTransactionKind = 54;
constexpr size_t kBuyerCountry = 60;
}  // namespace header_field

namespace line_field {
constexpr size_t kNumber = 0;
constexpr size_t kProductCode = 2;
constexpr size_t kUnit = 9;
constexpr size_t kQuantity = 10;
constexpr size_t kNetUnitPrice = 13;
constexpr size_t kVatRate = 15;
constexpr size_t kNetValue = 16;
constexpr size_t kVatValue = 17;
constexpr size_t kGrossValue = 18;
}  // namespace line_field

// Records of the TOWARY (goods) and KONTRAHENCI (contractors) blocks.
namespace goods_field {
constexpr size_t kProductCode = 1;
constexpr size_t kProductName = 4;
}  // namespace goods_field
namespace contractor_field {
constexpr size_t kId = 1;
constexpr size_t kVatId = 7;
}  // namespace contractor_field

// The field at a 0-based position; a position beyond the record raises a
// Failure saying that the position is out of range.
std::string_view field(const Record& record, size_t position);

// The VAT category of an invoice, from its transaction kind.
enum class VatCategory { S, K, AE };
// "S", "K" or "AE".
std::string_view category_code(VatCategory category);

// A rate as a whole percentage: truncated toward zero, the reverse-charge mark (a
// negative rate) as 0.
long long rate_percent(const Decimal& rate);

// Typed views over the records. Each accessor reads and converts its field when
// it is called, so a missing or malformed field fails where it is first needed;
// texts are as exported unless an accessor says otherwise. A view does not own
// its record, which must outlive it.
class SellerInfo {
public:
    explicit SellerInfo(const Record& info) : record_(&info) {}
    std::string_view format_version() const;  // "1.12"
    std::string_view code_page() const;       // "1250"
    std::string_view name() const;
    std::string_view city() const;
    std::string_view postcode() const;
    std::string_view street() const;
    std::string_view nip() const;
    std::string_view country() const;
    std::string_view vat_id() const;

private:
    const Record* record_;
};

class FsHeader {
public:
    explicit FsHeader(const Record& header) : record_(&header) {}
    std::string_view block_kind() const;  // "FS", "TOWARY", "KONTRAHENCI", ...
    std::string_view number() const;      // without "FS "
    std::string_view buyer_id() const;    // key into the buyer table
    std::string_view buyer_name() const;
    std::string_view buyer_city() const;
    std::string_view buyer_postcode() const;
    std::string_view buyer_street() const;
    std::string_view buyer_nip() const;
    std::string_view buyer_country() const;
    // See the function `issue_date` below.
    Date issue_date() const;
    // The first eight characters (code points), unchecked: YYYYMMDD in a sound export.
    std::string delivery_date_text() const;
    // The first eight characters as YYYYMMDD; other text raises a Failure quoting it.
    Date delivery_date() const;
    std::string_view line_count() const;
    Decimal net_total() const;
    Decimal vat_total() const;
    Decimal gross_total() const;
    std::string_view payment_form() const;
    bool has_due_date() const;
    // As delivery_date().
    Date due_date() const;
    Decimal amount_to_pay() const;
    std::string_view currency() const;
    Decimal exchange_rate() const;
    std::string_view transaction_kind() const;
    // From the transaction kind: 0 is S, 2 is K and 12 is AE; any other kind is
    // refused with "Nieobsługiwany rodzaj transakcji " and the kind.
    VatCategory category() const;

private:
    const Record* record_;
};

class FsLine {
public:
    explicit FsLine(const Record& line) : record_(&line) {}
    std::string_view number() const;
    std::string_view product_code() const;
    std::string_view unit() const;
    Decimal quantity() const;
    std::string_view quantity_text() const;
    Decimal net_unit_price() const;
    std::string_view net_unit_price_text() const;
    Decimal vat_rate() const;
    Decimal net_value() const;
    Decimal vat_value() const;
    Decimal gross_value() const;

private:
    const Record* record_;
};

struct FsDocument {
    Record header;              // at least 25 fields
    std::vector<Record> lines;  // each at least 19 fields
};

using GoodsTable = std::map<std::string, std::string>;   // product code -> product name
using BuyerTable = std::map<std::string, std::string>;   // contractor id -> VAT identifier

struct EppContents {
    Record info;
    GoodsTable goods;
    BuyerTable buyers;
    std::vector<FsDocument> documents;
};

// Limits of the file: a regular file (links followed), of at most kMaxEppBytes.
inline constexpr std::uintmax_t kMaxEppBytes = 256u << 20;
inline constexpr std::string_view kEppTooLarge = "plik EPP jest za duży (najwyżej 256 MiB)";

// Reads and checks one EPP file; any failure rejects the whole file.
EppContents parse(const std::filesystem::path& path);
// `parse` over the bytes of a file already read.
EppContents parse_bytes(std::string_view bytes);

// The pieces of `parse`, for tests and the fuzz target.
// Strict Windows-1250 to UTF-8; the five undefined bytes raise a Failure naming the byte and its position.
std::string decode_windows_1250(std::string_view bytes);
// The comma-separated dialect of EPP files, blank lines dropped; a record keeps its
// first 128 fields (more than any record of the format has), the rest are only checked.
std::vector<Record> split_records(std::string_view text);
// Header check and scan over records already split.
EppContents parse_records(std::vector<Record> records);

// The issue date field: exactly 14 digits YYYYMMDDhhmmss, else the requirement failure
// "Brak lub błędna data wystawienia w EPP"; an impossible date or time raises a
// Failure that names the invalid part.
Date issue_date(std::string_view text);

}  // namespace ridara
