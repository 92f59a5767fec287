#include "pdf/prepare.h"

#include "core/text.h"
#include "core/utf8path.h"
#include "invoice/pdftext.h"
#include "pdf/pagetree.h"

#include <openssl/rand.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

namespace ridara {
namespace {

constexpr const char* kSignedOrAttached = "PDF zawiera podpis lub załączniki";
constexpr const char* kNoRoomForTest = "Brak miejsca na oznaczenie TEST";

constexpr const char* kMarkingText = kTestMarking.data();  // NUL-terminated: a literal
constexpr const char* kMarkingFont = "TestFont";

// The PDF/A-3B identification; packaging later replaces it in the same stream.
constexpr const char* kXmpPacket =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\""
    " pdfaid:part=\"3\" pdfaid:conformance=\"B\"/>"
    "</rdf:RDF>"
    "</x:xmpmeta>";

// ---------------------------------------------------------------------------
// Plain MuPDF helpers: C data only, errors leave by fz_throw and are turned into
// C++ failures by mupdf::guarded at the call site.

pdf_obj* catalog(fz_context* ctx, pdf_document* doc) {
    return pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
}

int embedded_files_or_signatures(fz_context* ctx, pdf_document* doc) {
    pdf_obj* root = catalog(ctx, doc);
    pdf_obj* names = pdf_dict_getp(ctx, root, "Names/EmbeddedFiles/Names");
    if (pdf_is_array(ctx, names) && pdf_array_len(ctx, names) > 0) return 1;
    // A tree that keeps its entries only under /Kids holds embedded files just the same.
    pdf_obj* tree = pdf_dict_getp(ctx, root, "Names/EmbeddedFiles");
    if (pdf_is_dict(ctx, tree) && pdf_dict_get(ctx, tree, PDF_NAME(Kids))) {
        pdf_obj* flat = pdf_load_name_tree(ctx, doc, PDF_NAME(EmbeddedFiles));
        int count = pdf_dict_len(ctx, flat);
        pdf_drop_obj(ctx, flat);
        if (count > 0) return 1;
    }
    pdf_obj* flags = pdf_dict_getp(ctx, root, "AcroForm/SigFlags");
    return pdf_is_int(ctx, flags) && pdf_to_int64(ctx, flags) > 0;
}

// Page geometry in the page's displayed space (rotated, y down, origin top left).
struct Geometry {
    fz_matrix to_user;     // displayed space -> PDF user space
    fz_matrix to_page;     // displayed space -> unrotated page coordinates
    float height = 0;      // displayed height
};

Geometry page_geometry(fz_context* ctx, pdf_obj* pageobj) {
    fz_rect box;
    fz_matrix ctm;
    pdf_page_obj_transform(ctx, pageobj, &box, &ctm);
    // The same transform without the rotation: user space -> unrotated page, in the
    // page space of the text operations, which the transform's UserUnit scales
    // (an integer UserUnit as much as a real one).
    const float unit = fz_matrix_expansion(ctm);
    fz_matrix unrotated = fz_scale(unit, -unit);
    fz_rect moved = fz_transform_rect(box, unrotated);
    unrotated = fz_concat(unrotated, fz_translate(-moved.x0, -moved.y0));

    Geometry g;
    g.to_user = fz_invert_matrix(ctm);
    g.to_page = fz_concat(g.to_user, unrotated);
    fz_rect shown = fz_transform_rect(box, ctm);
    g.height = shown.y1 - shown.y0;
    return g;
}

// Skips the data of an inline image, which may hold any bytes.
void skip_inline_image(fz_context* ctx, fz_stream* stm) {
    // After ID: one white-space byte, then data up to white space + "EI" + a delimiter.
    int c = fz_read_byte(ctx, stm);
    if (c == EOF) return;
    int before = ' ', last = c;
    for (;;) {
        c = fz_read_byte(ctx, stm);
        if (c == EOF) return;
        bool white_before = before == ' ' || before == '\n' || before == '\r' || before == '\t' || before == '\f' ||
                            before == 0;
        if (white_before && last == 'E' && c == 'I') {
            int next = fz_peek_byte(ctx, stm);
            if (next == EOF || std::strchr(" \t\r\n\f/[<(%", next) || next == 0) return;
        }
        before = last;
        last = c;
    }
}

// Counts the graphics-state operators of a content stream: `missing` is the
// number of Q without an open q, `open` the number of q left open at the end.
// Strings, names, comments and inline image data are no operators.
void count_graphics_states(fz_context* ctx, fz_stream* stm, int* missing, int* open) {
    pdf_lexbuf lb;
    pdf_lexbuf_init(ctx, &lb, PDF_LEXBUF_SMALL);
    fz_try(ctx) {
        for (;;) {
            pdf_token tok = pdf_lex(ctx, stm, &lb);
            if (tok == PDF_TOK_EOF) break;
            if (tok != PDF_TOK_KEYWORD) continue;
            if (std::strcmp(lb.scratch, "q") == 0) {
                ++*open;
            } else if (std::strcmp(lb.scratch, "Q") == 0) {
                if (*open > 0)
                    --*open;
                else
                    ++*missing;
            } else if (std::strcmp(lb.scratch, "ID") == 0) {
                skip_inline_image(ctx, stm);
            }
        }
    }
    fz_always(ctx) pdf_lexbuf_fin(ctx, &lb);
    fz_catch(ctx) fz_rethrow(ctx);
}

pdf_obj* new_content_stream(fz_context* ctx, pdf_document* doc, const char* data, size_t len) {
    fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(data), len);
    pdf_obj* ref = nullptr;
    fz_try(ctx) ref = pdf_add_stream(ctx, doc, buf, nullptr, 0);
    fz_always(ctx) fz_drop_buffer(ctx, buf);
    fz_catch(ctx) fz_rethrow(ctx);
    return ref;
}

void push_repeated(fz_context* ctx, pdf_document* doc, pdf_obj* array, const char* op, int count) {
    if (count <= 0) return;
    fz_buffer* buf = fz_new_buffer(ctx, 2 * count);
    fz_try(ctx) {
        for (int i = 0; i < count; ++i) fz_append_printf(ctx, buf, "%s\n", op);
        pdf_array_push_drop(ctx, array, pdf_add_stream(ctx, doc, buf, nullptr, 0));
    }
    fz_always(ctx) fz_drop_buffer(ctx, buf);
    fz_catch(ctx) fz_rethrow(ctx);
}

// Puts the page's content into one save/restore pair of its own (balanced
// first, so that no Q of it closes the pair early) and appends the marking
// stream: the marking is drawn last and in the default graphics state, whatever
// text render mode, clip, transparency, matrix or spacing the page leaves set.
void append_marking(fz_context* ctx, pdf_document* doc, pdf_obj* pageobj, const char* marking, size_t len) {
    pdf_obj* old = pdf_dict_get(ctx, pageobj, PDF_NAME(Contents));
    int missing = 0, open = 0;
    if (old) {
        fz_stream* stm = pdf_open_contents_stream(ctx, doc, old);
        fz_try(ctx) count_graphics_states(ctx, stm, &missing, &open);
        fz_always(ctx) fz_drop_stream(ctx, stm);
        fz_catch(ctx) fz_rethrow(ctx);
    }
    pdf_obj* contents = pdf_new_array(ctx, doc, 4);
    fz_try(ctx) {
        push_repeated(ctx, doc, contents, "q", missing + 1);
        if (pdf_is_array(ctx, old)) {
            int n = pdf_array_len(ctx, old);
            for (int i = 0; i < n; ++i) {
                pdf_obj* part = pdf_array_get(ctx, old, i);
                // Streams are indirect; anything else is copied, never shared.
                if (pdf_is_indirect(ctx, part))
                    pdf_array_push(ctx, contents, part);
                else
                    pdf_array_push_drop(ctx, contents, pdf_deep_copy_obj(ctx, part));
            }
        } else if (pdf_is_indirect(ctx, old)) {
            pdf_array_push(ctx, contents, old);
        }
        push_repeated(ctx, doc, contents, "Q", open + 1);
        pdf_array_push_drop(ctx, contents, new_content_stream(ctx, doc, marking, len));
        pdf_dict_put(ctx, pageobj, PDF_NAME(Contents), contents);
    }
    fz_always(ctx) pdf_drop_obj(ctx, contents);
    fz_catch(ctx) fz_rethrow(ctx);
}

// Puts the marking font into the font resources the page uses and writes the
// resource name into `name` (TestFont, or TestFont<n> when a foreign font
// already holds that name).
void add_font_resource(fz_context* ctx, pdf_obj* pageobj, pdf_obj* font, char* name, size_t size) {
    pdf_obj* res = pdf_dict_get_inheritable(ctx, pageobj, PDF_NAME(Resources));
    if (!pdf_is_dict(ctx, res)) res = pdf_dict_put_dict(ctx, pageobj, PDF_NAME(Resources), 2);
    pdf_obj* fonts = pdf_dict_get(ctx, res, PDF_NAME(Font));
    if (!pdf_is_dict(ctx, fonts)) fonts = pdf_dict_put_dict(ctx, res, PDF_NAME(Font), 1);
    for (int n = 0;; ++n) {
        if (n == 0)
            std::snprintf(name, size, "%s", kMarkingFont);
        else
            std::snprintf(name, size, "%s%d", kMarkingFont, n);
        pdf_obj* held = pdf_dict_gets(ctx, fonts, name);
        if (!held) {
            pdf_dict_puts(ctx, fonts, name, font);
            return;
        }
        if (pdf_is_indirect(ctx, held) && pdf_to_num(ctx, held) == pdf_to_num(ctx, font)) return;
    }
}

void repair_optional_content(fz_context* ctx, pdf_document* doc) {
    pdf_obj* config = pdf_dict_getp(ctx, catalog(ctx, doc), "OCProperties/D");
    if (!pdf_is_dict(ctx, config)) return;
    pdf_dict_del(ctx, config, PDF_NAME(AS));
    pdf_dict_put_text_string(ctx, config, PDF_NAME(Name), "Print");
}

void store_xmp(fz_context* ctx, pdf_document* doc) {
    pdf_obj* root = catalog(ctx, doc);
    fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(kXmpPacket),
                                                   std::strlen(kXmpPacket));
    pdf_obj* dict = nullptr;
    fz_var(dict);
    fz_try(ctx) {
        pdf_obj* meta = pdf_dict_get(ctx, root, PDF_NAME(Metadata));
        if (pdf_is_indirect(ctx, meta) && pdf_is_stream(ctx, meta)) {
            pdf_update_stream(ctx, doc, meta, buf, 0);
        } else {
            dict = pdf_new_dict(ctx, doc, 3);
            pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(Metadata));
            pdf_dict_put(ctx, dict, PDF_NAME(Subtype), PDF_NAME(XML));
            pdf_dict_put_drop(ctx, root, PDF_NAME(Metadata), pdf_add_stream(ctx, doc, buf, dict, 0));
        }
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, dict);
        fz_drop_buffer(ctx, buf);
    }
    fz_catch(ctx) fz_rethrow(ctx);
}

