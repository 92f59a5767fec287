#pragma once
// The EPP reader: one EDI++ 1.12 export (Windows-1250, comma-separated records)
// into its info record, goods table, buyer table and FS documents.
#include "dates.h"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ridara {

using Record = std::vector<std::string>;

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

// Reads and checks one EPP file; any failure rejects the whole file.
EppContents parse(const std::filesystem::path& path);
// `parse` over the bytes of a file already read.
EppContents parse_bytes(std::string_view bytes);

// The pieces of `parse`, for tests and the fuzz target.
// Strict Windows-1250 to UTF-8; the five undefined bytes raise a Failure naming the byte and its position.
std::string decode_windows_1250(std::string_view bytes);
// The comma-separated dialect of EPP files, blank lines dropped.
std::vector<Record> split_records(std::string_view text);
// Header check and scan over records already split.
EppContents parse_records(std::vector<Record> records);

// Header field 21: exactly 14 digits YYYYMMDDhhmmss, else the requirement failure
// "Brak lub błędna data wystawienia w EPP"; an impossible date or time raises a
// Failure that names the invalid part.
Date issue_date(std::string_view field21);

}  // namespace ridara
