#include "invoice/epp.h"

#include "core/failure.h"
#include "core/reason.h"
#include "core/text.h"
#include "core/utf8path.h"
#include "platform/files.h"

#include <mupdf/fitz.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <system_error>

namespace ridara {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWrongFormat = "Wymagany EDI++ 1.12 Windows-1250";
constexpr std::string_view kNoLines = "Brak pozycji";
constexpr std::string_view kBadLineCount = "Błędna liczba pozycji";
constexpr std::string_view kNoInvoices = "Brak faktur FS w pliku";
constexpr std::string_view kBadIssueDate = "Brak lub błędna data wystawienia w EPP";

constexpr size_t kFieldLimit = 131072;  // characters per field
constexpr size_t kHeaderFields = 25;
constexpr size_t kLineFields = 19;
constexpr size_t kTableFields = 8;
// Fields kept of one record: more than any record of the format has (an FS header has
// 62) and than any position the engine reads (60). Fields past it are checked and
// counted for nothing: a record of a million empty fields costs no memory.
constexpr size_t kKeptFields = 128;

std::string display(const fs::path& path) { return path_to_utf8(path); }

// ---- file ----------------------------------------------------------------

std::string read_file(const fs::path& path) {
    try {
        return platform::read_regular_file(path, kMaxEppBytes);
    } catch (const platform::NotRegularFile&) {
        throw Failure("'" + display(path) + "': " + std::string(platform::kNotRegularFile));
    } catch (const platform::FileTooLarge&) {
        throw Failure("'" + display(path) + "': " + std::string(kEppTooLarge));
    } catch (const fs::filesystem_error& e) {
        // A folder opens on POSIX systems and fails at the read, with EISDIR.
        if (platform::in_use(e.code()))
            throw Failure("Nie można odczytać '" + display(path) + "': " + std::string(kInUse));
        throw Failure("Nie można odczytać '" + display(path) + "': " + e.code().message());
    }
}

// ---- Windows-1250 ------------------------------------------------------------

[[noreturn]] void undefined_byte(unsigned char b, size_t position) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", unsigned(b));
    throw Failure("cannot decode byte " + std::string(hex) + " at position " + std::to_string(position) +
                  ": it is not defined in Windows-1250");
}

// Fails at the first of the five bytes that Windows-1250 leaves undefined.
void check_windows_1250(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        if (b >= 0x80 && fz_unicode_from_windows_1250[b] == 0) undefined_byte(b, i);
    }
}

void append_windows_1250(std::string& out, std::string_view bytes) {
    for (char byte : bytes) {
        auto b = static_cast<unsigned char>(byte);
        if (b < 0x80) out.push_back(byte);
        else append_utf8(out, char32_t(fz_unicode_from_windows_1250[b]));
    }
}

// ---- comma-separated records ----------------------------------------------

// What the records are read from: text already in UTF-8, or the bytes of a file
// (checked by check_windows_1250 beforehand), decoded field by field.
enum class Input { utf8, windows_1250 };

bool is_line_end(char c) { return c == '\r' || c == '\n'; }

// 1-based line of the byte at `at`; CR LF, LF and CR each end one line.
size_t line_at(std::string_view text, size_t at) {
    size_t line = 1;
    for (size_t i = 0; i < at && i < text.size(); ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) ++line;
    }
    return line;
}

[[noreturn]] void syntax_error(std::string_view text, size_t at, std::string_view what) {
    throw Failure("EPP syntax error at line " + std::to_string(line_at(text, at)) + ": " + std::string(what));
}

size_t code_points(std::string_view chunk) {
    size_t n = 0;
    for (unsigned char c : chunk) n += (c & 0xC0) != 0x80;
    return n;
}

// CR LF, LF or CR.
void skip_line_end(std::string_view text, size_t& i) {
    if (i < text.size() && text[i] == '\r') ++i;
    if (i < text.size() && text[i] == '\n') ++i;
}

// Reads the records of a text one after the other. Without a record to fill it
// only checks the syntax, allocating nothing; so a whole file can be checked
// before anything of it is kept.
class RecordReader {
public:
    RecordReader(std::string_view text, Input input) : text_(text), input_(input) {}