void repair_cid_fonts(fz_context* ctx, pdf_document* doc) {
    int count = pdf_xref_len(ctx, doc);
    for (int num = 1; num < count; ++num) {
        pdf_obj* obj = pdf_load_object(ctx, doc, num);  // null for a free entry
        fz_try(ctx) {
            if (pdf_is_dict(ctx, obj)) {
                if (pdf_name_eq(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Subtype)), PDF_NAME(CIDFontType2))) {
                    pdf_obj* map = pdf_dict_get(ctx, obj, PDF_NAME(CIDToGIDMap));
                    if (!map || pdf_is_null(ctx, map))
                        pdf_dict_put(ctx, obj, PDF_NAME(CIDToGIDMap), PDF_NAME(Identity));
                }
                if (pdf_dict_gets(ctx, obj, "CIDSet")) pdf_dict_dels(ctx, obj, "CIDSet");
            }
        }
        fz_always(ctx) pdf_drop_obj(ctx, obj);
        fz_catch(ctx) fz_rethrow(ctx);
    }
}

// Keeps the first half of an existing file identifier and gives the file a
// new second half; a file without one gets both halves new.
void set_file_identifier(fz_context* ctx, pdf_document* doc, const unsigned char* random) {
    pdf_obj* trailer = pdf_trailer(ctx, doc);
    pdf_obj* old = pdf_dict_get(ctx, trailer, PDF_NAME(ID));
    pdf_obj* first = pdf_array_get(ctx, old, 0);
    pdf_obj* id = pdf_new_array(ctx, doc, 2);
    fz_try(ctx) {
        if (pdf_is_array(ctx, old) && pdf_array_len(ctx, old) == 2 && pdf_is_string(ctx, first) &&
            pdf_to_str_len(ctx, first) > 0)
            pdf_array_push_drop(ctx, id, pdf_new_string(ctx, pdf_to_str_buf(ctx, first), pdf_to_str_len(ctx, first)));
        else
            pdf_array_push_drop(ctx, id, pdf_new_string(ctx, reinterpret_cast<const char*>(random) + 16, 16));
        pdf_array_push_drop(ctx, id, pdf_new_string(ctx, reinterpret_cast<const char*>(random), 16));
        pdf_dict_put(ctx, trailer, PDF_NAME(ID), id);
    }
    fz_always(ctx) pdf_drop_obj(ctx, id);
    fz_catch(ctx) fz_rethrow(ctx);
}

