/*
 * Rewrites a PDF in memory as a Factur-X invoice and returns the bytes of the new file.
 * package_pdf opens the base PDF, flattens its page tree, adds the XML as an embedded file, links
 * that from the catalog, replaces the metadata, completes the trailer and saves to a buffer;
 * patch_header then corrects the saved bytes. The steps edit one open document and pass object
 * references on, so their order matters. MuPDF reports errors by a jump that skips C++
 * destructors, so the steps work on plain data and leave what they create to a Held outside the
 * guarded call.
 */
#include "pdf/facturx_pdf.h"

#include "core/failure.h"
#include "core/mupdf.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace ridara::facturx {
namespace {

// Plain views of PdfParts, the only data the MuPDF code below touches.
struct Bytes {
    // The size travels with the pointer because digests, deflated data and encoded text may
    // contain zero bytes.
    const char* data;
    size_t size;
};
Bytes bytes(const std::string& s) { return {s.data(), s.size()}; }

constexpr int kMaxInfo = 16;

// Holds pointers into a PdfParts and owns nothing, so that object must outlive it and stay
// unchanged. The relationship and the keys are null-terminated, as they become PDF names.
struct Input {
    Bytes xml_deflated;
    size_t xml_size;
    Bytes md5;
    Bytes file_date;
    Bytes file_name;
    Bytes description;
    const char* relationship;
    Bytes lang;
    Bytes xmp_deflated;
    const char* info_keys[kMaxInfo];
    Bytes info_values[kMaxInfo];
    int info_count;
    Bytes fallback_id;
};

// What the MuPDF code creates, dropped on every path once the guarded call is
// over. It lives outside the fz_try frame; the code only stores pointers into it.
struct Held {
    // Room to spare: one packaging run holds at most 8 objects and 2 buffers. A step that holds
    // one object per page would overflow this and fail on long documents.
    pdf_obj* objs[16] = {};
    int count = 0;
    fz_buffer* buffers[4] = {};
    int buffer_count = 0;
    fz_buffer* out_buffer = nullptr;
    fz_output* out = nullptr;

    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        fz_context* ctx = mupdf::context();
        // The output goes before the buffer it writes into.
        fz_drop_output(ctx, out);
        fz_drop_buffer(ctx, out_buffer);
        for (int i = 0; i < buffer_count; ++i) fz_drop_buffer(ctx, buffers[i]);
        for (int i = 0; i < count; ++i) pdf_drop_obj(ctx, objs[i]);
    }
};

// Takes over the caller's reference and returns the same pointer for use. When the table is full
// the object is dropped before the throw, as nobody else would release it.
pdf_obj* hold(fz_context* ctx, Held& h, pdf_obj* obj) {
    if (h.count == int(std::size(h.objs))) {
        pdf_drop_obj(ctx, obj);
        fz_throw(ctx, FZ_ERROR_GENERIC, "too many PDF objects held");
    }
    return h.objs[h.count++] = obj;
}

fz_buffer* hold_buffer(fz_context* ctx, Held& h, const Bytes& b) {
    // Tested before the buffer is made, so there is nothing to release on this path.
    if (h.buffer_count == int(std::size(h.buffers))) fz_throw(ctx, FZ_ERROR_GENERIC, "too many PDF buffers held");
    return h.buffers[h.buffer_count++] =
               fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(b.data), b.size);
}

void put_string(fz_context* ctx, pdf_obj* dict, pdf_obj* key, const Bytes& b) {
    pdf_dict_put_string(ctx, dict, key, b.data, b.size);
}

