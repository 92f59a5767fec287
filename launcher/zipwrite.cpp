/*
 * Builds a ZIP archive in two strings that grow together: for each entry add() appends a local
 * header and the data to one, and the matching central record to the other. finish() joins them
 * and closes with the end record. Offsets are positions in the first string, so the archive has to
 * start at its first byte. Sizes and CRC are known before a header is written, so nothing is
 * patched afterwards.
 */
#include "launcher/zipwrite.h"

#include <zlib.h>

#include <limits>
#include <stdexcept>

namespace ridara::launcher {

namespace {

// 2024-01-01 00:00 for every entry: the archive, and with it the version name,
// depends on the contents alone.
constexpr std::uint16_t kDosTime = 0;
// Years since 1980 from bit 9, the month from bit 5, the day below: 44 << 9 | 32 | 1 is 0x5821.
constexpr std::uint16_t kDosDate = ((2024 - 1980) << 9) | (1 << 5) | 1;
constexpr std::uint16_t kUtf8Flag = 1 << 11;

// Writes the low byte first whatever the machine's own byte order; through put32, 0x04034b50
// becomes 50 4b 03 04.
void put16(std::string& out, std::uint32_t v) {
    out += char(v & 0xff);
    out += char((v >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

bool ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// Sizes and offsets have 32-bit fields here; a larger value would be cut off silently by the casts
// in add() and finish().
void check_fits(std::size_t n, const char* what) {
    if (n > std::numeric_limits<std::uint32_t>::max()) throw std::runtime_error(std::string("zip: ") + what + " too large");
}

}  // namespace

std::string deflate_raw(std::string_view data) {
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflate: cannot start");
    // deflateBound gives the worst-case size, so that one deflate call with Z_FINISH can complete
    // the stream.
    std::string out(deflateBound(&z, uLong(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    int rc = deflate(&z, Z_FINISH);
    // The length is read before deflateEnd, and the state is released before a failure is raised.
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate: failed");
    return out;
}

void ZipWriter::add(std::string_view name, std::string_view stored, std::uint32_t crc, std::size_t size,
                    std::uint16_t method, std::uint16_t made_by, std::uint32_t external) {
    // The size so far becomes this entry's offset in the central record.
    check_fits(out_.size(), "archive");
    check_fits(size, "entry");
    check_fits(stored.size(), "entry");
    if (name.size() > 0xffff) throw std::runtime_error("zip: name too long");
    // The end record counts entries in 16 bits, so 65535 is the most it can state.
    if (++count_ > 0xffff) throw std::runtime_error("zip: too many entries");
    std::uint16_t flags = ascii(name) ? 0 : kUtf8Flag;
    std::uint32_t offset = std::uint32_t(out_.size());

    put32(out_, 0x04034b50);
    put16(out_, 20);
    put16(out_, flags);
    put16(out_, method);
    put16(out_, kDosTime);
    put16(out_, kDosDate);
    put32(out_, crc);
    put32(out_, std::uint32_t(stored.size()));
    put32(out_, std::uint32_t(size));
    put16(out_, std::uint32_t(name.size()));
    put16(out_, 0);
    out_ += name;
    last_data_ = out_.size();
    out_ += stored;

    // Repeats the local header's flags, method, CRC and sizes; the two must agree, as a reader may
    // use either.
    put32(central_, 0x02014b50);
    put16(central_, made_by);
    put16(central_, 20);
    put16(central_, flags);
    put16(central_, method);
    put16(central_, kDosTime);
    put16(central_, kDosDate);
    put32(central_, crc);
    put32(central_, std::uint32_t(stored.size()));
    put32(central_, std::uint32_t(size));
    put16(central_, std::uint32_t(name.size()));
    put16(central_, 0);  // extra
    put16(central_, 0);  // comment
    put16(central_, 0);  // disk
    put16(central_, 0);  // internal attributes
    put32(central_, external);
    put32(central_, offset);
    central_ += name;
}

void ZipWriter::add_file(std::string_view name, std::string_view data, const Header& header, bool force_method) {
    // The CRC covers the original data, also when they are stored deflated.
    std::uint32_t crc = std::uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
    if (header.method == 8) {
        std::string packed = deflate_raw(data);
        // Equal size counts as no gain. Empty data deflate to a few bytes, so without
        // `force_method` they are stored.
        if (force_method || packed.size() < data.size()) {
            add(name, packed, crc, data.size(), 8, header.made_by, header.external);
            return;
        }
        add(name, data, crc, data.size(), 0, header.made_by, header.external);
        return;
    }
    add(name, data, crc, data.size(), header.method, header.made_by, header.external);
}

// With the default mode the attributes are 0x41ed0010: Unix mode 040755 above, the MS-DOS bit
// below.
void ZipWriter::add_directory(std::string_view name, std::uint32_t mode) {
    if (name.empty() || name.back() != '/') throw std::runtime_error("zip: a directory name ends in /");
    // MS-DOS directory bit as well, for readers that look only at that.
    add(name, {}, 0, 0, 0, (3 << 8) | 20, (mode << 16) | 0x10);
}

std::string ZipWriter::finish() {
    // Checking the sum covers both the directory's offset and its size, as neither can exceed it.
    check_fits(out_.size() + central_.size(), "archive");
    // Taken before the central records are appended, while the length still equals the position
    // where they begin.
    std::uint32_t offset = std::uint32_t(out_.size());
    out_ += central_;
    put32(out_, 0x06054b50);
    put16(out_, 0);
    put16(out_, 0);
    // The count appears twice, for this disk and for the whole archive, which are the same in a
    // single-part archive.
    put16(out_, std::uint32_t(count_));
    put16(out_, std::uint32_t(count_));
    put32(out_, std::uint32_t(central_.size()));
    put32(out_, offset);
    put16(out_, 0);  // no comment
    central_.clear();
    count_ = 0;
    return std::move(out_);
}

}  // namespace ridara::launcher
