// Makes a large batch out of the bundled example: every invoice copied under new
// numbers, in its export and on its printout alike, so that the copies reconcile
// and convert as the originals do.
//
// usage: make-batch EXAMPLE_DIR OUT_DIR ROUNDS
//
// Round k (1..ROUNDS) writes each export as <name>_r<k>.epp and each printout as
// <name>_r<k>.pdf. A number such as 12/2024 becomes 12/2xyz: the last three digits
// of its last part are replaced, only with digits that the printout's fonts hold,
// so the printed glyphs change and nothing else of the page does.
//
// Beside them: expected.txt, the OK lines the batch must give (the example's
// expected lines under the new numbers), and inputs.sha256, the inputs' digests
// (tools/check-batch compares a converted batch with both).
#include "core/mupdf.h"
#include "invoice/epp.h"
#include "invoice/index.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace ridara;

namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_bytes(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

// A font of the current page, with what is needed to cut its strings into codes.
struct Font {
    pdf_font_desc* desc = nullptr;
    int bytes = 1;  // per character code
};

// Goes from character code to CID through the encoding, then from CID to Unicode. A ToUnicode map,
// where the font has one, decides alone: a CID it lacks is not looked up in the table. -1 means no
// mapping.
int unicode_of(const Font& font, int code) {
    int cid = pdf_lookup_cmap(font.desc->encoding, code);
    if (cid < 0) return -1;
    if (font.desc->to_unicode) return pdf_lookup_cmap(font.desc->to_unicode, cid);
    if (size_t(cid) < font.desc->cid_to_ucs_len) return font.desc->cid_to_ucs[cid];
    return -1;
}

// One shown character: where its hex code stands in the content stream.
struct Glyph {
    // Stays valid while the stream is edited, because a code is replaced by one of the same
    // length.
    size_t at;  // offset of its hex digits
    // Null when no font was selected before the string. `unicode` is then -1, which matches no
    // digit or slash, so the replacement never reaches the null pointer.
    const Font* font;
    int unicode;
};

bool is_delimiter(char c) { return std::string_view("()<>[]{}/%").find(c) != std::string_view::npos; }
// The white space of PDF syntax, which includes the zero byte.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0; }

// Makes one attempt at one new number: opens the printout, edits its content streams in memory and
// saves the result elsewhere, so the source file stays as it was. After `run` the open document
// may hold edits, which is why `main` builds a new object for each candidate.
class Renumberer {
public:
    // Both numbers must have the same length, since they are compared and replaced position by
    // position; `main` ensures it by exchanging three digits for three.
    Renumberer(const fs::path& pdf, std::string old_number, std::string new_number)
        : old_(std::move(old_number)), new_(std::move(new_number)) {
        doc_ = mupdf::open_pdf(pdf);
    }
    ~Renumberer() {
        for (auto& [name, font] : fonts_) pdf_drop_font(mupdf::context(), font.desc);
    }

    // False when a font lacks a digit of the new number or the number is not shown.
    bool run(const fs::path& out) {
        int replaced = 0;
        const int pages = doc_.page_count();
        for (int i = 0; i < pages; ++i) {
            pdf_obj* page = nullptr;
            pdf_document* pdf = doc_.pdf();
            mupdf::guarded([&](fz_context* ctx) { page = pdf_lookup_page_obj(ctx, pdf, i); });
            std::vector<pdf_obj*> streams;
            mupdf::guarded([&](fz_context* ctx) {
                // A page's content is one stream or an array of them. Each is scanned on its own,
                // so the number has to stand whole within one stream.
                pdf_obj* contents = pdf_dict_get(ctx, page, PDF_NAME(Contents));
                if (pdf_is_array(ctx, contents))
                    for (int k = 0; k < pdf_array_len(ctx, contents); ++k) streams.push_back(pdf_array_get(ctx, contents, k));
                else if (contents)
                    streams.push_back(contents);
                // Resources may be set on a parent node of the page tree instead of the page
                // itself.
                resources_ = pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources));
            });
            // A font name such as /F1 has a meaning only within its page's resources, so the next
            // page must not find this page's entry.
            fonts_.clear();
            for (pdf_obj* stream : streams) {
                int n = renumber_stream(stream);
                // One missing digit ends the attempt before anything is saved, so no
                // half-renumbered printout is left behind.
                if (n < 0) return false;
                replaced += n;
            }
        }
        if (replaced == 0) return false;
        const std::string name = out.string();
        pdf_document* pdf = doc_.pdf();
        mupdf::guarded([&](fz_context* ctx) {
            pdf_write_options options = pdf_default_write_options;
            // The edited streams went back uncompressed; this compresses them on saving.
            options.do_compress = 1;
            pdf_save_document(ctx, pdf, name.c_str(), &options);
        });
        return true;
    }