// One /Pages node whose /Kids are all pages in order; each page gets the
// attributes it inherited as its own. Inherited direct objects are deep-copied,
// since a direct object shared by two parents is renumbered wrongly on saving.
void flatten_pages(fz_context* ctx, pdf_document* doc, Held& h) {
    pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
    pdf_obj* pages = pdf_dict_get(ctx, root, PDF_NAME(Pages));
    if (!pdf_is_dict(ctx, pages)) fz_throw(ctx, FZ_ERROR_GENERIC, "the PDF has no page tree");
    // The pages refer back to this node through Parent, which needs an object number. A direct
    // node is therefore added as an object, and `pages` is read again to hold the reference
    // instead of the old value.
    if (!pdf_is_indirect(ctx, pages)) {
        pdf_dict_put_drop(ctx, root, PDF_NAME(Pages), pdf_add_object(ctx, doc, pages));
        pages = pdf_dict_get(ctx, root, PDF_NAME(Pages));
    }
    pdf_obj* inheritable[] = {PDF_NAME(Resources), PDF_NAME(MediaBox), PDF_NAME(CropBox), PDF_NAME(Rotate)};
    const int n = pdf_count_pages(ctx, doc);
    // The first loop only collects pages and fills in attributes. Parent and Kids change after it,
    // because page lookup and inheritance still read the old tree. Example: if an inner node with
    // Rotate 90 holds pages 2 and 3 of three, both get their own Rotate 90, and the root then
    // lists all three directly.
    pdf_obj* kids = hold(ctx, h, pdf_new_array(ctx, doc, n));
    for (int i = 0; i < n; ++i) {
        pdf_obj* page = pdf_lookup_page_obj(ctx, doc, i);
        if (!pdf_is_indirect(ctx, page)) fz_throw(ctx, FZ_ERROR_GENERIC, "page %d is no indirect object", i + 1);
        for (pdf_obj* key : inheritable) {
            // A value of the page's own wins over an inherited one.
            if (pdf_dict_get(ctx, page, key)) continue;
            pdf_obj* value = pdf_dict_get_inheritable(ctx, page, key);
            if (value) pdf_dict_put_drop(ctx, page, key, pdf_deep_copy_obj(ctx, value));
        }
        pdf_array_push(ctx, kids, page);
    }
    for (int i = 0; i < n; ++i) pdf_dict_put(ctx, pdf_array_get(ctx, kids, i), PDF_NAME(Parent), pages);
    pdf_dict_put(ctx, pages, PDF_NAME(Kids), kids);
    pdf_dict_put_int(ctx, pages, PDF_NAME(Count), n);
    // The root of a page tree has no parent. The former inner nodes are no longer referenced from
    // the tree, and save leaves out what nothing else reaches.
    pdf_dict_del(ctx, pages, PDF_NAME(Parent));
}

pdf_obj* add_embedded_file(fz_context* ctx, pdf_document* doc, Held& h, const Input& in) {
    pdf_obj* dict = hold(ctx, h, pdf_new_dict(ctx, doc, 5));
    pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(EmbeddedFile));
    pdf_dict_put_name(ctx, dict, PDF_NAME(Subtype), "text/xml");
    pdf_dict_put(ctx, dict, PDF_NAME(Filter), PDF_NAME(FlateDecode));
    pdf_obj* params = pdf_dict_put_dict(ctx, dict, PDF_NAME(Params), 3);
    put_string(ctx, params, PDF_NAME(CheckSum), in.md5);
    put_string(ctx, params, PDF_NAME(ModDate), in.file_date);
    pdf_dict_put_int(ctx, params, PDF_NAME(Size), int64_t(in.xml_size));
    fz_buffer* data = hold_buffer(ctx, h, in.xml_deflated);
    // The last argument says that the data is already compressed: MuPDF stores the bytes as they
    // are and keeps the Filter entry set above. The result is a reference to the new stream, which
    // the file specification needs.
    return hold(ctx, h, pdf_add_stream(ctx, doc, data, dict, 1));
}

pdf_obj* add_file_spec(fz_context* ctx, pdf_document* doc, Held& h, const Input& in, pdf_obj* file) {
    // Made as an indirect object, since both the catalog's AF array and the EmbeddedFiles tree
    // point to it.
    pdf_obj* filespec = hold(ctx, h, pdf_add_new_dict(ctx, doc, 6));
    pdf_dict_put(ctx, filespec, PDF_NAME(Type), PDF_NAME(Filespec));
    put_string(ctx, filespec, PDF_NAME(F), in.file_name);
    put_string(ctx, filespec, PDF_NAME(UF), in.file_name);
    put_string(ctx, filespec, PDF_NAME(Desc), in.description);
    pdf_dict_puts_drop(ctx, filespec, "AFRelationship", pdf_new_name(ctx, in.relationship));
    pdf_obj* ef = pdf_dict_put_dict(ctx, filespec, PDF_NAME(EF), 2);
    pdf_dict_put(ctx, ef, PDF_NAME(F), file);
    pdf_dict_put(ctx, ef, PDF_NAME(UF), file);
    return filespec;
}