bool has_filter(fz_context* ctx, pdf_obj* dict) {
    pdf_obj* filter = pdf_dict_get(ctx, dict, PDF_NAME(Filter));
    return pdf_is_name(ctx, filter) || pdf_array_len(ctx, filter) > 0;
}

bool is_xml_metadata(fz_context* ctx, pdf_obj* dict) {
    return pdf_name_eq(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Type)), PDF_NAME(Metadata)) &&
           pdf_name_eq(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Subtype)), PDF_NAME(XML));
}

void deflate_stream(fz_context* ctx, pdf_document* doc, int num) {
    fz_buffer* data = pdf_load_stream_number(ctx, doc, num);
    fz_buffer* packed = nullptr;
    pdf_obj* ref = nullptr;
    fz_var(packed);
    fz_var(ref);
    fz_try(ctx) {
        size_t size = 0;
        unsigned char* bytes = fz_new_deflated_data_from_buffer(ctx, &size, data, FZ_DEFLATE_DEFAULT);
        packed = fz_new_buffer_from_data(ctx, bytes, size);
        ref = pdf_new_indirect(ctx, doc, num, 0);
        pdf_update_stream(ctx, doc, ref, packed, 1);
        pdf_dict_put(ctx, ref, PDF_NAME(Filter), PDF_NAME(FlateDecode));
        pdf_dict_del(ctx, ref, PDF_NAME(DecodeParms));
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, ref);
        fz_drop_buffer(ctx, packed);
        fz_drop_buffer(ctx, data);
    }
    fz_catch(ctx) fz_rethrow(ctx);
}