    // The next record, blank lines passed over; false at the end of the text.
    bool next(Record* record) {
        while (i_ < text_.size() && is_line_end(text_[i_])) skip_line_end(text_, i_);
        if (i_ >= text_.size()) return false;
        chars_out_.clear();
        ends_.clear();
        size_t fields = 0;
        for (;;) {
            const bool kept = record && fields < kKeptFields;
            read_field(kept ? &chars_out_ : nullptr);
            if (kept) ends_.push_back(uint32_t(chars_out_.size()));
            ++fields;
            if (i_ < text_.size() && text_[i_] == ',') {
                ++i_;
                continue;
            }
            break;
        }
        skip_line_end(text_, i_);
        if (record) *record = Record(ends_, chars_out_);
        return true;
    }

private:
    void add(std::string* out, size_t from, size_t to) {
        std::string_view chunk = text_.substr(from, to - from);
        chars_ += input_ == Input::utf8 ? code_points(chunk) : chunk.size();
        if (chars_ > kFieldLimit)
            syntax_error(text_, to, "field larger than field limit (" + std::to_string(kFieldLimit) + ")");
        if (!out) return;
        if (input_ == Input::utf8) out->append(chunk);
        else append_windows_1250(*out, chunk);
    }

    // One field from i_; leaves i_ on the comma, line end or end of text after it.
    void read_field(std::string* out) {
        chars_ = 0;
        if (i_ < text_.size() && text_[i_] == '"') quoted(out);
        else unquoted(out);
    }

    void unquoted(std::string* out) {
        size_t end = text_.find_first_of(",\r\n", i_);
        if (end == std::string_view::npos) end = text_.size();
        add(out, i_, end);
        i_ = end;
    }

    void quoted(std::string* out) {
        size_t start = i_++;
        for (;;) {
            size_t quote = text_.find('"', i_);
            if (quote == std::string_view::npos)
                syntax_error(text_, start, "unexpected end of data inside a quoted field");
            add(out, i_, quote);
            if (quote + 1 < text_.size() && text_[quote + 1] == '"') {
                add(out, quote, quote + 1);  // a doubled quote stands for one
                i_ = quote + 2;
                continue;
            }
            i_ = quote + 1;
            break;
        }
        if (i_ < text_.size() && text_[i_] != ',' && !is_line_end(text_[i_]))
            syntax_error(text_, i_, "a comma expected after a quote");
    }

    std::string_view text_;
    Input input_;
    size_t i_ = 0;
    size_t chars_ = 0;
    std::string chars_out_;        // the kept fields of the record being read, one after the other
    std::vector<uint32_t> ends_;  // where each of them ends
};

// ---- structure -------------------------------------------------------------

[[noreturn]] void position_out_of_range(size_t position, size_t total) {
    throw Failure("record position " + std::to_string(position) + " is out of range (the file has " +
                  std::to_string(total) + " records)");
}

// The records of a file in order, taken one at a time, with one record of
// look-back; the number of records is known beforehand.
class Records {
public:
    Records(size_t total, std::function<bool(Record&)> next) : total_(total), next_(std::move(next)) {}

    Record take() {
        if (position_ >= total_) position_out_of_range(position_, total_);
        Record r;
        if (has_back_) {
            r = std::move(back_);
            has_back_ = false;
        } else if (!next_(r)) {
            position_out_of_range(position_, total_);
        }
        ++position_;
        return r;
    }
    // The record just taken is the next one again.
    void put_back(Record r) {
        back_ = std::move(r);
        has_back_ = true;
        --position_;
    }
    bool at_end() const { return position_ >= total_; }
    size_t left() const { return total_ - position_; }

private:
    size_t total_;
    std::function<bool(Record&)> next_;
    size_t position_ = 0;
    Record back_;
    bool has_back_ = false;
};

bool is_marker(const Record& record, std::string_view marker) { return record.size() == 1 && record[0] == marker; }

