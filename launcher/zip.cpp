/*
 * Turns a block of memory holding a ZIP archive into a list of entries and streams an entry's data
 * to a sink. The constructor searches backwards for the end record, which leads to the central
 * directory, and walks that directory once. open() takes sizes, method and CRC from the central
 * record, uses the local header to find where the data begin, and gives a Reader a view of them.
 * Both of the Reader's copy paths pass through take(), whose running size and CRC copy_to()
 * compares with the entry's at the end.
 */
#include "launcher/zip.h"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace ridara::launcher {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kMaxComment = 0xffff;

// Stored data goes to the sink in pieces of this size, so that CRC and write
// alternate over memory that is still in the cache.
constexpr std::size_t kPiece = std::size_t(1) << 20;

std::uint16_t u16(const unsigned char* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint32_t u32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The end-of-central-directory record: the last signature whose comment length
// reaches exactly to the end of the block.
std::size_t find_end(std::span<const unsigned char> block) {
    // A shorter block would make the unsigned subtraction below wrap round.
    if (block.size() < kEndSize) throw ZipError(kNotZip);
    std::size_t last = block.size() - kEndSize;
    std::size_t first = last > kMaxComment ? last - kMaxComment : 0;
    // Tries `last` first and `first` last; the comparison comes before the decrement, so a `first`
    // of 0 still ends the loop. In a block of 100 bytes without a comment the first try is 78, and
    // 78 + 22 + 0 == 100 matches.
    for (std::size_t i = last + 1; i-- > first;) {
        const unsigned char* p = block.data() + i;
        if (u32(p) == kEndSignature && i + kEndSize + u16(p + 20) == block.size()) return i;
    }
    throw ZipError(kNotZip);
}

}  // namespace

EntryType ZipEntry::type() const {
    // The trailing slash decides before the attributes are looked at, whatever system made the
    // entry.
    if (!name.empty() && name.back() == '/') return EntryType::directory;
    switch (made_by >> 8) {
    case 3:   // Unix
    case 19:  // macOS
        // The Unix mode is in the high 16 bits: 0x41ed0010 gives 0x41ed, whose type bits are
        // 0x4000, a directory. From the same value mode() returns 0755.
        switch ((external >> 16) & 0xf000) {
        case 0x4000: return EntryType::directory;
        case 0xa000: return EntryType::symlink;
        case 0x1000: return EntryType::pipe;
        case 0x2000: return EntryType::char_device;
        case 0x6000: return EntryType::block_device;
        case 0xc000: return EntryType::socket;
        default: return EntryType::regular;
        }
    case 0:   // MS-DOS, FAT
    case 11:  // NTFS
    case 14:  // VFAT
        return (external & 0x10) ? EntryType::directory : EntryType::regular;
    default: return EntryType::regular;
    }
}

unsigned ZipEntry::mode() const {
    unsigned system = made_by >> 8;
    return (system == 3 || system == 19) ? (external >> 16) & 07777 : 0;
}

ZipArchive::ZipArchive(std::span<const unsigned char> block) : block_(block) {
    std::size_t end = find_end(block);
    const unsigned char* e = block.data() + end;
    std::size_t records = u16(e + 10);
    std::size_t directory_size = u32(e + 12);
    std::size_t offset = u32(e + 16);
    // `offset` is tested first so that `end - offset` cannot wrap. The directory must lie wholly
    // before the end record.
    if (offset > end || directory_size > end - offset) throw ZipError(kNotZip);

    const unsigned char* p = block.data() + offset;
    const unsigned char* limit = p + directory_size;
    entries_.reserve(records);
    for (std::size_t i = 0; i < records; ++i) {
        // Compares the bytes that remain instead of moving `p` first, so no pointer past `limit`
        // is formed. The fixed part is checked before its length fields are read, the whole record
        // before its name.
        if (std::size_t(limit - p) < kCentralSize || u32(p) != kCentralSignature) throw ZipError(kNotZip);
        std::size_t name_size = u16(p + 28), extra_size = u16(p + 30), comment_size = u16(p + 32);
        std::size_t whole = kCentralSize + name_size + extra_size + comment_size;
        if (std::size_t(limit - p) < whole) throw ZipError(kNotZip);
        ZipEntry entry;
        entry.made_by = u16(p + 4);
        entry.flags = u16(p + 8);
        entry.method = u16(p + 10);
        entry.crc32 = u32(p + 16);
        entry.compressed_size = u32(p + 20);
        entry.size = u32(p + 24);
        entry.external = u32(p + 38);
        entry.header_offset = u32(p + 42);
        entry.name.assign(reinterpret_cast<const char*>(p + kCentralSize), name_size);
        entries_.push_back(std::move(entry));
        p += whole;
    }
}

