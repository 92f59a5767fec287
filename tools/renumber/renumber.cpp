// ridara-renumber IN.pdf OUT.pdf OLD NEW
//
// Writes a copy of a printout in which the invoice number OLD reads NEW: every
// run of shown text whose characters spell OLD gets the character codes of NEW in
// the same font. NEW must have as many characters as OLD, and the font of each
// occurrence must have a glyph for each of them (a subset font has only the
// glyphs its text uses). Only one-byte fonts are handled. Used by tools/make-batch
// to turn the bundled example into large batches; not part of the product.
//
// ridara-renumber --chars IN.pdf OLD    prints the characters every occurrence's font can show.
#include "core/mupdf.h"
#include "core/text.h"

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace ridara;

// One byte code of a shown string: where its hex digits stand in the content.
struct Glyph {
    size_t at;       // offset of the two hex digits
    char32_t ucs;
    std::map<char32_t, int>* codes;  // the font's Unicode -> code map
};

struct FontMaps {
    std::map<int, char32_t> ucs;      // code -> Unicode
    std::map<char32_t, int> codes;    // Unicode -> smallest code
};

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

FontMaps font_maps(pdf_document* doc, pdf_obj* resources, const std::string& name) {
    FontMaps maps;
    fz_context* ctx = mupdf::context();
    pdf_obj* font = pdf_dict_getp(ctx, resources, ("Font/" + name).c_str());
    if (!font) return maps;
    pdf_font_desc* desc = nullptr;
    try {
        mupdf::guarded([&](fz_context* c) { desc = pdf_load_font(c, doc, resources, font); });
    } catch (const std::exception&) {
        return maps;
    }
    if (!desc) return maps;
    for (int code = 0; code < 256; ++code) {
        int cid = desc->encoding ? pdf_lookup_cmap(desc->encoding, code) : code;
        int ucs = -1;
        if (desc->to_unicode) ucs = pdf_lookup_cmap(desc->to_unicode, cid);
        else if (desc->cid_to_ucs && cid >= 0 && size_t(cid) < desc->cid_to_ucs_len) ucs = desc->cid_to_ucs[cid];
        if (ucs <= 0 || ucs == 0xFFFD) continue;
        maps.ucs[code] = char32_t(ucs);
        maps.codes.emplace(char32_t(ucs), code);
    }
    pdf_drop_font(ctx, desc);
    return maps;
}

// The hex strings of a content stream, glyph by glyph, with the font in force.
// Text runs end at every operator other than TJ and Tj (and the kerning numbers
// inside a TJ array), so a number split over two text objects is not found.
std::vector<std::vector<Glyph>> runs(const std::string& content, pdf_document* doc, pdf_obj* resources,
                                     std::map<std::string, FontMaps>& fonts) {
    std::vector<std::vector<Glyph>> out(1);
    std::string last_name;
    FontMaps* font = nullptr;
    size_t i = 0;
    auto end_run = [&] {
        if (!out.back().empty()) out.emplace_back();
    };
    while (i < content.size()) {
        char c = content[i];
        if (c == '<' && i + 1 < content.size() && content[i + 1] != '<') {
            size_t j = i + 1;
            std::vector<size_t> digits;
            for (; j < content.size() && content[j] != '>'; ++j)
                if (hex(content[j]) >= 0) digits.push_back(j);
            for (size_t k = 0; font && k + 1 < digits.size(); k += 2) {
                int code = hex(content[digits[k]]) * 16 + hex(content[digits[k + 1]]);
                auto u = font->ucs.find(code);
                // Two digits of one code stand side by side in what this tool rewrites.
                if (digits[k + 1] != digits[k] + 1) continue;
                out.back().push_back({digits[k], u == font->ucs.end() ? U'\uFFFD' : u->second, &font->codes});
            }
            i = j + 1;
        } else if (c == '<' || c == '>') {
            i += 2;
        } else if (c == '(') {
            // Literal strings are passed over whole (they break a run).
            int depth = 0;
            for (; i < content.size(); ++i) {
                if (content[i] == '\\') ++i;
                else if (content[i] == '(') ++depth;
                else if (content[i] == ')' && --depth == 0) break;
            }
            ++i;
            end_run();
        } else if (c == '/') {
            size_t j = i + 1;
            while (j < content.size() && !std::isspace((unsigned char)content[j]) && !std::strchr("/[]<>()", content[j])) ++j;
            last_name = content.substr(i + 1, j - i - 1);
            i = j;
        } else if (std::isalpha((unsigned char)c) || c == '\'' || c == '"') {
            size_t j = i;
            while (j < content.size() && (std::isalnum((unsigned char)content[j]) || content[j] == '*' ||
                                          content[j] == '\'' || content[j] == '"'))
                ++j;
            std::string op = content.substr(i, j - i);
            if (op == "Tf") {
                auto it = fonts.find(last_name);
                if (it == fonts.end()) it = fonts.emplace(last_name, font_maps(doc, resources, last_name)).first;
                font = &it->second;
            }
            if (op != "TJ" && op != "Tj") end_run();
            i = j;
        } else {
            ++i;
        }
    }
    return out;
}

