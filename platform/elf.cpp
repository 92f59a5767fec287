/*
 * Reads selected tables of an ELF file straight from disk, without loading it. Each query on a
 * file opens its own ElfFile, checks the header and then follows the offsets stored there to
 * program headers or sections. A file that cannot be opened throws, whereas a structure cut short
 * by the end of the file comes back as nullopt, and the caller skips it or stops with what it has
 * gathered. compare_versions works on text alone.
 */
#ifndef _WIN32
#include "platform/elf.h"
#include "platform/failure.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "platform/launch.h"

namespace ridara::platform {

namespace fs = std::filesystem;

namespace {

// A read-only window on the file: whole structures at given offsets, every read checked.
class ElfFile {
public:
    explicit ElfFile(const fs::path& file) : path_(file), in_(file, std::ios::binary) {
        if (!in_) throw SystemFailure("open " + path_to_utf8(file) + ": cannot read the file");
    }

    template <class T>
    std::optional<T> read(std::uint64_t offset) {
        T value{};
        // An earlier read past the end leaves the stream failed, and seekg would then do nothing;
        // clearing first keeps reads independent of each other.
        in_.clear();
        in_.seekg(std::streamoff(offset));
        if (!in_.read(reinterpret_cast<char*>(&value), sizeof value)) return std::nullopt;
        return value;
    }

    // Stops at a null byte, at the end of the file or after 4096 bytes, so a wrong offset cannot
    // pull in the whole file; an offset past the end gives an empty string.
    std::string string_at(std::uint64_t offset) {
        std::string text;
        in_.clear();
        in_.seekg(std::streamoff(offset));
        for (char c; text.size() < 4096 && in_.get(c) && c != '\0';) text += c;
        return text;
    }

    std::optional<Elf64_Ehdr> header() {
        auto h = read<Elf64_Ehdr>(0);
        if (!h || std::memcmp(h->e_ident, ELFMAG, SELFMAG) != 0 || h->e_ident[EI_CLASS] != ELFCLASS64 ||
            h->e_ident[EI_DATA] != ELFDATA2LSB)
            return std::nullopt;
        return h;
    }

private:
    fs::path path_;
    std::ifstream in_;
};

std::optional<Elf64_Shdr> section(ElfFile& elf, const Elf64_Ehdr& h, unsigned index) {
    if (index >= h.e_shnum) return std::nullopt;
    // The stride comes from the header, not from sizeof: with e_shoff 1000 and e_shentsize 64,
    // index 2 is read at 1128.
    return elf.read<Elf64_Shdr>(h.e_shoff + std::uint64_t(index) * h.e_shentsize);
}

// The auxiliary entries of one library's need, each a version name.
void read_aux(ElfFile& elf, std::uint64_t at, unsigned count, std::uint64_t strings, const std::string& library,
              std::vector<VersionNeed>& needs) {
    for (unsigned i = 0; i < count; ++i) {
        auto aux = elf.read<Elf64_Vernaux>(at);
        if (!aux) return;
        needs.push_back({library, elf.string_at(strings + aux->vna_name)});
        // vna_next is relative to the current entry and 0 marks the last, so without this stop the
        // same entry would be read again until count ran out.
        if (aux->vna_next == 0) return;
        at += aux->vna_next;
    }
}

}  // namespace

bool is_elf(const fs::path& file) {
    std::error_code ec;
    // Missing paths and folders answer false here, before the ElfFile constructor could throw for
    // them.
    if (!fs::is_regular_file(file, ec)) return false;
    ElfFile elf(file);
    return elf.header().has_value();
}

std::string elf_interpreter(const fs::path& file) {
    ElfFile elf(file);
    auto h = elf.header();
    if (!h) return "";
    for (unsigned i = 0; i < h->e_phnum; ++i) {
        auto ph = elf.read<Elf64_Phdr>(h->e_phoff + std::uint64_t(i) * h->e_phentsize);
        if (ph && ph->p_type == PT_INTERP) return elf.string_at(ph->p_offset);
    }
    return "";
}

std::vector<VersionNeed> elf_version_needs(const fs::path& file) {
    ElfFile elf(file);
    std::vector<VersionNeed> needs;
    auto h = elf.header();
    if (!h) return needs;
    for (unsigned i = 0; i < h->e_shnum; ++i) {
        auto sh = section(elf, *h, i);
        if (!sh || sh->sh_type != SHT_GNU_verneed) continue;
        // sh_link is the index of the string table that vn_file and vna_name point into.
        auto strings = section(elf, *h, sh->sh_link);
        if (!strings) return needs;
        std::uint64_t at = sh->sh_offset;
        for (unsigned n = 0; n < sh->sh_info; ++n) {
            auto need = elf.read<Elf64_Verneed>(at);
            if (!need) break;
            std::string library = elf.string_at(strings->sh_offset + need->vn_file);
            // vn_aux, like vn_next, counts from the start of this need record, so at must not move
            // before this call.
            read_aux(elf, at + need->vn_aux, need->vn_cnt, strings->sh_offset, library, needs);
            if (need->vn_next == 0) break;
            at += need->vn_next;
        }
    }
    return needs;
}

// Parts compare as numbers: for "2.9" and "2.28" the 2s match, then 9 < 28 gives -1. A missing
// part counts as 0, so "2" equals "2.0", and characters other than digits are skipped.
int compare_versions(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        unsigned long x = 0, y = 0;
        for (; i < a.size() && a[i] != '.'; ++i)
            if (a[i] >= '0' && a[i] <= '9') x = x * 10 + unsigned(a[i] - '0');
        for (; j < b.size() && b[j] != '.'; ++j)
            if (b[j] >= '0' && b[j] <= '9') y = y * 10 + unsigned(b[j] - '0');
        if (x != y) return x < y ? -1 : 1;
        ++i, ++j;
    }
    return 0;
}

}  // namespace ridara::platform
#endif