// The Reader keeps a reference to `entry`, which must therefore outlive it.
ZipArchive::Reader ZipArchive::open(const ZipEntry& entry) const {
    std::size_t at = entry.header_offset;
    if (at > block_.size() || block_.size() - at < kLocalSize) throw ZipError(kNotZip);
    const unsigned char* local = block_.data() + at;
    if (u32(local) != kLocalSignature) throw ZipError(kNotZip);
    // The name and extra lengths are read from the local header, since its extra field may differ
    // in length from the central one.
    std::size_t body = at + kLocalSize + u16(local + 26) + u16(local + 28);
    if (entry.method != 0 && entry.method != 8) throw ZipError(kUnsupported);
    // Data that the block cuts short end early and are reported as such at their end.
    std::size_t available = body < block_.size() ? std::min<std::size_t>(entry.compressed_size, block_.size() - body) : 0;
    return Reader(entry, block_.subspan(std::min(body, block_.size()), available));
}

void ZipArchive::Reader::take(const unsigned char* data, std::size_t size, const ZipSink& sink) {
    // Tested before the sink is called, so the sink never receives more than the recorded size,
    // however far a deflated stream expands.
    if (produced_ + size > entry_.size) throw ZipError(kNotZip);  // more data than recorded
    produced_ += size;
    crc_ = std::uint32_t(::crc32_z(crc_, data, size));
    sink(data, size);
}

void ZipArchive::Reader::copy_stored(const ZipSink& sink) {
    for (std::size_t at = 0; at < data_.size(); at += kPiece)
        take(data_.data() + at, std::min(kPiece, data_.size() - at), sink);
}

void ZipArchive::Reader::copy_deflated(const ZipSink& sink) {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw ZipError("flate: cannot start the decompressor");
    // Releases zlib's state on every way out, including an exception raised by the sink.
    struct End {
        z_stream& z;
        ~End() { inflateEnd(&z); }
    } end{z};
    std::array<unsigned char, 256 * 1024> out;
    const unsigned char* in = data_.data();
    std::size_t left = data_.size();
    for (;;) {
        // zlib counts in 32 bits: feed large entries in turns.
        uInt feed = uInt(std::min<std::size_t>(left, 1u << 30));
        z.next_in = const_cast<Bytef*>(in);
        z.avail_in = feed;
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        int rc = inflate(&z, Z_NO_FLUSH);
        std::size_t used = feed - z.avail_in;
        in += used;
        left -= used;
        std::size_t made = out.size() - z.avail_out;
        if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) throw ZipError(std::string("flate: ") + (z.msg ? z.msg : "corrupt input"));
        if (rc == Z_MEM_ERROR) throw ZipError("flate: out of memory");
        // Comes before the end test because the call that returns Z_STREAM_END may also deliver
        // the last bytes.
        if (made > 0) take(out.data(), made, sink);
        if (rc == Z_STREAM_END) return;
        // A full output buffer just leads to another turn with an empty one; a turn that neither
        // reads nor writes means that the input has run out.
        if (rc == Z_BUF_ERROR && used == 0 && made == 0) throw ZipError(kUnexpectedEof);  // input ended mid-stream
    }
}

void ZipArchive::Reader::copy_to(const ZipSink& sink) {
    if (entry_.method == 0) copy_stored(sink);
    else copy_deflated(sink);
    // Size goes before CRC so that shortened data are reported as such, not as a checksum error.
    // The sink has had all the data by now, so they count as verified only once this returns.
    if (produced_ != entry_.size) throw ZipError(kUnexpectedEof);
    if (crc_ != entry_.crc32) throw ZipError(kChecksum);
}

}  // namespace ridara::launcher
