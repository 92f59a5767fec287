/*
 * Builds small PDFs in memory with MuPDF, and measures text or extends an existing PDF with the
 * same library. The constructor makes the document and its Helvetica, embed_font() and
 * type3_font() add further fonts, page() lists the fonts present at that moment in the new page's
 * resources, and save() writes the result. MuPDF raises errors by longjmp, which runs no C++
 * destructors, so strings are prepared before a guarded block and the block itself works on raw
 * pointers and numbers.
 */
#include "support/pdfmake.h"

#include "core/mupdf.h"
#include "core/text.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace ridara::testing {

using mupdf::guarded;

PdfMaker::PdfMaker() {
    pdf_document* doc = nullptr;
    pdf_obj* helv = nullptr;
    guarded([&](fz_context* ctx) {
        doc = pdf_create_document(ctx);
        pdf_obj* dict = pdf_new_dict(ctx, doc, 4);
        fz_try(ctx) {
            pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(Font));
            pdf_dict_put(ctx, dict, PDF_NAME(Subtype), PDF_NAME(Type1));
            pdf_dict_put_name(ctx, dict, PDF_NAME(BaseFont), "Helvetica");
            pdf_dict_put(ctx, dict, PDF_NAME(Encoding), PDF_NAME(WinAnsiEncoding));
            helv = pdf_add_object(ctx, doc, dict);
        }
        fz_always(ctx) pdf_drop_obj(ctx, dict);
        fz_catch(ctx) {
            // When a constructor throws, its destructor does not run, so the document has to be
            // released here.
            pdf_drop_document(ctx, doc);
            doc = nullptr;
            fz_rethrow(ctx);
        }
    });
    doc_ = doc;
    helvetica_ = helv;
}

PdfMaker::~PdfMaker() {
    fz_context* ctx = mupdf::context();
    // The objects go before the document they belong to. Fonts that were not added are null, which
    // the drop calls accept.
    pdf_drop_obj(ctx, embedded_);
    pdf_drop_obj(ctx, type3_);
    pdf_drop_obj(ctx, helvetica_);
    fz_drop_font(ctx, font_);
    pdf_drop_document(ctx, doc_);
}

void PdfMaker::embed_font(const std::filesystem::path& file, bool to_unicode) {
    if (font_) throw std::logic_error("embed_font: a font is embedded already");
    const std::string name = file.string();
    const char* path = name.empty() ? nullptr : name.c_str();
    pdf_document* doc = doc_;
    fz_font* font = nullptr;
    pdf_obj* obj = nullptr;
    guarded([&](fz_context* ctx) {
        font = path ? fz_new_font_from_file(ctx, nullptr, path, 0, 0) : fz_new_base14_font(ctx, "Helvetica");
        obj = pdf_add_cid_font(ctx, doc, font);
        // pdf_add_cid_font writes a ToUnicode map of its own, so a font without one is made by
        // deleting it afterwards.
        if (!to_unicode) pdf_dict_del(ctx, obj, PDF_NAME(ToUnicode));
    });
    // The members are set only after the whole block has succeeded, so a failed call leaves the
    // maker without an embedded font and glyph() still throws.
    font_ = font;
    embedded_ = obj;
}

int PdfMaker::glyph(char32_t c) const {
    if (!font_) throw std::logic_error("glyph: no embedded font");
    int gid = 0;
    fz_font* font = font_;
    guarded([&](fz_context* ctx) { gid = fz_encode_character(ctx, font, int(c)); });
    return gid;
}

std::string PdfMaker::glyphs(std::string_view utf8) const {
    std::string out = "<";
    for (char32_t c : decode_utf8(utf8)) {
        char hex[8];
        // Identity-H reads two bytes per glyph, hence four hex digits each: ids 36 and 69 give
        // <00240045>. A character the font lacks becomes 0000.
        std::snprintf(hex, sizeof hex, "%04X", unsigned(glyph(c)) & 0xFFFF);
        out += hex;
    }
    return out + ">";
}

