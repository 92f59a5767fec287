#include "invoice/epp.h"

#include "core/failure.h"
#include "core/reason.h"
#include "core/text.h"
#include "platform/files.h"

#include <mupdf/fitz.h>

#include <algorithm>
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

std::string display(const fs::path& path) {
    auto u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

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
        throw Failure("cannot read '" + display(path) + "': " + e.code().message());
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
        size_t fields = 0;
        for (;;) {
            std::string* out = nullptr;
            if (record && fields < kKeptFields) {
                if (fields == scratch_.size()) scratch_.emplace_back();
                out = &scratch_[fields];
                out->clear();
            }
            read_field(out);
            ++fields;
            if (i_ < text_.size() && text_[i_] == ',') {
                ++i_;
                continue;
            }
            break;
        }
        skip_line_end(text_, i_);
        if (record) {
            // Exactly as large as it needs to be: a big file holds millions of these.
            Record made;
            size_t kept = std::min(fields, kKeptFields);
            made.reserve(kept);
            for (size_t k = 0; k < kept; ++k) {
                std::string& s = scratch_[k];
                made.push_back(s.capacity() > s.size() + 16 ? std::string(s) : std::move(s));
            }
            *record = std::move(made);
        }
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
    std::vector<std::string> scratch_;  // the fields of the record being read, reused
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
    const std::string& count = field(header, header_field::kLineCount);
    int64_t n = whole_number(count, "number of line records of FS " + header[header_field::kNumber]);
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
    require(field(info, info_field::kFormatVersion) == "1.12", kWrongFormat);
    require(field(info, info_field::kCodePage) == "1250", kWrongFormat);

    // Neither the "[INFO]" marker nor the info record (no block kind yet) adds to a table.
    EppContents contents;
    contents.info = std::move(info);
    std::string kind;
    while (!in.at_end()) {
        Record record = in.take();
        if (is_marker(record, "[NAGLOWEK]")) {
            Record header = in.take();
            kind = field(header, header_field::kBlockKind);
            if (kind == "FS") {
                take_fs(in, std::move(header), contents.documents);
                continue;
            }
            in.put_back(std::move(header));  // scanned like any other record
        } else if (record.size() >= kTableFields) {
            if (kind == "TOWARY")
                contents.goods[record[goods_field::kProductCode]] = norm(record[goods_field::kProductName]);
            else if (kind == "KONTRAHENCI")
                contents.buyers[record[contractor_field::kId]] = strip(record[contractor_field::kVatId]);
        }
    }
    require(!contents.documents.empty(), kNoInvoices);
    return contents;
}

}  // namespace

const std::string& field(const Record& record, size_t position) {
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

Date issue_date(std::string_view field21) {
    bool digits = field21.size() == 14;
    for (char c : field21) digits = digits && c >= '0' && c <= '9';
    require(digits, kBadIssueDate);

    auto num = [&](size_t at, size_t n) {
        int v = 0;
        for (size_t k = at; k < at + n; ++k) v = v * 10 + (field21[k] - '0');
        return v;
    };
    int year = num(0, 4), month = num(4, 2), day = num(6, 2);
    int hour = num(8, 2), minute = num(10, 2), second = num(12, 2);
    auto invalid = [&](const char* part) {
        throw Failure("invalid " + std::string(part) + " in issue date " + std::string(field21));
    };
    if (year < 1) invalid("year");
    if (month < 1 || month > 12) invalid("month");
    if (!is_valid_date(year, month, day)) invalid("day");
    if (hour > 23) invalid("hour");
    if (minute > 59) invalid("minute");
    if (second > 59) invalid("second");
    return Date{year, month, day};
}

}  // namespace ridara