struct Occurrence {
    std::vector<Glyph> glyphs;
};

// Every place on every page where the runs spell `old`, with the content streams.
struct Found {
    std::vector<std::pair<pdf_obj*, std::string>> streams;  // stream object, its decoded content
    std::vector<std::pair<size_t, Occurrence>> places;      // stream index, glyphs
};

Found find(pdf_document* doc, const std::u32string& old) {
    fz_context* ctx = mupdf::context();
    Found found;
    int pages = pdf_count_pages(ctx, doc);
    for (int p = 0; p < pages; ++p) {
        pdf_obj* page = pdf_lookup_page_obj(ctx, doc, p);
        pdf_obj* resources = pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources));
        pdf_obj* contents = pdf_dict_get(ctx, page, PDF_NAME(Contents));
        std::vector<pdf_obj*> list;
        if (pdf_is_array(ctx, contents))
            for (int k = 0; k < pdf_array_len(ctx, contents); ++k) list.push_back(pdf_array_get(ctx, contents, k));
        else
            list.push_back(contents);
        std::map<std::string, FontMaps>* fonts = new std::map<std::string, FontMaps>();  // kept: glyphs point into it
        for (pdf_obj* stream : list) {
            fz_buffer* buf = pdf_load_stream(ctx, stream);
            unsigned char* data = nullptr;
            size_t n = fz_buffer_storage(ctx, buf, &data);
            std::string content(reinterpret_cast<char*>(data), n);
            fz_drop_buffer(ctx, buf);
            size_t index = found.streams.size();
            found.streams.emplace_back(stream, content);
            for (auto& run : runs(content, doc, resources, *fonts)) {
                for (size_t s = 0; s + old.size() <= run.size(); ++s) {
                    bool match = true;
                    for (size_t k = 0; k < old.size() && match; ++k) match = run[s + k].ucs == old[k];
                    if (!match) continue;
                    found.places.push_back({index, {std::vector<Glyph>(run.begin() + long(s), run.begin() + long(s + old.size()))}});
                    s += old.size() - 1;
                }
            }
        }
    }
    return found;
}

int fail(const std::string& text) {
    std::fprintf(stderr, "ridara-renumber: %s\n", text.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) try {
    fz_context* ctx = mupdf::context();
    bool chars = argc == 4 && std::string(argv[1]) == "--chars";
    if (!chars && argc != 5) return fail("usage: ridara-renumber IN.pdf OUT.pdf OLD NEW | --chars IN.pdf OLD");
    std::string in = chars ? argv[2] : argv[1];
    std::u32string old = decode_utf8(chars ? argv[3] : argv[3]);
    mupdf::Document document = mupdf::open_pdf(in);
    pdf_document* doc = document.pdf();
    Found found = find(doc, old);
    if (found.places.empty()) return fail("no occurrence of the number in " + in);

    if (chars) {
        std::set<char32_t> common;
        bool first = true;
        for (auto& [index, place] : found.places) {
            std::set<char32_t> here;
            for (auto& [u, code] : *place.glyphs.front().codes) here.insert(u);
            if (first) common = here;
            else std::erase_if(common, [&](char32_t u) { return !here.count(u); });
            first = false;
        }
        std::string text;
        for (char32_t u : common) append_utf8(text, u);
        std::printf("%s\n", text.c_str());
        return 0;
    }

    std::u32string replacement = decode_utf8(argv[4]);
    if (replacement.size() != old.size()) return fail("the new number must have as many characters as the old one");
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (auto& [index, place] : found.places) {
        std::string& content = found.streams[index].second;
        for (size_t k = 0; k < old.size(); ++k) {
            const Glyph& g = place.glyphs[k];
            auto code = g.codes->find(replacement[k]);
            if (code == g.codes->end()) return fail("the font of the number has no glyph for a character of the new one");
            content[g.at] = kHex[code->second >> 4];
            content[g.at + 1] = kHex[code->second & 15];
        }
    }
    for (auto& [stream, content] : found.streams) {
        fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(content.data()), content.size());
        pdf_update_stream(ctx, doc, stream, buf, 0);
        fz_drop_buffer(ctx, buf);
    }
    pdf_write_options options = pdf_default_write_options;
    options.do_compress = 1;
    pdf_save_document(ctx, doc, argv[2], &options);
    return 0;
} catch (const std::exception& e) {
    return fail(e.what());
}