void PdfMaker::type3_font(int y0, int y1) {
    if (type3_) throw std::logic_error("type3_font: a Type3 font is there already");
    char proc[128];
    // d1 takes the advance and then the box by its corners, while re takes a corner with width and
    // height, hence y1 - y0. For -200 and 800 this gives "500 0 0 -200 500 800 d1 0 -200 500 1000
    // re f".
    std::snprintf(proc, sizeof proc, "500 0 0 %d 500 %d d1 0 %d 500 %d re f", y0, y1, y0, y1 - y0);
    pdf_document* doc = doc_;
    pdf_obj* result = nullptr;
    guarded([&](fz_context* ctx) {
        fz_buffer* buf = nullptr;
        pdf_obj* font = nullptr;
        // fz_var keeps a pointer assigned inside fz_try readable in the clean-up after a longjmp.
        fz_var(buf);
        fz_var(font);
        fz_try(ctx) {
            buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(proc), strlen(proc));
            font = pdf_add_new_dict(ctx, doc, 8);
            pdf_dict_put(ctx, font, PDF_NAME(Type), PDF_NAME(Font));
            pdf_dict_put(ctx, font, PDF_NAME(Subtype), PDF_NAME(Type3));
            pdf_dict_put_rect(ctx, font, PDF_NAME(FontBBox), fz_make_rect(0, float(y0), 500, float(y1)));
            // Glyph units are thousandths of an em, so the 500-unit advance is 5 points at size
            // 10.
            pdf_dict_put_matrix(ctx, font, PDF_NAME(FontMatrix), fz_scale(0.001f, 0.001f));
            pdf_dict_put_int(ctx, font, PDF_NAME(FirstChar), 97);
            pdf_dict_put_int(ctx, font, PDF_NAME(LastChar), 97);
            // Widths needs one entry for each code from FirstChar to LastChar, here just one. The
            // array is borrowed from the dictionary and must not be dropped.
            pdf_array_push_int(ctx, pdf_dict_put_array(ctx, font, PDF_NAME(Widths), 1), 500);
            pdf_obj* enc = pdf_dict_put_dict(ctx, font, PDF_NAME(Encoding), 2);
            pdf_obj* diff = pdf_dict_put_array(ctx, enc, PDF_NAME(Differences), 2);
            pdf_array_push_int(ctx, diff, 97);
            pdf_array_push_name(ctx, diff, "a");
            pdf_obj* procs = pdf_dict_put_dict(ctx, font, PDF_NAME(CharProcs), 1);
            pdf_obj* stream = pdf_add_stream(ctx, doc, buf, nullptr, 0);
            // This call takes over the stream reference, so the clean-up below has none to
            // release.
            pdf_dict_puts_drop(ctx, procs, "a", stream);
            pdf_dict_put_dict(ctx, font, PDF_NAME(Resources), 0);
            // The reference moves to result. With font null the clean-up drops nothing on success,
            // and on an error it drops the unfinished font.
            result = font;
            font = nullptr;
        }
        fz_always(ctx) {
            pdf_drop_obj(ctx, font);
            fz_drop_buffer(ctx, buf);
        }
        fz_catch(ctx) fz_rethrow(ctx);
    });
    type3_ = result;
}

PdfMaker& PdfMaker::page(std::string_view content, float width, float height, int rotate) {
    pdf_document* doc = doc_;
    pdf_obj* helv = helvetica_;
    pdf_obj* emb = embedded_;
    pdf_obj* t3 = type3_;
    const char* data = content.data();
    size_t size = content.size();
    guarded([&](fz_context* ctx) {
        fz_buffer* buf = nullptr;
        pdf_obj* res = nullptr;
        pdf_obj* page = nullptr;
        fz_var(buf);
        fz_var(res);
        fz_var(page);
        fz_try(ctx) {
            buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(data), size);
            res = pdf_new_dict(ctx, doc, 1);
            pdf_obj* fonts = pdf_dict_put_dict(ctx, res, PDF_NAME(Font), 2);
            // The dictionary takes its own reference to each font, so the maker keeps the ones it
            // holds and can use them for the next page.
            pdf_dict_puts(ctx, fonts, "Helv", helv);
            if (emb) pdf_dict_puts(ctx, fonts, "Emb", emb);
            if (t3) pdf_dict_puts(ctx, fonts, "T3", t3);
            page = pdf_add_page(ctx, doc, fz_make_rect(0, 0, width, height), rotate, res, buf);
            // pdf_add_page only creates the page object; this puts it into the page tree, where -1
            // means after the last page.
            pdf_insert_page(ctx, doc, -1, page);
        }
        fz_always(ctx) {
            pdf_drop_obj(ctx, page);
            pdf_drop_obj(ctx, res);
            fz_drop_buffer(ctx, buf);
        }
        fz_catch(ctx) fz_rethrow(ctx);
    });
    return *this;
}

void PdfMaker::save(const std::filesystem::path& path, const std::string& user_password,
                    const std::string& owner_password) const {
    pdf_write_options opts = pdf_default_write_options;
    if (!user_password.empty() || !owner_password.empty()) {
        opts.do_encrypt = PDF_ENCRYPT_AES_128;
        // Both passwords are cut to the size of their option fields. An owner password alone
        // leaves the user password empty, so the file opens without one; a user password alone is
        // used for both roles.
        std::snprintf(opts.upwd_utf8, sizeof opts.upwd_utf8, "%s", user_password.c_str());
        std::snprintf(opts.opwd_utf8, sizeof opts.opwd_utf8, "%s",
                      owner_password.empty() ? user_password.c_str() : owner_password.c_str());
    }
    const std::string name = path.string();
    const char* cpath = name.c_str();
    pdf_document* doc = doc_;
    guarded([&](fz_context* ctx) { pdf_save_document(ctx, doc, cpath, &opts); });
}