// Flate-compresses every stream that has no filter; a stream that has one keeps
// it and its bytes. The XMP metadata stays plain text.
void compress_streams(fz_context* ctx, pdf_document* doc) {
    const int count = pdf_xref_len(ctx, doc);
    for (int num = 1; num < count; ++num) {
        if (!pdf_obj_num_is_stream(ctx, doc, num)) continue;
        pdf_obj* obj = pdf_load_object(ctx, doc, num);
        int plain = 0;
        fz_var(plain);
        fz_try(ctx) plain = !has_filter(ctx, obj) && !is_xml_metadata(ctx, obj);
        fz_always(ctx) pdf_drop_obj(ctx, obj);
        fz_catch(ctx) fz_rethrow(ctx);
        if (plain) deflate_stream(ctx, doc, num);
    }
}

// A key that makes each page and annotation dictionary differ from every other
// while duplicates are merged; it never reaches the file.
constexpr const char* kDistinctKey = "ZelvoRidaraDistinct";

void mark_distinct(fz_context* ctx, pdf_obj* obj, int* next) {
    if (pdf_is_indirect(ctx, obj) && pdf_is_dict(ctx, obj))
        pdf_dict_puts_drop(ctx, obj, kDistinctKey, pdf_new_int(ctx, ++*next));
}

void mark_pages_and_annotations(fz_context* ctx, pdf_document* doc) {
    int next = 0;
    const int pages = pdf_count_pages(ctx, doc);
    for (int i = 0; i < pages; ++i) {
        pdf_obj* page = pdf_lookup_page_obj(ctx, doc, i);
        mark_distinct(ctx, page, &next);
        pdf_obj* annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
        const int n = pdf_array_len(ctx, annots);
        for (int k = 0; k < n; ++k) mark_distinct(ctx, pdf_array_get(ctx, annots, k), &next);
    }
}