private:
    // Loads a font on first use and keeps it under its resource name; null if the page has no such
    // font. Entries of a std::map do not move, so the pointers held by glyphs stay good while
    // further fonts are added.
    const Font* font(const std::string& name) {
        auto it = fonts_.find(name);
        if (it != fonts_.end()) return &it->second;
        Font f;
        pdf_document* pdf = doc_.pdf();
        pdf_obj* resources = resources_;
        const char* key = name.c_str();
        mupdf::guarded([&](fz_context* ctx) {
            pdf_obj* dict = pdf_dict_gets(ctx, pdf_dict_get(ctx, resources, PDF_NAME(Font)), key);
            if (!dict) return;
            f.desc = pdf_load_font(ctx, pdf, resources, dict);
            // Strings in a Type0 font are read as two-byte codes, in other fonts as one-byte
            // codes.
            f.bytes = pdf_name_eq(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Subtype)), PDF_NAME(Type0)) ? 2 : 1;
        });
        if (!f.desc) return nullptr;
        return &(fonts_[name] = f);
    }

    // The code of a character in a font, or -1.
    static int code_of(const Font& font, int unicode) {
        // The search tries codes upwards and takes the first that shows the character: up to
        // 65,536 lookups for a two-byte font, 256 for the others.
        const int last = font.bytes == 2 ? 0xFFFF : 0xFF;
        for (int code = 0; code <= last; ++code)
            if (unicode_of(font, code) == unicode) return code;
        return -1;
    }

    // Replaces the number in one content stream: the count, or -1 on a missing digit.
    int renumber_stream(pdf_obj* stream) {
        std::string data;
        pdf_document* pdf = doc_.pdf();
        mupdf::guarded([&](fz_context* ctx) {
            fz_buffer* buf = pdf_load_stream(ctx, stream);
            unsigned char* bytes = nullptr;
            size_t n = fz_buffer_storage(ctx, buf, &bytes);
            data.assign(reinterpret_cast<char*>(bytes), n);
            fz_drop_buffer(ctx, buf);
        });

        // Glyphs that follow one another without a text move between them. The number is looked
        // for inside one run, so digits from separate places on the page are not joined.
        std::vector<std::vector<Glyph>> runs(1);
        std::vector<std::string> tokens;
        const Font* current = nullptr;
        for (size_t i = 0; i < data.size();) {
            char c = data[i];
            if (is_space(c)) {
                ++i;
            } else if (c == '%') {
                while (i < data.size() && data[i] != '\n' && data[i] != '\r') ++i;
            } else if (c == '<' && i + 1 < data.size() && data[i + 1] == '<') {
                // Opens a dictionary, not a hex string; taken first, or its content would be read
                // as codes.
                i += 2;
            } else if (c == '<') {
                size_t end = data.find('>', i);
                if (end == std::string::npos) break;
                const int digits = current ? current->bytes * 2 : 2;
                // With two-byte codes, <00130014> gives glyphs at the first and the fifth digit. A
                // rest shorter than one code is passed over.
                for (size_t at = i + 1; at + size_t(digits) <= end; at += size_t(digits)) {
                    int code = std::stoi(data.substr(at, size_t(digits)), nullptr, 16);
                    runs.back().push_back({at, current, current ? unicode_of(*current, code) : -1});
                }
                i = end + 1;
            } else if (c == '(') {
                // Literal strings are skipped, not read, so only numbers shown through hex strings
                // are found. An escaped parenthesis does not count, and nested pairs do: the
                // string ends where the depth returns to 0.
                for (int depth = 0; i < data.size(); ++i) {
                    if (data[i] == '\\') ++i;
                    else if (data[i] == '(') ++depth;
                    else if (data[i] == ')' && --depth == 0) break;
                }
                ++i;
                // The skipped text would otherwise leave the digits before and after it side by
                // side.
                runs.emplace_back();
            } else if (c == '[' || c == ']' || c == '>' || c == '{' || c == '}') {
                // Brackets do not end a run: in [<0013> -5 <0014>] TJ the two glyphs stay
                // neighbours, and the spacing between them becomes an ordinary token.
                ++i;
            } else {
                // The first character is taken whatever it is, so the slash of a name stays with
                // it ("/F1") and the scan moves on.
                size_t start = i++;
                while (i < data.size() && !is_space(data[i]) && (!is_delimiter(data[i]) || i == start)) ++i;
                std::string token = data.substr(start, i - start);
                // "Tf" itself is not in the list yet: for "/F1 12 Tf" the last token is the size
                // and the one before it the name.
                if (token == "Tf" && tokens.size() >= 2 && tokens[tokens.size() - 2].starts_with("/"))
                    current = font(tokens[tokens.size() - 2].substr(1));
                else if (token == "Td" || token == "TD" || token == "Tm" || token == "T*" || token == "ET" || token == "BT")
                    runs.emplace_back();
                tokens.push_back(std::move(token));
                // Only the two tokens before "Tf" are ever looked at, so a short tail is enough.
                if (tokens.size() > 4) tokens.erase(tokens.begin());
            }
        }

        int replaced = 0;
        const std::u32string old_text(old_.begin(), old_.end()), new_text(new_.begin(), new_.end());
        for (const auto& run : runs) {
            // Written as a sum because the sizes are unsigned: a run shorter than the number is
            // passed over instead of wrapping around.
            for (size_t s = 0; s + old_text.size() <= run.size(); ++s) {
                bool match = true;
                for (size_t k = 0; k < old_text.size() && match; ++k) match = run[s + k].unicode == int(old_text[k]);
                auto digit = [&](size_t k) { return k < run.size() && run[k].unicode >= '0' && run[k].unicode <= '9'; };
                // A digit on either side means a longer number: 2/2024 is not replaced inside
                // 12/2024, where a 1 stands before the match.
                if (!match || (s > 0 && digit(s - 1)) || digit(s + old_text.size())) continue;
                for (size_t k = 0; k < old_text.size(); ++k) {
                    // From 12/2024 to 12/2000 only the last two digits are rewritten, so the font
                    // needs no code for those that stay.
                    if (old_text[k] == new_text[k]) continue;
                    const Glyph& g = run[s + k];
                    int code = code_of(*g.font, int(new_text[k]));
                    if (code < 0) return -1;
                    char hex[8];
                    std::snprintf(hex, sizeof hex, g.font->bytes == 2 ? "%04X" : "%02X", code);
                    data.replace(g.at, size_t(g.font->bytes * 2), hex);
                }
                ++replaced;
            }
        }
        if (replaced == 0) return 0;
        mupdf::guarded([&](fz_context* ctx) {
            fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(data.data()),
                                                            data.size());
            // The last argument says that the data is not compressed. The buffer is dropped
            // whether or not the update fails, and a failure is passed on.
            fz_try(ctx) { pdf_update_stream(ctx, pdf, stream, buf, 0); }
            fz_always(ctx) { fz_drop_buffer(ctx, buf); }
            fz_catch(ctx) { fz_rethrow(ctx); }
        });
        return replaced;
    }

    std::string old_, new_;
    mupdf::Document doc_;
    // Belongs to the open document. `run` sets it for each page before reading the streams,
    // because `font` looks names up in it.
    pdf_obj* resources_ = nullptr;
    std::map<std::string, Font> fonts_;
};

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, or the loop would not end.
std::string replaced_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
}