std::string text_op(float x, float y, float size, std::string_view text, std::string_view font) {
    std::string escaped;
    for (char c : text) {
        // Parentheses and backslashes delimit or escape a PDF string, so "a(b)" is written as
        // "a\(b\)".
        if (c == '(' || c == ')' || c == '\\') escaped += '\\';
        escaped += c;
    }
    char head[96];
    // Nine significant digits carry a float without loss. The font name is a view with no ending
    // NUL, so its length is passed along, and it must be short enough for the whole head to fit
    // the buffer.
    std::snprintf(head, sizeof head, "BT /%.*s %.9g Tf %.9g %.9g Td (", int(font.size()), font.data(), size, x, y);
    return head + escaped + ") Tj ET\n";
}

float helvetica_width(std::string_view ascii, float size) {
    float width = 0;
    const char* text = ascii.data();
    size_t n = ascii.size();
    guarded([&](fz_context* ctx) {
        fz_font* font = fz_new_base14_font(ctx, "Helvetica");
        fz_try(ctx) {
            // The cast keeps bytes above 127 from turning negative. Advances are summed without
            // kerning, in fractions of an em.
            for (size_t i = 0; i < n; ++i)
                width += fz_advance_glyph(ctx, font, fz_encode_character(ctx, font, (unsigned char)text[i]), 0);
        }
        fz_always(ctx) fz_drop_font(ctx, font);
        fz_catch(ctx) fz_rethrow(ctx);
    });
    // Two glyphs of 0.556 em each at size 10 come to 11.12 points.
    return width * size;
}

void add_drawing(const std::filesystem::path& from, const std::filesystem::path& to, std::string_view content) {
    const mupdf::Document source = mupdf::open_pdf(from);
    pdf_document* doc = source.pdf();
    const std::string target = to.string();
    const char* cpath = target.c_str();
    const unsigned char* data = reinterpret_cast<const unsigned char*>(content.data());
    const size_t size = content.size();
    guarded([&](fz_context* ctx) {
        unsigned char* packed = nullptr;
        fz_buffer* buf = nullptr;
        pdf_obj* dict = nullptr;
        pdf_obj* stream = nullptr;
        pdf_obj* list = nullptr;
        fz_var(packed);
        fz_var(buf);
        fz_var(dict);
        fz_var(stream);
        fz_var(list);
        fz_try(ctx) {
            size_t packed_size = 0;
            packed = fz_new_deflated_data(ctx, &packed_size, data, size, FZ_DEFLATE_BEST);
            buf = fz_new_buffer_from_data(ctx, packed, packed_size);
            packed = nullptr;  // the buffer owns it
            dict = pdf_new_dict(ctx, doc, 1);
            pdf_dict_put(ctx, dict, PDF_NAME(Filter), PDF_NAME(FlateDecode));
            // The last argument says the data is compressed already, so MuPDF stores it as it is;
            // the Filter entry above must match.
            stream = pdf_add_stream(ctx, doc, buf, dict, 1);
            pdf_obj* page = pdf_lookup_page_obj(ctx, doc, 0);
            pdf_obj* old = pdf_dict_get(ctx, page, PDF_NAME(Contents));
            list = pdf_new_array(ctx, doc, 4);
            // Contents may be one stream or an array of them. The entries are copied into a new
            // array, so an old array that other pages share stays unchanged.
            if (pdf_is_array(ctx, old))
                for (int i = 0; i < pdf_array_len(ctx, old); ++i) pdf_array_push(ctx, list, pdf_array_get(ctx, old, i));
            else
                pdf_array_push(ctx, list, old);
            // A viewer runs the streams as one, so the drawing starts with whatever graphics state
            // the page's own content leaves behind.
            pdf_array_push(ctx, list, stream);
            pdf_dict_put(ctx, page, PDF_NAME(Contents), list);
            pdf_write_options opts = pdf_default_write_options;
            pdf_save_document(ctx, doc, cpath, &opts);
        }
        fz_always(ctx) {
            fz_free(ctx, packed);
            pdf_drop_obj(ctx, list);
            pdf_drop_obj(ctx, stream);
            pdf_drop_obj(ctx, dict);
            fz_drop_buffer(ctx, buf);
        }
        fz_catch(ctx) fz_rethrow(ctx);
    });
}

}  // namespace ridara::testing