void unmark_all(fz_context* ctx, pdf_document* doc) {
    const int count = pdf_xref_len(ctx, doc);
    for (int num = 1; num < count; ++num) {
        pdf_obj* obj = pdf_load_object(ctx, doc, num);
        fz_try(ctx) {
            if (pdf_is_dict(ctx, obj) && pdf_dict_gets(ctx, obj, kDistinctKey)) pdf_dict_dels(ctx, obj, kDistinctKey);
        }
        fz_always(ctx) pdf_drop_obj(ctx, obj);
        fz_catch(ctx) fz_rethrow(ctx);
    }
}

pdf_write_options write_options(int garbage) {
    pdf_write_options opts = pdf_default_write_options;
    opts.do_garbage = garbage;
    opts.do_compress = 0;  // streams were compressed beforehand, filtered ones keep their bytes
    opts.do_encrypt = PDF_ENCRYPT_NONE;
    opts.dont_regenerate_id = 1;  // the identifier is set beforehand from a real random source
    return opts;
}

// Merges duplicate objects (streams too) except pages and annotations, which
// must stay one object each, compresses the streams and writes the file
// compacted and renumbered. MuPDF's highest garbage level drops unused objects
// and merges in the open document as it writes, so a first write into a scratch
// buffer does that with pages and annotations made distinct, and the second
// write, after compression of the streams that are left, gives the file.
void save(fz_context* ctx, pdf_document* doc, const char* path) {
    mark_pages_and_annotations(ctx, doc);
    fz_buffer* scratch = fz_new_buffer(ctx, 64 * 1024);
    fz_output* out = nullptr;
    fz_var(out);
    fz_try(ctx) {
        out = fz_new_output_with_buffer(ctx, scratch);
        pdf_write_options merge = write_options(4);
        pdf_write_document(ctx, doc, out, &merge);
        fz_close_output(ctx, out);
    }
    fz_always(ctx) {
        fz_drop_output(ctx, out);
        fz_drop_buffer(ctx, scratch);
    }
    fz_catch(ctx) fz_rethrow(ctx);
    unmark_all(ctx, doc);
    compress_streams(ctx, doc);
    pdf_write_options final_write = write_options(2);
    pdf_save_document(ctx, doc, path, &final_write);
}

// ---------------------------------------------------------------------------
// C++ side.

// Owns a PDF object reference.
struct ObjHolder {
    pdf_obj* obj = nullptr;
    ~ObjHolder() {
        if (obj) pdf_drop_obj(mupdf::context(), obj);
    }
};

struct FontHolder {
    fz_font* font = nullptr;
    ~FontHolder() {
        if (font) fz_drop_font(mupdf::context(), font);
    }
};