// A whole number with optional sign and surrounding whitespace; values beyond the
// range of int64 saturate, which the line-count checks then reject like any other.
int64_t whole_number(std::string_view text, std::string_view what) {
    std::string s = strip(text);
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    auto invalid = [&] { throw Failure(std::string(what) + ": '" + std::string(text) + "' is not a valid whole number"); };
    if (i == s.size()) invalid();
    int64_t value = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') invalid();
        int digit = s[i] - '0';
        value = value > (INT64_MAX - digit) / 10 ? INT64_MAX : value * 10 + digit;
    }
    return negative ? -value : value;
}

// The FS block whose header was just taken: the "[ZAWARTOSC]" marker and its lines.
void take_fs(Records& in, Record header, std::vector<FsDocument>& documents) {
    require(is_marker(in.take(), "[ZAWARTOSC]"), kNoLines);
    static_assert(header_field::kLineCount == kHeaderFields - 1);  // reading it proves the header's length
    const FsHeader view(header);
    int64_t n = whole_number(view.line_count(), "number of line records of FS " + std::string(view.number()));
    require(n >= 1 && uint64_t(n) <= in.left(), kBadLineCount);

    FsDocument document;
    document.lines.reserve(size_t(n));
    for (int64_t k = 0; k < n; ++k) {
        Record line = in.take();
        require(line.size() >= kLineFields, kBadLineCount);
        document.lines.push_back(std::move(line));
    }
    document.header = std::move(header);
    documents.push_back(std::move(document));
}

// Header check and scan. The header, the marker and the lines of an FS block are
// passed over by the scan anyway (none of them can be a "[NAGLOWEK]" marker), so
// they can be moved into the document.
EppContents scan(Records& in) {
    require(is_marker(in.take(), "[INFO]"), kWrongFormat);
    Record info = in.take();
    require(SellerInfo(info).format_version() == "1.12", kWrongFormat);
    require(SellerInfo(info).code_page() == "1250", kWrongFormat);

    // Neither the "[INFO]" marker nor the info record (no block kind yet) adds to a table.
    EppContents contents;
    contents.info = std::move(info);
    std::string kind;
    while (!in.at_end()) {
        Record record = in.take();
        if (is_marker(record, "[NAGLOWEK]")) {
            Record header = in.take();
            kind = FsHeader(header).block_kind();
            if (kind == "FS") {
                take_fs(in, std::move(header), contents.documents);
                continue;
            }
            in.put_back(std::move(header));  // scanned like any other record
        } else if (record.size() >= kTableFields) {
            if (kind == "TOWARY")
                contents.goods[std::string(record[goods_field::kProductCode])] = norm(record[goods_field::kProductName]);
            else if (kind == "KONTRAHENCI")
                contents.buyers[std::string(record[contractor_field::kId])] = strip(record[contractor_field::kVatId]);
        }
    }
    require(!contents.documents.empty(), kNoInvoices);
    return contents;
}

}  // namespace

std::string_view field(const Record& record, size_t position) {
    if (position >= record.size())
        throw Failure("field position " + std::to_string(position) + " is out of range (the record has " +
                      std::to_string(record.size()) + " fields)");
    return record[position];
}

std::string decode_windows_1250(std::string_view bytes) {
    check_windows_1250(bytes);
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    append_windows_1250(out, bytes);
    return out;
}

std::vector<Record> split_records(std::string_view text) {
    std::vector<Record> records;
    RecordReader reader(text, Input::utf8);
    for (Record r; reader.next(&r);) records.push_back(std::move(r));
    return records;
}

EppContents parse_records(std::vector<Record> records) {
    size_t next = 0;
    Records in(records.size(), [&](Record& r) {
        r = std::move(records[next++]);
        return true;
    });
    return scan(in);
}

// The bytes are gone through three times: for decoding failures, for syntax
// failures (both must win over every later check) and to build the contents.
// Only the bytes, the contents and one record are held at any time.
EppContents parse_bytes(std::string_view bytes) {
    check_windows_1250(bytes);
    size_t total = 0;
    for (RecordReader check(bytes, Input::windows_1250); check.next(nullptr);) ++total;
    RecordReader reader(bytes, Input::windows_1250);
    Records in(total, [&](Record& r) { return reader.next(&r); });
    return scan(in);
}

EppContents parse(const fs::path& path) { return parse_bytes(read_file(path)); }