std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr))
        throw std::runtime_error("SHA-256 failed");
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// The example's OK lines by number ("12/2024" -> "OK   FS_12_2024_ZUGFeRD   ..."),
// from its expected.tsv (number in the second column, line in the third).
std::map<std::string, std::string> expected_lines(const fs::path& example) {
    std::map<std::string, std::string> lines;
    std::istringstream tsv(read_bytes(example / "expected.tsv"));
    for (std::string row; std::getline(tsv, row);) {
        std::vector<std::string> cells;
        std::istringstream cut(row);
        for (std::string cell; std::getline(cut, cell, '\t');) cells.push_back(cell);
        // Short rows and lines that do not start with "OK " are left out; for a repeated number
        // the last row counts.
        if (cells.size() >= 3 && cells[2].starts_with("OK ")) lines[cells[1]] = cells[2];
    }
    return lines;
}

// An OK line under a new number: its output name holds the number with '_' for '/'.
std::string renumbered_line(const std::string& line, const std::string& number, const std::string& made) {
    // The text around the number keeps it whole: "_2_2024_ZUGFeRD" does not occur in
    // "FS_12_2024_ZUGFeRD".
    auto name = [](std::string n) {
        std::replace(n.begin(), n.end(), '/', '_');
        return "_" + n + "_ZUGFeRD";
    };
    return replaced_all(line, name(number), name(made));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make-batch EXAMPLE_DIR OUT_DIR ROUNDS\n");
        return 1;
    }
    const fs::path example = argv[1], out = argv[2];
    const int rounds = std::stoi(argv[3]);
    try {
        fs::create_directories(out);
        std::vector<fs::path> epps, pdfs;
        for (const auto& e : fs::directory_iterator(example)) {
            if (e.path().extension() == ".epp") epps.push_back(e.path());
            if (e.path().extension() == ".pdf") pdfs.push_back(e.path());
        }
        // Directory order is unspecified; sorting makes the order of work the same on each run.
        std::sort(epps.begin(), epps.end());
        std::sort(pdfs.begin(), pdfs.end());
        const PdfIndex printouts = index(pdfs);

        // Per number, the new numbers of every round, made on its printout.
        std::map<std::string, std::vector<std::string>> numbers;
        for (const auto& epp : epps) {
            for (const auto& document : parse(epp).documents) {
                const std::string number(FsHeader(document.header).number());
                const auto found = printouts.find(number);
                if (found == printouts.end() || found->second.size() != 1)
                    throw std::runtime_error("no single printout for " + number);
                const fs::path printout = found->second.front().pdf;
                const size_t slash = number.rfind('/');
                // At least three characters must follow the slash, so the exchange never touches
                // it: 12/2024 passes (7 - 2 = 5), 1/24 does not (4 - 1 = 3).
                if (slash == std::string::npos || number.size() - slash < 4)
                    throw std::runtime_error("cannot renumber " + number);
                const std::string stem = number.substr(0, number.size() - 3);
                // An invoice that a second export repeats finds its list full, so it keeps the
                // numbers already made.
                auto& made = numbers[number];
                // A candidate that fails uses up no round; the next is tried until there are
                // enough or 000 to 999 are spent.
                for (int n = 0; n < 1000 && int(made.size()) < rounds; ++n) {
                    char digits[4];
                    std::snprintf(digits, sizeof digits, "%03d", n);
                    const std::string candidate = stem + digits;
                    if (candidate == number) continue;
                    // The suffix is the round this candidate would fill, the same k under which
                    // the exports below pick their numbers. A candidate that returns false has
                    // saved nothing, so the name is free for the next.
                    const fs::path target =
                        out / (printout.stem().string() + "_r" + std::to_string(made.size() + 1) + ".pdf");
                    if (Renumberer(printout, number, candidate).run(target)) made.push_back(candidate);
                }
                // From here on each number has an entry for every round, which the index k - 1
                // below relies on.
                if (int(made.size()) < rounds) throw std::runtime_error("too few numbers for " + number);
            }
        }
        for (const auto& epp : epps) {
            const std::string original = read_bytes(epp);
            for (int k = 1; k <= rounds; ++k) {
                std::string copy = original;
                // The quotes are part of the search, so "2/2024" is not found within "12/2024".
                // The export is edited as raw bytes, which leaves its encoding alone.
                for (const auto& [number, made] : numbers)
                    copy = replaced_all(copy, "\"" + number + "\"", "\"" + made[size_t(k - 1)] + "\"");
                write_bytes(out / (epp.stem().string() + "_r" + std::to_string(k) + ".epp"), copy);
            }
        }

        const auto lines = expected_lines(example);
        std::string expected;
        for (const auto& [number, made] : numbers) {
            const auto line = lines.find(number);
            if (line == lines.end()) throw std::runtime_error("no expected line for " + number);
            for (const auto& new_number : made) expected += renumbered_line(line->second, number, new_number) + "\n";
        }
        write_bytes(out / "expected.txt", expected);
        std::vector<fs::path> inputs;
        for (const auto& e : fs::directory_iterator(out))
            if (e.path().extension() == ".epp" || e.path().extension() == ".pdf") inputs.push_back(e.path());
        // Gives the digest list a fixed order, by path.
        std::sort(inputs.begin(), inputs.end());
        std::string digests;
        // Digest, two spaces and bare file name is the form that `sha256sum -c` reads when run in
        // that folder.
        for (const auto& input : inputs) digests += sha256_hex(read_bytes(input)) + "  " + input.filename().string() + "\n";
        write_bytes(out / "inputs.sha256", digests);
        std::printf("%zu invoices in %d rounds in %s\n", numbers.size() * size_t(rounds), rounds, out.string().c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make-batch: %s\n", e.what());
        return 1;
    }
}
