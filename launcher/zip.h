#pragma once
// A ZIP reader over a block of memory: the central directory, and each entry's
// data streamed straight from the block (stored) or through zlib (deflated),
// checked at its end against the entry's CRC-32 and size. Failures raise ZipError
// with the archive's own texts.
#include "platform/failure.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ridara::launcher {

class ZipError : public platform::SystemFailure {
public:
    using SystemFailure::SystemFailure;
};

inline constexpr const char* kNotZip = "zip: not a valid zip file";
inline constexpr const char* kChecksum = "zip: checksum error";
inline constexpr const char* kUnsupported = "zip: unsupported compression algorithm";
inline constexpr const char* kUnexpectedEof = "unexpected EOF";

enum class EntryType { directory, regular, symlink, pipe, char_device, block_device, socket };

struct ZipEntry {
    std::string name;  // as stored, "/" between elements
    std::uint16_t made_by = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t compressed_size = 0;
    std::uint32_t size = 0;
    std::uint32_t external = 0;
    std::uint32_t header_offset = 0;

    // The kind of file, from the system that made the entry and its attributes.
    EntryType type() const;
    // The POSIX permission bits the entry records, or 0 when it records none.
    unsigned mode() const;
};

// Receives one piece of an entry's data; may raise to end the copy.
using ZipSink = std::function<void(const unsigned char* data, std::size_t size)>;

class ZipArchive {
public:
    // Reads the end record and the central directory of `block`, which is neither
    // copied nor owned and must outlive the archive.
    explicit ZipArchive(std::span<const unsigned char> block);

    const std::vector<ZipEntry>& entries() const { return entries_; }

    // An entry opened for reading: its local header checked, its method known.
    class Reader {
    public:
        // Streams all data into `sink`, then checks size and CRC-32.
        void copy_to(const ZipSink& sink);

    private:
        friend class ZipArchive;
        Reader(const ZipEntry& entry, std::span<const unsigned char> data) : entry_(entry), data_(data) {}
        void copy_stored(const ZipSink& sink);
        void copy_deflated(const ZipSink& sink);
        void take(const unsigned char* data, std::size_t size, const ZipSink& sink);

        const ZipEntry& entry_;
        std::span<const unsigned char> data_;  // what the block holds of the compressed data
        std::uint64_t produced_ = 0;
        std::uint32_t crc_ = 0;
    };

    // Fails with kNotZip for a damaged local header, kUnsupported for a method
    // other than stored (0) or deflated (8).
    Reader open(const ZipEntry& entry) const;

private:
    std::span<const unsigned char> block_;
    std::vector<ZipEntry> entries_;
};

}  // namespace ridara::launcher