Date issue_date(std::string_view text) {
    bool digits = text.size() == 14;
    for (char c : text) digits = digits && c >= '0' && c <= '9';
    require(digits, kBadIssueDate);

    auto num = [&](size_t at, size_t n) {
        int v = 0;
        for (size_t k = at; k < at + n; ++k) v = v * 10 + (text[k] - '0');
        return v;
    };
    int year = num(0, 4), month = num(4, 2), day = num(6, 2);
    int hour = num(8, 2), minute = num(10, 2), second = num(12, 2);
    auto invalid = [&](const char* part) {
        throw Failure("invalid " + std::string(part) + " in issue date " + std::string(text));
    };
    if (year < 1) invalid("year");
    if (month < 1 || month > 12) invalid("month");
    if (!is_valid_date(year, month, day)) invalid("day");
    if (hour > 23) invalid("hour");
    if (minute > 59) invalid("minute");
    if (second > 59) invalid("second");
    return Date{year, month, day};
}

// ---- records ---------------------------------------------------------------

Record::Record(std::span<const uint32_t> ends, std::string_view chars) {
    const uint32_t count = uint32_t(ends.size());
    const size_t head = sizeof count + ends.size_bytes();
    data_ = std::make_unique_for_overwrite<char[]>(head + chars.size());
    std::memcpy(data_.get(), &count, sizeof count);
    if (!ends.empty()) std::memcpy(data_.get() + sizeof count, ends.data(), ends.size_bytes());
    if (!chars.empty()) std::memcpy(data_.get() + head, chars.data(), chars.size());
}

Record::Record(std::span<const std::string> fields) {
    std::vector<uint32_t> ends;
    std::string chars;
    for (const std::string& f : fields) {
        chars += f;
        ends.push_back(uint32_t(chars.size()));
    }
    *this = Record(ends, chars);
}

Record::Record(std::initializer_list<std::string_view> fields)
    : Record(std::vector<std::string>(fields.begin(), fields.end())) {}

Record::Record(const Record& other) {
    if (!other.data_) return;
    data_ = std::make_unique_for_overwrite<char[]>(other.bytes());
    std::memcpy(data_.get(), other.data_.get(), other.bytes());
}

Record& Record::operator=(const Record& other) {
    if (this != &other) *this = Record(other);
    return *this;
}

size_t Record::size() const {
    uint32_t count = 0;
    if (data_) std::memcpy(&count, data_.get(), sizeof count);
    return count;
}

uint32_t Record::end_of(size_t position) const {
    uint32_t end;
    std::memcpy(&end, data_.get() + sizeof(uint32_t) * (1 + position), sizeof end);
    return end;
}

size_t Record::bytes() const {
    const size_t n = size();
    return sizeof(uint32_t) * (1 + n) + (n ? end_of(n - 1) : 0);
}

std::string_view Record::operator[](size_t position) const {
    const char* chars = data_.get() + sizeof(uint32_t) * (1 + size());
    const uint32_t begin = position == 0 ? 0 : end_of(position - 1);
    return std::string_view(chars + begin, end_of(position) - begin);
}

