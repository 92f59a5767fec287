#pragma once
// A ZIP writer into memory, for packing the application directory into the
// payload and for making test archives: directory entries of their own, stored or
// deflated files, Unix modes in the external attributes, no archive comment.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ridara::launcher {

class ZipWriter {
public:
    // What an entry's headers say; the defaults describe a regular Unix file.
    struct Header {
        std::uint16_t method = 8;                 // 0 stored, 8 deflated, anything else written as stored
        std::uint16_t made_by = (3 << 8) | 20;    // Unix, ZIP 2.0
        std::uint32_t external = 0100644u << 16;  // Unix mode in the high 16 bits
    };

    // A file; deflated data that would not be smaller are stored instead unless
    // `force_method` is set.
    void add_file(std::string_view name, std::string_view data, const Header& header, bool force_method = false);
    void add_file(std::string_view name, std::string_view data) { add_file(name, data, Header{}); }
    // A directory entry; the name must end in "/".
    void add_directory(std::string_view name, std::uint32_t mode = 040755);

    // Where the last entry's data begin in the archive (for tests that damage them).
    std::size_t last_data_offset() const { return last_data_; }

    // The complete archive: entries, central directory, end record.
    std::string finish();

private:
    void add(std::string_view name, std::string_view stored, std::uint32_t crc, std::size_t size,
             std::uint16_t method, std::uint16_t made_by, std::uint32_t external);

    std::string out_;
    std::string central_;
    std::size_t count_ = 0;
    std::size_t last_data_ = 0;
};

// Raw deflate (no zlib header) of `data` at zlib's default level.
std::string deflate_raw(std::string_view data);

}  // namespace ridara::launcher