void set_catalog(fz_context* ctx, pdf_document* doc, Held& h, const Input& in, pdf_obj* filespec) {
    pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
    pdf_obj* af = hold(ctx, h, pdf_add_new_array(ctx, doc, 1));
    pdf_array_push(ctx, af, filespec);
    pdf_dict_puts(ctx, root, "AF", af);

    // The new name dictionary keeps the named destinations, which internal links
    // and outlines may refer to; the other name trees are left behind.
    pdf_obj* dests = pdf_dict_getp(ctx, root, "Names/Dests");
    // Secured before the Names entry is replaced below, which may release the old dictionary and
    // everything it alone held. A direct tree is copied, and an indirect one gets a reference of
    // our own.
    if (dests && !pdf_is_indirect(ctx, dests)) dests = hold(ctx, h, pdf_deep_copy_obj(ctx, dests));
    else if (dests) dests = hold(ctx, h, pdf_keep_obj(ctx, dests));
    pdf_obj* names = pdf_dict_put_dict(ctx, root, PDF_NAME(Names), 2);
    // Also false when there were no named destinations or their reference leads nowhere; the new
    // dictionary then goes without the entry.
    if (pdf_is_dict(ctx, dests)) pdf_dict_put(ctx, names, PDF_NAME(Dests), dests);
    pdf_obj* tree = pdf_dict_put_dict(ctx, names, PDF_NAME(EmbeddedFiles), 1);
    // A name tree lists key and value in turn, so this single pair is the whole tree. Attachments
    // that the base PDF listed here are gone from it.
    pdf_obj* pairs = pdf_dict_put_array(ctx, tree, PDF_NAME(Names), 2);
    pdf_array_push_string(ctx, pairs, in.file_name.data, in.file_name.size);
    pdf_array_push(ctx, pairs, filespec);

    // Asks the viewer to open with its attachments panel showing.
    pdf_dict_put_name(ctx, root, PDF_NAME(PageMode), "UseAttachments");
    put_string(ctx, root, PDF_NAME(Lang), in.lang);
}

// The catalog's metadata stream gets the new packet in place; a missing one,
// or a /Metadata that refers to no stream, gets a new stream object.
void set_metadata(fz_context* ctx, pdf_document* doc, Held& h, const Input& in) {
    pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
    pdf_obj* metadata = pdf_dict_get(ctx, root, PDF_NAME(Metadata));
    fz_buffer* data = hold_buffer(ctx, h, in.xmp_deflated);
    // Updating in place keeps the object number, so other references to the metadata stay valid.
    if (pdf_is_indirect(ctx, metadata) && pdf_obj_num_is_stream(ctx, doc, pdf_to_num(ctx, metadata))) {
        pdf_update_stream(ctx, doc, metadata, data, 1);
    } else {
        metadata = hold(ctx, h, pdf_add_stream(ctx, doc, data, nullptr, 1));
        pdf_dict_put(ctx, root, PDF_NAME(Metadata), metadata);
    }
    pdf_dict_put(ctx, metadata, PDF_NAME(Type), PDF_NAME(Metadata));
    pdf_dict_put(ctx, metadata, PDF_NAME(Subtype), PDF_NAME(XML));
    pdf_dict_put(ctx, metadata, PDF_NAME(Filter), PDF_NAME(FlateDecode));
    // The parameters belong to the old data. A predictor left here would make readers garble the
    // new packet after inflating it.
    pdf_dict_del(ctx, metadata, PDF_NAME(DecodeParms));
}

void set_trailer(fz_context* ctx, pdf_document* doc, Held& h, const Input& in) {
    pdf_obj* trailer = pdf_trailer(ctx, doc);
    pdf_obj* info = pdf_dict_get(ctx, trailer, PDF_NAME(Info));
    // An existing dictionary is kept: the entries below overwrite their own keys, and other keys
    // of the base PDF stay.
    if (!pdf_is_dict(ctx, info)) {
        info = hold(ctx, h, pdf_add_new_dict(ctx, doc, in.info_count));
        pdf_dict_put(ctx, trailer, PDF_NAME(Info), info);
    }
    for (int i = 0; i < in.info_count; ++i) {
        const Bytes& v = in.info_values[i];
        pdf_dict_puts_drop(ctx, info, in.info_keys[i], pdf_new_string(ctx, v.data, v.size));
    }
    pdf_obj* id = pdf_dict_get(ctx, trailer, PDF_NAME(ID));
    // An existing pair is left alone so that the document keeps its identity. Otherwise both
    // halves get the same random value, as is usual for a file written for the first time.
    if (!pdf_is_array(ctx, id) || pdf_array_len(ctx, id) != 2) {
        id = pdf_dict_put_array(ctx, trailer, PDF_NAME(ID), 2);
        pdf_array_push_string(ctx, id, in.fallback_id.data, in.fallback_id.size);
        pdf_array_push_string(ctx, id, in.fallback_id.data, in.fallback_id.size);
    }
}

// A full rewrite: reachable objects only, renumbered from 1 at generation 0,
// existing streams keeping their bytes, nothing encrypted, /ID kept as it is.
void save(fz_context* ctx, pdf_document* doc, Held& h) {
    pdf_write_options opts = pdf_default_write_options;
    // Level 2 drops unreachable objects and also closes the gaps in the numbering; level 1 would
    // only do the former.
    opts.do_garbage = 2;
    opts.do_compress = 0;
    opts.do_encrypt = PDF_ENCRYPT_NONE;
    // Without this the writer would replace the identifier that set_trailer has kept or made.
    opts.dont_regenerate_id = 1;
    h.out_buffer = fz_new_buffer(ctx, 64 * 1024);
    h.out = fz_new_output_with_buffer(ctx, h.out_buffer);
    pdf_write_document(ctx, doc, h.out, &opts);
    // Flushes what the output still holds; the buffer is complete only after this.
    fz_close_output(ctx, h.out);
}