// Numbers in content streams: at most four decimals, no trailing zeros, no "-0".
std::string number(float value) {
    double v = std::round(double(value) * 10000.0) / 10000.0;
    if (v == 0) v = 0;  // turns -0 into 0
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    std::string s = buf;
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

// The marking's font, added to the document once, and the glyph ids of the text.
struct MarkingFont {
    FontHolder font;
    ObjHolder ref;
    std::string glyphs;  // hexadecimal, four digits per character
};

void load_marking_font(pdf_document* doc, MarkingFont& out) {
    fz_font*& font = out.font.font;
    pdf_obj*& ref = out.ref.obj;
    char hex[4 * 64 + 1] = "";
    mupdf::guarded([&](fz_context* ctx) {
        font = fz_new_base14_font(ctx, "Helvetica");
        ref = pdf_add_cid_font(ctx, doc, font);
        char* p = hex;
        for (const char* c = kMarkingText; *c; ++c, p += 4)
            std::snprintf(p, 5, "%04X", fz_encode_character(ctx, font, static_cast<unsigned char>(*c)) & 0xFFFF);
    });
    out.glyphs = hex;
}

Rect to_rect(const fz_rect& r) { return Rect{r.x0, r.y0, r.x1, r.y1}; }

// The first free candidate baseline (displayed space) of a page, or none.
bool find_position(const mupdf::Document& printout, int page, const Geometry& g, int& v) {
    const int height = static_cast<int>(std::trunc(g.height));
    for (v = height - 55; v > 70; v -= 20) {
        fz_rect probe{38.0f, float(v - 14), 400.0f, float(v + 5)};
        Rect r = to_rect(fz_transform_rect(probe, g.to_page));
        if (strip(text_in_rect(printout, page, r)).empty()) return true;
    }
    return false;
}

// The marking's content: the text upright in the displayed page, its baseline
// starting at (42, v). On an unrotated page the matrix is 1 0 0 1 X Y.
std::string marking_content(const Geometry& g, int v, const std::string& font_name, const std::string& glyphs) {
    fz_point origin = fz_transform_point(fz_make_point(42, float(v)), g.to_user);
    fz_point along = fz_normalize_vector(fz_transform_vector(fz_make_point(1, 0), g.to_user));
    fz_point up = fz_normalize_vector(fz_transform_vector(fz_make_point(0, -1), g.to_user));
    std::string s = "q\nBT\n";
    s += number(along.x) + " " + number(along.y) + " " + number(up.x) + " " + number(up.y) + " " + number(origin.x) +
         " " + number(origin.y) + " Tm\n";
    s += "/" + font_name + " 10 Tf\n";
    s += "0.78 0 0 RG\n0.78 0 0 rg\n";
    s += "[<" + glyphs + ">] TJ\nET\nQ\n";
    return s;
}

void mark_pages(mupdf::Document& printout, pdf_document* doc) {
    MarkingFont font;
    load_marking_font(doc, font);
    int pages = 0;
    mupdf::guarded([&](fz_context* ctx) { pages = pdf_count_pages(ctx, doc); });
    for (int i = 0; i < pages; ++i) {
        Geometry g;
        mupdf::guarded([&](fz_context* ctx) { g = page_geometry(ctx, pdf_lookup_page_obj(ctx, doc, i)); });
        int v = 0;
        require(find_position(printout, i, g, v), kNoRoomForTest);

        char name[32] = "";
        pdf_obj* ref = font.ref.obj;
        mupdf::guarded([&](fz_context* ctx) {
            add_font_resource(ctx, pdf_lookup_page_obj(ctx, doc, i), ref, name, sizeof name);
        });
        const std::string content = marking_content(g, v, name, font.glyphs);
        const char* data = content.data();
        const size_t len = content.size();
        mupdf::guarded([&](fz_context* ctx) { append_marking(ctx, doc, pdf_lookup_page_obj(ctx, doc, i), data, len); });
    }
}

void write_base(pdf_document* doc, const std::filesystem::path& base_pdf) {
    unsigned char random[32];
    if (RAND_bytes(random, sizeof random) != 1) throw Failure("cannot create a file identifier for " + base_pdf.string());
    // MuPDF takes file names in UTF-8 on every system (the ANSI form of string()
    // would lose Polish letters of the destination folder on Windows).
    const std::string path = path_to_utf8(base_pdf);
    const char* cpath = path.c_str();
    try {
        mupdf::guarded([&](fz_context* ctx) {
            set_file_identifier(ctx, doc, random);
            save(ctx, doc, cpath);
        });
    } catch (const Failure&) {
        std::error_code ec;
        std::filesystem::remove(base_pdf, ec);  // never leave a half-written file
        throw;
    }
}

}  // namespace

void prepare(mupdf::Document& printout, bool test, const std::filesystem::path& base_pdf) {
    pdf_document* doc = printout.pdf();
    if (!doc) throw Failure("cannot prepare " + printout.path().string() + ": not a PDF document");
    std::error_code ec;
    if (!printout.path().empty() && std::filesystem::equivalent(printout.path(), base_pdf, ec))
        throw Failure("cannot prepare " + printout.path().string() + ": the target is the printout itself");

    pagetree::require_sound(printout);
    int refused = 0;
    mupdf::guarded([&](fz_context* ctx) { refused = embedded_files_or_signatures(ctx, doc); });
    require(!refused, kSignedOrAttached);

    if (test) mark_pages(printout, doc);
    mupdf::guarded([&](fz_context* ctx) {
        repair_optional_content(ctx, doc);
        store_xmp(ctx, doc);
        repair_cid_fonts(ctx, doc);
    });
    write_base(doc, base_pdf);
}

}  // namespace ridara