bool operator==(const Record& a, const Record& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// ---- views -----------------------------------------------------------------

namespace {

constexpr std::string_view kKind = "Nieobsługiwany rodzaj transakcji ";

Decimal decimal_at(const Record& record, size_t position) { return Decimal::parse(field(record, position)); }
Date yyyymmdd_at(const Record& record, size_t position) { return parse_yyyymmdd(first_chars(field(record, position), 8)); }

}  // namespace

std::string_view category_code(VatCategory category) {
    switch (category) {
    case VatCategory::S: return "S";
    case VatCategory::K: return "K";
    case VatCategory::AE: return "AE";
    }
    return "S";
}

long long rate_percent(const Decimal& rate) {
    const long long whole = rate.truncated();
    return whole < 0 ? 0 : whole;
}

std::string_view SellerInfo::format_version() const { return field(*record_, info_field::kFormatVersion); }
std::string_view SellerInfo::code_page() const { return field(*record_, info_field::kCodePage); }
std::string_view SellerInfo::name() const { return field(*record_, info_field::kSellerName); }
std::string_view SellerInfo::city() const { return field(*record_, info_field::kSellerCity); }
std::string_view SellerInfo::postcode() const { return field(*record_, info_field::kSellerPostcode); }
std::string_view SellerInfo::street() const { return field(*record_, info_field::kSellerStreet); }
std::string_view SellerInfo::nip() const { return field(*record_, info_field::kSellerNip); }
std::string_view SellerInfo::country() const { return field(*record_, info_field::kSellerCountry); }
std::string_view SellerInfo::vat_id() const { return field(*record_, info_field::kSellerVatId); }

std::string_view FsHeader::block_kind() const { return field(*record_, header_field::kBlockKind); }
std::string_view FsHeader::number() const { return field(*record_, header_field::kNumber); }
std::string_view FsHeader::buyer_id() const { return field(*record_, header_field::kBuyerId); }
std::string_view FsHeader::buyer_name() const { return field(*record_, header_field::kBuyerName); }
std::string_view FsHeader::buyer_city() const { return field(*record_, header_field::kBuyerCity); }
std::string_view FsHeader::buyer_postcode() const { return field(*record_, header_field::kBuyerPostcode); }
std::string_view FsHeader::buyer_street() const { return field(*record_, header_field::kBuyerStreet); }
std::string_view FsHeader::buyer_nip() const { return field(*record_, header_field::kBuyerNip); }
std::string_view FsHeader::buyer_country() const { return field(*record_, header_field::kBuyerCountry); }
Date FsHeader::issue_date() const { return ridara::issue_date(field(*record_, header_field::kIssueDate)); }
std::string FsHeader::delivery_date_text() const { return first_chars(field(*record_, header_field::kDeliveryDate), 8); }
Date FsHeader::delivery_date() const { return yyyymmdd_at(*record_, header_field::kDeliveryDate); }
std::string_view FsHeader::line_count() const { return field(*record_, header_field::kLineCount); }
Decimal FsHeader::net_total() const { return decimal_at(*record_, header_field::kNetTotal); }
Decimal FsHeader::vat_total() const { return decimal_at(*record_, header_field::kVatTotal); }
Decimal FsHeader::gross_total() const { return decimal_at(*record_, header_field::kGrossTotal); }
std::string_view FsHeader::payment_form() const { return field(*record_, header_field::kPaymentForm); }
bool FsHeader::has_due_date() const { return !field(*record_, header_field::kDueDate).empty(); }
Date FsHeader::due_date() const { return yyyymmdd_at(*record_, header_field::kDueDate); }
Decimal FsHeader::amount_to_pay() const { return decimal_at(*record_, header_field::kAmountToPay); }
std::string_view FsHeader::currency() const { return field(*record_, header_field::kCurrency); }
Decimal FsHeader::exchange_rate() const { return decimal_at(*record_, header_field::kExchangeRate); }
std::string_view FsHeader::transaction_kind() const { return field(*record_, header_field::kTransactionKind); }

VatCategory FsHeader::category() const {
    const std::string_view kind = transaction_kind();
    if (kind == "0") return VatCategory::S;
    if (kind == "2") return VatCategory::K;
    if (kind == "12") return VatCategory::AE;
    throw RequirementFailure(std::string(kKind) + std::string(kind));
}

std::string_view FsLine::number() const { return field(*record_, line_field::kNumber); }
std::string_view FsLine::product_code() const { return field(*record_, line_field::kProductCode); }
std::string_view FsLine::unit() const { return field(*record_, line_field::kUnit); }
Decimal FsLine::quantity() const { return decimal_at(*record_, line_field::kQuantity); }
std::string_view FsLine::quantity_text() const { return field(*record_, line_field::kQuantity); }
Decimal FsLine::net_unit_price() const { return decimal_at(*record_, line_field::kNetUnitPrice); }
std::string_view FsLine::net_unit_price_text() const { return field(*record_, line_field::kNetUnitPrice); }
Decimal FsLine::vat_rate() const { return decimal_at(*record_, line_field::kVatRate); }
Decimal FsLine::net_value() const { return decimal_at(*record_, line_field::kNetValue); }
Decimal FsLine::vat_value() const { return decimal_at(*record_, line_field::kVatValue); }
Decimal FsLine::gross_value() const { return decimal_at(*record_, line_field::kGrossValue); }

}  // namespace ridara
