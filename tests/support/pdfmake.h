#pragma once
// Test PDFs made with MuPDF itself, for rules that need a precise layout.
//
//   ridara::testing::PdfMaker pdf;
//   pdf.embed_font();                      // optional, before the pages that use /Emb
//   pdf.page(text_op(72, 700, 12, "Faktura VAT FS 12/2024"));
//   pdf.page("BT /Emb 10 Tf 72 600 Td " + pdf.glyphs("Ab") + " Tj ET", 842, 595, 90);
//   pdf.save(dir / "a.pdf");
//
// Every page gets its own resources with these fonts:
//   /Helv  base-14 Helvetica, /WinAnsiEncoding, not embedded: show text as "(...) Tj"
//          (bytes in WinAnsi: "\xA0" is a no-break space).
//   /T3    after type3_font(): a Type3 font with one box-shaped glyph.
//   /Emb   after embed_font(): an embedded font program as a composite font with
//          /Identity-H, so a shown string holds 2-byte glyph ids; glyphs() writes them.
// Coordinates in content streams are PDF user space: origin bottom left, y upwards.
#include <filesystem>
#include <string>
#include <string_view>

extern "C" {
typedef struct pdf_document pdf_document;
typedef struct fz_font fz_font;
typedef struct pdf_obj pdf_obj;
}

namespace ridara::testing {

class PdfMaker {
public:
    PdfMaker();
    ~PdfMaker();
    PdfMaker(const PdfMaker&) = delete;
    PdfMaker& operator=(const PdfMaker&) = delete;

    // Embeds a font program as /Emb: a TrueType or OpenType file, or, without a
    // file, MuPDF's built-in Helvetica (a bare CFF). Without to_unicode the font
    // has no ToUnicode map, so its glyphs have no Unicode value in the PDF.
    void embed_font(const std::filesystem::path& file = {}, bool to_unicode = true);
    // The glyph id of a character in the embedded font (0 when it has none).
    int glyph(char32_t c) const;
    // UTF-8 text as a hex string of the embedded font's glyph ids, e.g. "<00240045>".
    std::string glyphs(std::string_view utf8) const;

    // Adds a Type3 font as /T3 with one glyph, code 97 ("a"): a filled box 500 units
    // wide from y0 to y1 (glyph space, 1/1000 em), which is also the FontBBox. MuPDF
    // takes the ascender and descender of a Type3 font from that box.
    void type3_font(int y0, int y1);

    // Appends a page with the given media box size (points), /Rotate and content.
    PdfMaker& page(std::string_view content, float width = 595, float height = 842, int rotate = 0);

    // Writes the file. A user password encrypts it (AES-128) so that it needs the
    // password to be read; an owner password alone encrypts it without that.
    void save(const std::filesystem::path& path, const std::string& user_password = {},
              const std::string& owner_password = {}) const;

    // The document being made, for edits the maker has no call for (inside
    // mupdf::guarded): annotations, name trees, a broken page tree.
    pdf_document* document() const { return doc_; }

private:
    pdf_document* doc_ = nullptr;
    pdf_obj* helvetica_ = nullptr;
    pdf_obj* embedded_ = nullptr;
    pdf_obj* type3_ = nullptr;
    fz_font* font_ = nullptr;
};

// "BT /font size Tf x y Td (text) Tj ET\n" with the string escaped; `text` in WinAnsi bytes.
std::string text_op(float x, float y, float size, std::string_view text, std::string_view font = "Helv");

// The advance width of ASCII text in Helvetica at the given size, as MuPDF measures it.
float helvetica_width(std::string_view ascii, float size);

// Copies the PDF `from` to `to` with `content` drawn after the first page's own content,
// as one more Flate-compressed content stream (so megabytes of operators take
// kilobytes of file).
void add_drawing(const std::filesystem::path& from, const std::filesystem::path& to, std::string_view content);

}  // namespace ridara::testing