Input input_of(const PdfParts& p) {
    Input in{};
    in.xml_deflated = bytes(p.xml_deflated);
    in.xml_size = p.xml_size;
    in.md5 = bytes(p.xml_md5);
    in.file_date = bytes(p.file_date);
    in.file_name = bytes(p.file_name);
    in.description = bytes(p.description);
    in.relationship = p.relationship.c_str();
    in.lang = bytes(p.lang);
    in.xmp_deflated = bytes(p.xmp_deflated);
    // Checked before the loop fills the fixed arrays. It is an ordinary C++ exception, which is
    // fine here because no MuPDF frame is open yet.
    if (p.info.size() > size_t(kMaxInfo)) throw Failure("too many information entries");
    for (const auto& [key, value] : p.info) {
        in.info_keys[in.info_count] = key.c_str();
        in.info_values[in.info_count++] = bytes(value);
    }
    in.fallback_id = bytes(p.fallback_id);
    return in;
}

}  // namespace

// Edits the finished file with replacements of equal length only. The cross-reference table holds
// byte offsets, so a single byte more or less would invalidate every entry behind it.
void patch_header(std::string& pdf) {
    static constexpr std::string_view kWritten = "%PDF-1.0\n%\xC2\xB5\xC2\xB6\n";
    static constexpr std::string_view kHeader = "%PDF-1.6\n%\xE2\xE3\xCF\xD3\n";
    static_assert(kWritten.size() == kHeader.size());
    // The two version digits may be anything, so "%PDF-1.7" is accepted and becomes 1.6, while the
    // rest of the 15 bytes must match. The size test comes first and keeps the index accesses in
    // range.
    const bool written = pdf.size() > kWritten.size() && pdf.starts_with("%PDF-") && std::isdigit((unsigned char)pdf[5]) &&
                         pdf[6] == '.' && std::isdigit((unsigned char)pdf[7]) &&
                         std::string_view(pdf).substr(8, kWritten.size() - 8) == kWritten.substr(8);
    if (!written) throw Failure("the PDF writer produced an unexpected file header");
    pdf.replace(0, kHeader.size(), kHeader);

    // The writer marks the free head of the table with generation 65536 after
    // garbage collection; the format wants 65535 (same width).
    const size_t startxref = pdf.rfind("startxref");
    if (startxref == std::string::npos) throw Failure("the PDF writer produced no cross-reference table");
    // Skips the 9 letters of the keyword; strtoull passes over the line break and reads the offset
    // of the table.
    const size_t table = std::strtoull(pdf.c_str() + startxref + 9, nullptr, 10);
    // The range test comes first because compare throws on a position past the end. A file with a
    // cross-reference stream fails here, so the options in save must keep the writer on the
    // classic table.
    if (table >= pdf.size() || pdf.compare(table, 5, "xref\n") != 0)
        throw Failure("the PDF writer produced no classic cross-reference table");
    // Steps over the subsection line to the first entry. With the table at 1000, "xref" and its
    // line break end at 1004, a line "0 12" fills 1005 to 1009, and the entry starts at 1010 with
    // its generation at 1021. Without a line break the sum wraps to 0, where the header cannot
    // match.
    const size_t entry = pdf.find('\n', table + 5) + 1;
    if (pdf.compare(entry, 18, "0000000000 65536 f") == 0) pdf.replace(entry + 11, 5, "65535");
}

std::string package_pdf(const std::filesystem::path& base_pdf, const PdfParts& parts) {
    const Input in = input_of(parts);
    mupdf::Document document = mupdf::open_pdf(base_pdf);
    pdf_document* doc = document.pdf();
    // Declared after the document and so destroyed before it: the held objects are released while
    // their document is still open.
    Held held;
    mupdf::guarded([&](fz_context* ctx) {
        // The file must exist before its specification, and that before the catalog entries that
        // point to it. save comes last, since later edits would not reach the buffer.
        flatten_pages(ctx, doc, held);
        pdf_obj* file = add_embedded_file(ctx, doc, held, in);
        pdf_obj* filespec = add_file_spec(ctx, doc, held, in, file);
        set_catalog(ctx, doc, held, in, filespec);
        set_metadata(ctx, doc, held, in);
        set_trailer(ctx, doc, held, in);
        save(ctx, doc, held);
    });
    unsigned char* data = nullptr;
    const size_t size = fz_buffer_storage(mupdf::context(), held.out_buffer, &data);
    // The storage still belongs to the buffer in `held`, so the bytes are copied before that goes
    // out of scope.
    std::string out(reinterpret_cast<const char*>(data), size);
    patch_header(out);
    return out;
}

}  // namespace ridara::facturx
