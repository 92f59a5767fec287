#pragma once
// The EPP reader: one EDI++ 1.12 export (Windows-1250, comma-separated records)
// into its info record, goods table, buyer table and FS documents.
#include "core/dates.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ridara {

using Record = std::vector<std::string>;

// The 0-based positions of the fields that the engine reads; nothing else names a
// position by its number.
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
const std::string& field(const Record& record, size_t position);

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
Date issue_date(std::string_view field21);

}  // namespace ridara
