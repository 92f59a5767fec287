#include "invoice/epp.h"

#include "core/failure.h"
#include "core/text.h"

#include <mupdf/fitz.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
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

std::string display(const fs::path& path) {
    auto u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

// ---- file ----------------------------------------------------------------

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

std::string read_whole(const fs::path& path) {
    errno = 0;
#ifdef _WIN32
    std::unique_ptr<std::FILE, FileCloser> file(_wfopen(path.c_str(), L"rb"));
#else
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
#endif
    if (!file) throw Failure("cannot open '" + display(path) + "': " + system_text(errno));
    std::string bytes;
    char buffer[65536];
    for (;;) {
        size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        bytes.append(buffer, got);
        if (got < sizeof buffer) break;
    }
    // A folder opens on POSIX systems and fails here, with EISDIR.
    if (std::ferror(file.get())) throw Failure("cannot read '" + display(path) + "': " + system_text(errno));
    return bytes;
}

// ---- comma-separated records ----------------------------------------------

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

// Reads one field starting at `i`; leaves `i` on the comma, line end or end of text after it.
class FieldReader {
public:
    explicit FieldReader(std::string_view text) : text_(text) {}

    std::string read(size_t& i) {
        field_.clear();
        chars_ = 0;
        return i < text_.size() && text_[i] == '"' ? quoted(i) : unquoted(i);
    }

private:
    void add(size_t from, size_t to) {
        std::string_view chunk = text_.substr(from, to - from);
        chars_ += code_points(chunk);
        if (chars_ > kFieldLimit)
            syntax_error(text_, to, "field larger than field limit (" + std::to_string(kFieldLimit) + ")");
        field_.append(chunk);
    }

    std::string unquoted(size_t& i) {
        size_t end = text_.find_first_of(",\r\n", i);
        if (end == std::string_view::npos) end = text_.size();
        add(i, end);
        i = end;
        return std::move(field_);
    }

    std::string quoted(size_t& i) {
        size_t start = i++;
        for (;;) {
            size_t quote = text_.find('"', i);
            if (quote == std::string_view::npos)
                syntax_error(text_, start, "unexpected end of data inside a quoted field");
            add(i, quote);
            if (quote + 1 < text_.size() && text_[quote + 1] == '"') {
                add(quote, quote + 1);  // a doubled quote stands for one
                i = quote + 2;
                continue;
            }
            i = quote + 1;
            break;
        }
        if (i < text_.size() && text_[i] != ',' && !is_line_end(text_[i]))
            syntax_error(text_, i, "a comma expected after a quote");
        return std::move(field_);
    }

    std::string_view text_;
    std::string field_;
    size_t chars_ = 0;
};

// CR LF, LF or CR.
void skip_line_end(std::string_view text, size_t& i) {
    if (i < text.size() && text[i] == '\r') ++i;
    if (i < text.size() && text[i] == '\n') ++i;
}

// ---- structure -------------------------------------------------------------

const Record& record_at(const std::vector<Record>& records, size_t position) {
    if (position >= records.size())
        throw Failure("record position " + std::to_string(position) + " is out of range (the file has " +
                      std::to_string(records.size()) + " records)");
    return records[position];
}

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

// The FS block whose "[NAGLOWEK]" marker is at `at`; returns the position after its lines.
size_t take_fs(std::vector<Record>& records, size_t at, std::vector<FsDocument>& documents) {
    require(is_marker(record_at(records, at + 2), "[ZAWARTOSC]"), kNoLines);
    const Record& header = records[at + 1];
    static_assert(header_field::kLineCount == kHeaderFields - 1);  // reading it proves the header's length
    const std::string& count = field(header, header_field::kLineCount);
    int64_t n = whole_number(count, "number of line records of FS " + header[header_field::kNumber]);
    size_t first = at + 3;
    size_t available = records.size() - first;
    require(n >= 1 && uint64_t(n) <= available, kBadLineCount);
    size_t end = first + size_t(n);
    for (size_t i = first; i < end; ++i) require(records[i].size() >= kLineFields, kBadLineCount);

    FsDocument document;
    document.header = std::move(records[at + 1]);
    document.lines.assign(std::make_move_iterator(records.begin() + first), std::make_move_iterator(records.begin() + end));
    documents.push_back(std::move(document));
    return end;
}

}  // namespace

const std::string& field(const Record& record, size_t position) {
    if (position >= record.size())
        throw Failure("field position " + std::to_string(position) + " is out of range (the record has " +
                      std::to_string(record.size()) + " fields)");
    return record[position];
}

std::string decode_windows_1250(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (size_t i = 0; i < bytes.size(); ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            out.push_back(char(b));
            continue;
        }
        char32_t c = fz_unicode_from_windows_1250[b];
        if (c == 0) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", unsigned(b));
            throw Failure("cannot decode byte " + std::string(hex) + " at position " + std::to_string(i) +
                          ": it is not defined in Windows-1250");
        }
        append_utf8(out, c);
    }
    return out;
}

std::vector<Record> split_records(std::string_view text) {
    std::vector<Record> records;
    FieldReader reader(text);
    size_t i = 0;
    while (i < text.size()) {
        if (!is_line_end(text[i])) {
            Record record;
            for (;;) {
                record.push_back(reader.read(i));
                if (i < text.size() && text[i] == ',') {
                    ++i;
                    continue;
                }
                break;
            }
            records.push_back(std::move(record));
        }
        // A blank line yields no record.
        skip_line_end(text, i);
    }
    return records;
}

EppContents parse_records(std::vector<Record> records) {
    const Record& first = record_at(records, 0);
    require(is_marker(first, "[INFO]"), kWrongFormat);
    const Record& info = record_at(records, 1);
    require(field(info, info_field::kFormatVersion) == "1.12", kWrongFormat);
    require(field(info, info_field::kCodePage) == "1250", kWrongFormat);

    EppContents contents;
    contents.info = info;
    std::string kind;
    size_t i = 0;
    while (i < records.size()) {
        const Record& record = records[i];
        if (is_marker(record, "[NAGLOWEK]")) {
            kind = field(record_at(records, i + 1), header_field::kBlockKind);
            if (kind == "FS") {
                // The header, the marker and the lines of an FS block are passed over by
                // the scan anyway (none of them can be a "[NAGLOWEK]" marker), so the scan
                // goes on after them and they can be moved into the document.
                i = take_fs(records, i, contents.documents);
                continue;
            }
        } else if (record.size() >= kTableFields) {
            if (kind == "TOWARY")
                contents.goods[record[goods_field::kProductCode]] = norm(record[goods_field::kProductName]);
            else if (kind == "KONTRAHENCI")
                contents.buyers[record[contractor_field::kId]] = strip(record[contractor_field::kVatId]);
        }
        ++i;
    }
    require(!contents.documents.empty(), kNoInvoices);
    return contents;
}

EppContents parse_bytes(std::string_view bytes) { return parse_records(split_records(decode_windows_1250(bytes))); }

EppContents parse(const fs::path& path) { return parse_bytes(read_whole(path)); }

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
