/*
 * Runs the packaging of an invoice XML into a base PDF and reads the written file back, once as
 * raw bytes and once through MuPDF. The base is either a small PDF assembled from object strings,
 * so that its numbers are known in advance, or the example printout saved through MuPDF. Packaged
 * writes both inputs to a temporary folder and generates the result in its constructor; Pdf then
 * opens that result for the checks, so the Packaged object has to outlive them. Failing inputs
 * call the generator directly and check the message and that no result file exists.
 */
#include "core/mupdf.h"
#include "core/xmlutil.h"
#include "pdf/conformance.h"
#include "pdf/facturx.h"
#include "pdf/facturx_pdf.h"
#include "pdf/facturx_xml.h"
#include "pdf/pdfstring.h"
#include "platform/child_process.h"
#include "support/checks.h"
#include "support/cii_sample.h"
#include "support/support.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <regex>
#include <string>
#include <chrono>
#include <vector>

namespace ridara {
namespace {

using ridara::testing::message_of;

using testing::TempDir;
using testing::cii_sample;
using testing::read_file;
using testing::replaced;
using testing::write_file;

std::filesystem::path schema_dir() { return testing::app_dir() / "facturx"; }

// A PDF written object by object with a correct cross-reference table.
// objects[i] is the body of object i + 1; an empty body leaves the number free.
std::string make_pdf(const std::vector<std::string>& objects, const std::string& trailer) {
    // The four bytes above 127 in the second line mark the file as binary. Offsets below are sizes
    // of this same string, so nothing may later be put in front of it.
    std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // The offset is taken before the body is appended, so it points at the object's own
        // number. Zero can stand for a free number because the header already occupies the start
        // of the file.
        offsets.push_back(objects[i].empty() ? 0 : pdf.size());
        if (!objects[i].empty()) pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    // The count is one more than the objects because entry 0, the head of the free list, belongs
    // to the table: 13 objects give "0 14".
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char entry[32];
        // A table entry has to be exactly 20 bytes, since readers find entry n by multiplication:
        // 10 digits, a space, 5 digits, a space, the letter, a space and the line feed.
        std::snprintf(entry, sizeof entry, off ? "%010zu 00000 n \n" : "%010zu 00001 f \n", off);
        pdf += entry;
    }
    // The caller's trailer text lands directly behind the /Size number, so it must begin with a
    // slash, as in "/Root 1 0 R"; a digit there would change the number.
    pdf += "trailer\n<</Size " + std::to_string(objects.size() + 1) + trailer + ">>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// Takes the dictionary entries without their brackets and adds /Length itself. The length counts
// the data alone; the line feed before endstream is not part of it.
std::string stream_object(const std::string& dict, const std::string& data) {
    return "<<" + dict + "/Length " + std::to_string(data.size()) + ">>\nstream\n" + data + "\nendstream";
}

constexpr std::string_view kOldPacket = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">old</x:xmpmeta>";
// 32 hexadecimal digits, which a PDF reader turns into an identifier of 16 bytes.
constexpr std::string_view kId = "00112233445566778899AABBCCDDEEFF";

// Three pages under a two-level tree. The root node holds a direct /Resources
// dictionary, /MediaBox and /Rotate that the pages inherit; the catalog has an
// old /Lang, named destinations and a metadata stream; object 12 is free.
std::string small_base(const std::string& info = "") {
    const std::string content = "BT /F1 12 Tf 72 720 Td (Hi) Tj ET";
    // The references are fixed numbers, so the order of this list matters: the first string is
    // object 1. Node 2 lists node 3 before page 4, and node 3 lists 5 and 10, which makes the
    // reading order 5, 10, 4. Object 11 is referenced by nothing.
    std::vector<std::string> objects = {
        "<</Type/Catalog/Version/1.7/Pages 2 0 R/Lang(en-US)/Names<</Dests 9 0 R>>/Metadata 8 0 R/MarkInfo 13 0 R>>",
        "<</Type/Pages/Kids[3 0 R 4 0 R]/Count 3/MediaBox[0 0 595 842]/Rotate 90/Resources<</Font<</F1 6 0 R>>>>>>",
        "<</Type/Pages/Parent 2 0 R/Kids[5 0 R 10 0 R]/Count 2>>",
        "<</Type/Page/Parent 2 0 R/Contents 7 0 R/CropBox[10 10 500 800]>>",
        "<</Type/Page/Parent 3 0 R/Contents 7 0 R>>",
        "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>",
        stream_object("", content),
        stream_object("/Type/Metadata/Subtype/XML/Zelvo(kept)", std::string(kOldPacket)),
        "<</Names[(d1)[5 0 R/Fit]]>>",
        "<</Type/Page/Parent 3 0 R/Contents 7 0 R/MediaBox[0 0 200 300]/Rotate 0>>",
        "<</Producer(unreferenced)>>",
        "",
        "<</Marked true>>",
    };
    // The list above has 13 entries, so the information dictionary becomes object 14, the number
    // the trailer names below. An added object above would shift it.
    if (!info.empty()) objects.push_back(info);
    std::string trailer = "/Root 1 0 R/ID[<" + std::string(kId) + "><" + std::string(kId) + ">]";
    if (!info.empty()) trailer += "/Info 14 0 R";
    return make_pdf(objects, trailer);
}

// Read access to a PDF through MuPDF for the checks; every call is guarded.
class Pdf {
public:
    explicit Pdf(const std::filesystem::path& path) : doc_(mupdf::open_pdf(path)) {}

    pdf_document* doc() const { return doc_.pdf(); }
    // The objects returned by this and the other lookups are borrowed from the document: they are
    // not dropped here and may be used only while this Pdf lives.
    pdf_obj* trailer() const {
        pdf_obj* t = nullptr;
        mupdf::guarded([&](fz_context* ctx) { t = pdf_trailer(ctx, doc()); });
        return t;
    }
    pdf_obj* root() const { return get(trailer(), "Root"); }
    // The path may descend through several dictionaries, as in "EF/F", following references on the
    // way. A missing step gives null. The last value is returned as it is stored, so num() can
    // still see whether it is a reference.
    static pdf_obj* get(pdf_obj* dict, const char* path) {
        pdf_obj* r = nullptr;
        mupdf::guarded([&](fz_context* ctx) { r = pdf_dict_getp(ctx, dict, path); });
        return r;
    }
    static pdf_obj* at(pdf_obj* array, int i) {
        pdf_obj* r = nullptr;
        mupdf::guarded([&](fz_context* ctx) { r = pdf_array_get(ctx, array, i); });
        return r;
    }
    // Counts the elements of an array or the entries of a dictionary. A missing object counts as
    // 0, which lets a check for an absent /CropBox use the same call.
    static int len(pdf_obj* o) {
        int n = -1;
        mupdf::guarded([&](fz_context* ctx) { n = pdf_is_array(ctx, o) ? pdf_array_len(ctx, o) : pdf_dict_len(ctx, o); });
        return n;
    }
    // Another type, or null, gives a visible placeholder instead of an empty string, so a failed
    // comparison shows that the name was missing.
    static std::string name(pdf_obj* o) {
        const char* s = "";
        mupdf::guarded([&](fz_context* ctx) { s = pdf_is_name(ctx, o) ? pdf_to_name(ctx, o) : "<no name>"; });
        return s;
    }
    // The length comes from MuPDF, not from a terminating zero: UTF-16 text and checksums may hold
    // zero bytes in the middle.
    static std::string str(pdf_obj* o) {
        const char* s = nullptr;
        size_t n = 0;
        int is = 0;
        mupdf::guarded([&](fz_context* ctx) {
            is = pdf_is_string(ctx, o);
            s = pdf_to_string(ctx, o, &n);
        });
        return is ? std::string(s, n) : "<no string>";
    }
    // Returns 0 for a direct object. Two references are taken as the same object when their
    // numbers agree, and a nonzero number proves that a value is stored indirectly.
    static int num(pdf_obj* o) {
        int n = 0;
        mupdf::guarded([&](fz_context* ctx) { n = pdf_is_indirect(ctx, o) ? pdf_to_num(ctx, o) : 0; });
        return n;
    }
    // Joins the keys in their stored order, as in "/Dests/EmbeddedFiles", so comparing the result
    // checks the order as well as the set of keys.
    static std::string keys(pdf_obj* dict) {
        std::string out;
        for (int i = 0; i < len(dict); ++i) {
            pdf_obj* k = nullptr;
            mupdf::guarded([&](fz_context* ctx) { k = pdf_dict_get_key(ctx, dict, i); });
            out += "/" + name(k);
        }
        return out;
    }
    // With raw set, the bytes come as they are stored, still compressed; otherwise the filters are
    // undone. The buffer belongs to the caller and is dropped once its bytes are copied.
    std::string stream(pdf_obj* ref, bool raw = false) const {
        fz_buffer* b = nullptr;
        mupdf::guarded([&](fz_context* ctx) { b = raw ? pdf_load_raw_stream(ctx, ref) : pdf_load_stream(ctx, ref); });
        unsigned char* data = nullptr;
        const size_t n = fz_buffer_storage(mupdf::context(), b, &data);
        std::string out(reinterpret_cast<const char*>(data), n);
        fz_drop_buffer(mupdf::context(), b);
        return out;
    }
    int page_count() const { return doc_.page_count(); }
    pdf_obj* page(int i) const {
        pdf_obj* p = nullptr;
        mupdf::guarded([&](fz_context* ctx) { p = pdf_lookup_page_obj(ctx, doc(), i); });
        return p;
    }
    // Object numbers of the streams whose dictionary has /Type /Metadata.
    std::vector<int> metadata_objects() const {
        std::vector<int> out;
        int n = 0;
        mupdf::guarded([&](fz_context* ctx) { n = pdf_xref_len(ctx, doc()); });
        // Walks the object numbers themselves rather than the references from the catalog, so a
        // metadata stream left behind without a reference is found too. Number 0 is the head of
        // the free list and is skipped.
        for (int i = 1; i < n; ++i) {
            pdf_obj* o = nullptr;
            // A new reference is owned here, unlike the looked-up objects, and is dropped at the
            // end of the round. For a number without an object the /Type lookup finds nothing and
            // the number is passed over.
            mupdf::guarded([&](fz_context* ctx) { o = pdf_new_indirect(ctx, doc(), i, 0); });
            if (name(get(o, "Type")) == "Metadata") out.push_back(i);
            pdf_drop_obj(mupdf::context(), o);
        }
        return out;
    }

private:
    mupdf::Document doc_;
};

// Gives the 16 raw digest bytes, not hexadecimal text, because the PDF checksum entry is compared
// as a byte string.
std::string md5(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), digest, &n, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest), n);
}

// Writes the byte order mark FE FF and then each unit with its high byte first, so Ł (U+0141)
// becomes 01 41. Characters beyond U+FFFF arrive already split into two units by the u"" literal.
std::string utf16be(std::u16string_view text) {
    std::string out = "\xFE\xFF";
    for (char16_t c : text) {
        out.push_back(char(c >> 8));
        out.push_back(char(c & 0xFF));
    }
    return out;
}

// One packaging run in a temporary work folder.
struct Packaged {
    // Owns the folder with the inputs and the result; the files have to be read while the Packaged
    // object exists.
    TempDir dir;
    std::string xml;
    std::filesystem::path result() const { return dir / "result.pdf"; }

    // The default language has an underscore, while the catalog is expected to hold "pl-PL", so
    // the ordinary run also covers that conversion. If generation throws, so does the constructor,
    // and the test fails.
    explicit Packaged(const std::string& base_bytes, std::string xml_bytes = cii_sample(), std::string_view lang = "pl_PL")
        : xml(std::move(xml_bytes)) {
        write_file(dir / "base.pdf", base_bytes);
        write_file(dir / "result.xml", xml);
        generate_from_file(dir / "base.pdf", dir / "result.xml", result(), lang, "alternative", schema_dir());
    }
};

// The choice is made for the whole string: in "Łódź" the letter ó would fit one byte, yet all four
// letters become UTF-16. The emoji row expects FE FF 00 61 D8 3D DE 00. Empty text stays empty,
// without a mark.
TEST(PdfTextString, PdfDocEncodingWhereItReachesElseUtf16) {
    struct Case {
        std::string utf8, bytes;
    } cases[] = {
        {"factur-x.xml", "factur-x.xml"},
        {"Kraków", "Krak\xF3w"},                                  // ó is in PDFDocEncoding
        {"Müller €", "M\xFCller \xA0"},                           // so are ü and the euro sign (A0)
        {"Łódź", utf16be(u"Łódź")},                               // Ł and ź are not
        {"Zażółć", utf16be(u"Zażółć")},
        {"a\xF0\x9F\x98\x80", utf16be(u"a\U0001F600")},           // surrogate pair
        {"\xC3\xBE\xC3\xBFx", utf16be(u"\u00FE\u00FFx")},         // would read as a byte order mark
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(pdf_text_string(c.utf8), c.bytes) << c.utf8;
}

// The level has to match as a whole: "extended" is one, "extended-ctc-fr" is not, although it
// begins with the same word. The plain European norm identifier maps to en16931 without a Factur-X
// part.
TEST(FacturxLevel, FromGuidelineIdentifier) {
    struct Case {
        std::string_view id, level;
    } cases[] = {
        {"urn:cen.eu:en16931:2017", "en16931"},
        {"urn:cen.eu:en16931:2017#compliant#urn:factur-x.eu:1p0:basic", "basic"},
        {"urn:factur-x.eu:1p0:minimum", "minimum"},
        {"urn:cen.eu:en16931:2017#conformant#urn:factur-x.eu:1p0:extended", "extended"},
        {"urn:factur-x.eu:1p0:basicwl", "basicwl"},
        {"urn:cen.eu:en16931:2017#conformant#urn:zugferd.de:2p0:comfort", ""},  // no Factur-X level
        {"urn:cen.eu:en16931:2017#conformant#urn:factur-x.eu:1p0:extended-ctc-fr", ""},
        {"en16931", "en16931"},
        {"urn:cen.eu:xyz:2017", ""},
    };
    // An absent level is turned into an empty string so that it can be compared with the table.
    for (const Case& c : cases) EXPECT_EQ(facturx::level_of(c.id).value_or(""), c.level) << c.id;
    EXPECT_EQ(facturx::level_text("en16931"), "EN 16931");
    EXPECT_EQ(facturx::level_text("basicwl"), "BASIC WL");
}

TEST(Facturx, RewritesTheFileWithPdfAHeaderAndCompactClassicXref) {
    Packaged run(small_base());
    const std::string bytes = read_file(run.result());

    // The base starts with version 1.4, so this header shows that the first line is written anew.
    // Its 15 bytes are 9 for the version line and 6 for the binary marker line with its line feed.
    EXPECT_EQ(bytes.substr(0, 15), std::string("%PDF-1.6\n%\xE2\xE3\xCF\xD3\n", 15));
    // A single end marker means that the file was written whole: an update appended to the base
    // would have left a second one.
    EXPECT_EQ(bytes.find("%%EOF"), bytes.rfind("%%EOF"));
    EXPECT_EQ(bytes.find("/ObjStm"), std::string::npos);
    EXPECT_EQ(bytes.find("/XRef"), std::string::npos);
    EXPECT_EQ(bytes.find("/Encrypt"), std::string::npos);

    // One table with one subsection; every object 1..N-1 in use, generation 0, at its offset.
    const size_t startxref = bytes.rfind("startxref");
    // Skips the nine letters of "startxref"; the number parser then passes over the line feed
    // itself.
    const size_t table = std::stoul(bytes.substr(startxref + 9));
    ASSERT_EQ(bytes.compare(table, 7, "xref\n0 "), 0);
    // The search needs a line feed before the word, so the "xref" inside "startxref" does not
    // count as a second table.
    EXPECT_EQ(bytes.find("\nxref\n", table + 5), std::string::npos);
    const size_t line_end = bytes.find('\n', table + 5);
    // The subsection line reads "0 N" and starts 5 bytes into the table; 7 bytes in, after "0 ",
    // stands N, one more than the highest object number.
    const int size = std::stoi(bytes.substr(table + 7, line_end - table - 7));
    EXPECT_EQ(bytes.substr(line_end + 1, 20), "0000000000 65535 f \n");
    for (int i = 1; i < size; ++i) {
        // Entries are 20 bytes each, so entry i starts 20 * i bytes after the subsection line;
        // entry 0 was checked above.
        const std::string entry = bytes.substr(line_end + 1 + 20 * size_t(i), 20);
        // The letter n is demanded for each number, so the free object 12 of the base may not
        // leave a gap in the result.
        ASSERT_EQ(entry.substr(10), " 00000 n \n") << "object " << i;
        // The compared length is the digits of the number plus the 6 characters of " 0 obj"; for
        // object 12 that is 8.
        EXPECT_EQ(bytes.compare(std::stoul(entry.substr(0, 10)), std::to_string(i).size() + 6,
                                std::to_string(i) + " 0 obj"),
                  0)
            << "object " << i;
    }
    const std::string trailer = bytes.substr(bytes.find("trailer", table));
    for (const char* key : {"/Size", "/Root", "/Info", "/ID"}) EXPECT_NE(trailer.find(key), std::string::npos) << key;

    Pdf pdf(run.result());
    // The catalog of the base says 1.7, higher than the 1.6 of the new header, and this entry has
    // to survive because readers take the later version.
    EXPECT_EQ(Pdf::name(Pdf::get(pdf.root(), "Version")), "1.7");
    std::string id;
    // Turns each pair of hexadecimal digits into one byte, since the PDF string read back is
    // already decoded.
    for (size_t i = 0; i < kId.size(); i += 2) id.push_back(char(std::stoi(std::string(kId.substr(i, 2)), nullptr, 16)));
    EXPECT_EQ(Pdf::str(Pdf::at(Pdf::get(pdf.trailer(), "ID"), 0)), id);
    EXPECT_EQ(Pdf::str(Pdf::at(Pdf::get(pdf.trailer(), "ID"), 0)), Pdf::str(Pdf::at(Pdf::get(pdf.trailer(), "ID"), 1)));
}

TEST(Facturx, FlattensThePageTreeAndPushesInheritedAttributesToEachPage) {
    Packaged run(small_base());
    Pdf pdf(run.result());
    pdf_obj* pages = Pdf::get(pdf.root(), "Pages");
    pdf_obj* kids = Pdf::get(pages, "Kids");
    ASSERT_EQ(Pdf::len(kids), 3);
    EXPECT_EQ(pdf.page_count(), 3);

    // The rows follow the reading order 5, 10, 4 of the base. The first page takes its box and
    // rotation from the root node, the second keeps its own box and its rotation of 0, the third
    // inherits both and has a crop box of its own.
    struct Expect {
        const char *media, *crop;
        int rotate;
    } expect[] = {{"[0 0 595 842]", nullptr, 90}, {"[0 0 200 300]", nullptr, 0}, {"[0 0 595 842]", "[10 10 500 800]", 90}};
    for (int i = 0; i < 3; ++i) {
        pdf_obj* page = Pdf::at(kids, i);
        EXPECT_EQ(Pdf::name(Pdf::get(page, "Type")), "Page") << i;
        // Each page has to name the root node as its parent; a leftover link to the dissolved
        // middle node would break the tree.
        EXPECT_EQ(Pdf::num(Pdf::get(page, "Parent")), Pdf::num(pages)) << i;
        char* printed = nullptr;
        size_t n = 0;
        // Called without a buffer, MuPDF allocates the text and stores its length in n, so the
        // text has to be freed below. The two ones ask for compact output in ASCII, which the
        // expected strings match exactly.
        mupdf::guarded([&](fz_context* ctx) { printed = pdf_sprint_obj(ctx, nullptr, 0, &n, pdf_dict_get(ctx, page, PDF_NAME(MediaBox)), 1, 1); });
        EXPECT_EQ(std::string(printed, n), expect[i].media) << i;
        fz_free(mupdf::context(), printed);
        EXPECT_EQ(Pdf::len(Pdf::get(page, "CropBox")), expect[i].crop ? 4 : 0) << i;
        int rotate = -1;
        mupdf::guarded([&](fz_context* ctx) { rotate = pdf_dict_get_int(ctx, page, PDF_NAME(Rotate)); });
        EXPECT_EQ(rotate, expect[i].rotate) << i;
        // The inherited direct resource dictionary, copied to each page, still names the font.
        EXPECT_EQ(Pdf::name(Pdf::get(page, "Resources/Font/F1/BaseFont")), "Helvetica") << i;
        EXPECT_EQ(pdf.stream(Pdf::get(page, "Contents")), "BT /F1 12 Tf 72 720 Td (Hi) Tj ET") << i;
    }
}

TEST(Facturx, EmbedsTheXmlBytesAsAssociatedAlternativeFile) {
    Packaged run(small_base());
    Pdf pdf(run.result());
    pdf_obj* root = pdf.root();

    // The named destinations stay, still leading to the first page.
    EXPECT_EQ(Pdf::keys(Pdf::get(root, "Names")), "/Dests/EmbeddedFiles");
    // A name tree leaf is a flat array of key and value in turn, so a length of 2 means one
    // destination.
    pdf_obj* dests = Pdf::get(root, "Names/Dests/Names");
    ASSERT_EQ(Pdf::len(dests), 2);
    EXPECT_EQ(Pdf::str(Pdf::at(dests, 0)), "d1");
    // Compares object numbers within the result, so the check holds even when the pages were
    // renumbered, as long as the destination was renumbered with them.
    EXPECT_EQ(Pdf::num(Pdf::at(Pdf::at(dests, 1), 0)), Pdf::num(Pdf::at(Pdf::get(root, "Pages/Kids"), 0)));
    pdf_obj* pairs = Pdf::get(root, "Names/EmbeddedFiles/Names");
    ASSERT_EQ(Pdf::len(pairs), 2);
    EXPECT_EQ(Pdf::str(Pdf::at(pairs, 0)), "factur-x.xml");
    pdf_obj* filespec = Pdf::at(pairs, 1);

    pdf_obj* af = Pdf::get(root, "AF");
    EXPECT_NE(Pdf::num(af), 0) << "/AF is an indirect array";
    ASSERT_EQ(Pdf::len(af), 1);
    // The catalog's list of associated files and the name tree must lead to one and the same file
    // specification, not to two equal copies.
    EXPECT_EQ(Pdf::num(Pdf::at(af, 0)), Pdf::num(filespec));

    EXPECT_EQ(Pdf::name(Pdf::get(filespec, "Type")), "Filespec");
    EXPECT_EQ(Pdf::str(Pdf::get(filespec, "F")), "factur-x.xml");
    EXPECT_EQ(Pdf::str(Pdf::get(filespec, "UF")), "factur-x.xml");
    EXPECT_EQ(Pdf::str(Pdf::get(filespec, "Desc")), "Factur-X XML file");
    EXPECT_EQ(Pdf::name(Pdf::get(filespec, "AFRelationship")), "Alternative");
    pdf_obj* file = Pdf::get(filespec, "EF/F");
    EXPECT_NE(Pdf::num(file), 0);
    EXPECT_EQ(Pdf::num(Pdf::get(filespec, "EF/UF")), Pdf::num(file));

    EXPECT_EQ(pdf.stream(file), run.xml);
    EXPECT_EQ(Pdf::name(Pdf::get(file, "Type")), "EmbeddedFile");
    EXPECT_EQ(Pdf::name(Pdf::get(file, "Subtype")), "text/xml");
    EXPECT_EQ(Pdf::name(Pdf::get(file, "Filter")), "FlateDecode");
    // The stored bytes have to differ from the XML, which proves that the stream is really
    // compressed and not merely labelled so.
    EXPECT_NE(pdf.stream(file, true), run.xml);
    EXPECT_EQ(Pdf::str(Pdf::get(file, "Params/CheckSum")), md5(run.xml));
    int size = 0;
    mupdf::guarded([&](fz_context* ctx) { size = pdf_to_int(ctx, pdf_dict_getp(ctx, file, "Params/Size")); });
    EXPECT_EQ(size_t(size), run.xml.size());
    EXPECT_TRUE(std::regex_match(Pdf::str(Pdf::get(file, "Params/ModDate")), std::regex(R"(D:\d{14}\+00'00')")));
    // A slash inside a PDF name would start a new name, so it has to be written as #2F. MuPDF
    // decodes it when reading, which is why this check looks at the file bytes.
    EXPECT_NE(read_file(run.result()).find("/Subtype/text#2Fxml"), std::string::npos);

    EXPECT_EQ(Pdf::name(Pdf::get(root, "PageMode")), "UseAttachments");
    EXPECT_EQ(Pdf::str(Pdf::get(root, "Lang")), "pl-PL");
    EXPECT_EQ(Pdf::keys(Pdf::get(root, "MarkInfo")), "/Marked");
}

// A path without a match yields a placeholder that differs from the expected texts, so the failure
// message shows that the element is absent.
std::string xpath_text(const xml::XPath& x, const std::string& expression) {
    return x.first_text(expression).value_or("<none>");
}

TEST(Facturx, ReplacesThePacketInTheSameMetadataObject) {
    Packaged run(small_base(), cii_sample("Łódzka Spółka Zażółć", "Beta"));
    Pdf pdf(run.result());
    pdf_obj* metadata = Pdf::get(pdf.root(), "Metadata");
    // Exactly one metadata stream may remain in the whole file, the one the catalog names; an old
    // packet kept beside it would appear in this list.
    EXPECT_EQ(pdf.metadata_objects(), std::vector<int>{Pdf::num(metadata)});
    EXPECT_EQ(Pdf::str(Pdf::get(metadata, "Zelvo")), "kept");  // the same object as in base.pdf
    EXPECT_EQ(Pdf::name(Pdf::get(metadata, "Subtype")), "XML");
    EXPECT_EQ(Pdf::name(Pdf::get(metadata, "Filter")), "FlateDecode");

    const std::string packet = pdf.stream(metadata);
    EXPECT_EQ(packet.find(kOldPacket), std::string::npos);
    // The begin attribute holds the byte order mark in UTF-8, the sole place where bytes above 127
    // are allowed; the loop below starts behind this line.
    const std::string first = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
    ASSERT_EQ(packet.substr(0, first.size()), first);
    EXPECT_TRUE(packet.ends_with("</x:xmpmeta>\n<?xpacket end=\"w\"?>"));
    for (size_t i = first.size(); i < packet.size(); ++i)
        ASSERT_LT((unsigned char)packet[i], 0x80) << "non-ASCII byte at " << i;
    // The seller's name has Polish letters, so a packet in plain ASCII must carry them as
    // character references.
    EXPECT_NE(packet.find("&#"), std::string::npos);

    // Element content as an XMP reader sees it, character references decoded.
    xml::Doc doc = xml::parse(packet.substr(first.size()), "xmp");
    xml::XPath x(doc.get());
    const std::pair<const char*, const char*> ns[] = {
        {"x", "adobe:ns:meta/"},
        {"rdf", "http://www.w3.org/1999/02/22-rdf-syntax-ns#"},
        {"pdfaid", "http://www.aiim.org/pdfa/ns/id/"},
        {"dc", "http://purl.org/dc/elements/1.1/"},
        {"pdfaExtension", "http://www.aiim.org/pdfa/ns/extension/"},
        {"pdfaSchema", "http://www.aiim.org/pdfa/ns/schema#"},
        {"pdfaProperty", "http://www.aiim.org/pdfa/ns/property#"},
        {"pdf", "http://ns.adobe.com/pdf/1.3/"},
        {"xmp", "http://ns.adobe.com/xap/1.0/"},
        {"fx", "urn:factur-x:pdfa:CrossIndustryDocument:invoice:1p0#"},
    };
    // XPath matches namespaces by address, so these prefixes serve the expressions here and do not
    // depend on those written in the packet.
    for (auto [prefix, uri] : ns) x.add_namespace(prefix, uri);
    const std::string seller = "Łódzka Spółka Zażółć";
    const std::string d = "/x:xmpmeta/rdf:RDF/rdf:Description";
    // The expressions below pick the descriptions by position, so both their number and their
    // order are part of what is checked.
    EXPECT_EQ(x.nodes(d).size(), 6u);
    // Properties may not be shortened to attributes, and rdf:about is not written either.
    // Namespace declarations do not count as attributes in XPath.
    EXPECT_EQ(x.nodes(d + "/@*").size(), 0u);
    struct Field {
        std::string path, value;
    } fields[] = {
        {d + "[1]/pdfaid:part", "3"},
        {d + "[1]/pdfaid:conformance", "B"},
        {d + "[2]/dc:title/rdf:Alt/rdf:li[@xml:lang='x-default']", seller + ": Invoice FS 12/2025"},
        {d + "[2]/dc:creator/rdf:Seq/rdf:li", seller},
        {d + "[2]/dc:description/rdf:Alt/rdf:li[@xml:lang='x-default']",
         "Invoice FS 12/2025 dated 2025-03-07 issued by " + seller},
        {d + "[5]/pdfaExtension:schemas/rdf:Bag/rdf:li[@rdf:parseType='Resource']/pdfaSchema:schema",
         "Factur-X PDFA Extension Schema"},
        {d + "[5]//pdfaSchema:namespaceURI", "urn:factur-x:pdfa:CrossIndustryDocument:invoice:1p0#"},
        {d + "[5]//pdfaSchema:prefix", "fx"},
        {d + "[5]//pdfaSchema:property/rdf:Seq/rdf:li[1]/pdfaProperty:name", "DocumentFileName"},
        {d + "[5]//pdfaSchema:property/rdf:Seq/rdf:li[2]/pdfaProperty:description",
         "The type of the hybrid document in capital letters, e.g. INVOICE or ORDER"},
        {d + "[5]//pdfaSchema:property/rdf:Seq/rdf:li[4]/pdfaProperty:name", "ConformanceLevel"},
        {d + "[6]/fx:DocumentType", "INVOICE"},
        {d + "[6]/fx:DocumentFileName", "factur-x.xml"},
        {d + "[6]/fx:Version", "1.0"},
        {d + "[6]/fx:ConformanceLevel", "EN 16931"},
    };
    for (const Field& f : fields)
        EXPECT_EQ(xpath_text(x, f.path), f.value) << f.path;
    EXPECT_EQ(x.nodes(d + "[5]//pdfaSchema:property/rdf:Seq/rdf:li[@rdf:parseType='Resource']").size(), 4u);
    EXPECT_FALSE(xpath_text(x, d + "[3]/pdf:Producer").empty());
    const std::string tool = xpath_text(x, d + "[4]/xmp:CreatorTool");
    const std::string created = xpath_text(x, d + "[4]/xmp:CreateDate");
    EXPECT_TRUE(std::regex_match(created, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)"))) << created;
    // Both dates must be equal to the second, so they have to come from one reading of the clock.
    EXPECT_EQ(xpath_text(x, d + "[4]/xmp:ModifyDate"), created);
    // The packet and the information dictionary describe the same file and have to agree on the
    // creating program.
    EXPECT_EQ(Pdf::str(Pdf::get(pdf.trailer(), "Info/Creator")), tool);
}

TEST(Facturx, SetsTheInformationEntriesInPdfDocEncodingOrUtf16) {
    struct Case {
        std::string seller, author, title, subject;
    } cases[] = {
        {"Alfa", "Alfa", "Alfa: Invoice FS 12/2025", "Invoice FS 12/2025 dated 2025-03-07 issued by Alfa"},
        {"Kraków & Co", "Krak\xF3w & Co", "Krak\xF3w & Co: Invoice FS 12/2025",
         "Invoice FS 12/2025 dated 2025-03-07 issued by Krak\xF3w & Co"},
        {"Gąska Śląsk", utf16be(u"Gąska Śląsk"), utf16be(u"Gąska Śląsk: Invoice FS 12/2025"),
         utf16be(u"Invoice FS 12/2025 dated 2025-03-07 issued by Gąska Śląsk")},
    };
    for (const Case& c : cases) {
        // The name is inserted into XML text, where a bare ampersand would make the file
        // malformed; the expected entries hold the decoded character.
        const std::string escaped = c.seller.find('&') == std::string::npos ? c.seller : replaced(c.seller, "&", "&amp;");
        // The second name has letters outside PDFDocEncoding in each run, yet the first rows
        // expect single bytes: the encoding is chosen from the text of the entry alone.
        Packaged run(small_base(), cii_sample(escaped, "Żabka Łęczna"));
        Pdf pdf(run.result());
        pdf_obj* info = Pdf::get(pdf.trailer(), "Info");
        // Without an information dictionary in the base, these seven entries are all there is, in
        // this order.
        EXPECT_EQ(Pdf::keys(info), "/Author/Title/Subject/Keywords/Creator/CreationDate/ModDate") << c.seller;
        EXPECT_EQ(Pdf::str(Pdf::get(info, "Author")), c.author);
        EXPECT_EQ(Pdf::str(Pdf::get(info, "Title")), c.title);
        EXPECT_EQ(Pdf::str(Pdf::get(info, "Subject")), c.subject);
        EXPECT_EQ(Pdf::str(Pdf::get(info, "Keywords")), "Invoice, Factur-X");
        const std::string created = Pdf::str(Pdf::get(info, "CreationDate"));
        EXPECT_TRUE(std::regex_match(created, std::regex(R"(D:\d{14}\+00'00')"))) << created;
        EXPECT_EQ(Pdf::str(Pdf::get(info, "ModDate")), created);
    }
}

TEST(Facturx, KeepsOtherInformationEntriesOfTheBase) {
    Packaged run(small_base("<</Producer(Base Writer)/Title(Old title)/Author(Old)>>"));
    Pdf pdf(run.result());
    pdf_obj* info = Pdf::get(pdf.trailer(), "Info");
    EXPECT_EQ(Pdf::str(Pdf::get(info, "Producer")), "Base Writer");
    EXPECT_EQ(Pdf::str(Pdf::get(info, "Title")), "Alfa: Invoice FS 12/2025");
    // The seven entries written by packaging plus the kept /Producer make 8; the old title and
    // author are replaced, not added again.
    EXPECT_EQ(Pdf::len(info), 8);
}

// base.pdf as preparation leaves it: the bundled printout saved through MuPDF.
std::string prepared_printout() {
    TempDir dir;
    const std::string in = (testing::example_dir() / "FS_12_2024.pdf").string();
    const std::string out = (dir / "base.pdf").string();
    mupdf::Document doc = mupdf::open_pdf(in);
    pdf_document* pdoc = doc.pdf();
    // Plain pointers are prepared outside the guarded call, because MuPDF reports errors by a long
    // jump, which does not run the destructors of C++ objects created inside.
    const char* path = out.c_str();
    mupdf::guarded([&](fz_context* ctx) {
        pdf_write_options o = pdf_default_write_options;
        // Level 4 drops unreferenced objects, renumbers the rest and merges equal objects, streams
        // included, so the packaging gets a compacted base.
        o.do_garbage = 4;
        o.do_compress = 1;
        pdf_save_document(ctx, pdoc, path, &o);
    });
    // The bytes are returned rather than the path, because the folder disappears with this
    // function.
    return read_file(out);
}

TEST(Facturx, PackagesTheExamplePrintoutKeepingItsPagesAndStructure) {
    const std::string base_bytes = prepared_printout();
    Packaged run(base_bytes);
    TempDir dir;
    // A second copy of the same bytes is opened for comparison, apart from the folder the
    // packaging worked in.
    write_file(dir / "base.pdf", base_bytes);
    Pdf base(dir / "base.pdf");
    Pdf result(run.result());

    ASSERT_EQ(result.page_count(), base.page_count());
    // Compares the stored, still compressed bytes, which is stricter than equal drawing: the page
    // content must be carried over without being encoded again.
    for (int i = 0; i < base.page_count(); ++i)
        EXPECT_EQ(result.stream(Pdf::get(result.page(i), "Contents"), true),
                  base.stream(Pdf::get(base.page(i), "Contents"), true))
            << "page " << i;
    for (const char* key : {"StructTreeRoot", "OutputIntents", "MarkInfo", "ViewerPreferences"})
        EXPECT_NE(Pdf::get(result.root(), key), nullptr) << key;
    EXPECT_EQ(Pdf::len(Pdf::get(result.root(), "Pages/Kids")), base.page_count());
    EXPECT_EQ(result.stream(Pdf::get(Pdf::at(Pdf::get(result.root(), "Names/EmbeddedFiles/Names"), 1), "EF/F")), run.xml);
}

TEST(Facturx, SchemaInvalidXmlFailsWithTheValidatorsFirstErrorAndWritesNothing) {
    TempDir dir;
    // Moves the invoice number behind the type code in two steps. The XML stays well-formed and
    // keeps all its data; just the order breaks the schema.
    std::string xml = replaced(cii_sample(), "    <ram:ID>FS 12/2025</ram:ID>\n", "");
    xml = replaced(xml, "<ram:TypeCode>380</ram:TypeCode>\n", "<ram:TypeCode>380</ram:TypeCode>\n    <ram:ID>FS 12/2025</ram:ID>\n");
    write_file(dir / "result.xml", xml);
    // base.pdf does not exist: it must not be read before the XML has passed.
    const std::string message = message_of<Failure>([&] {
        generate_from_file(dir / "base.pdf", dir / "result.xml", dir / "result.pdf", "pl-PL", "alternative",
                           schema_dir());
    });
    EXPECT_EQ(message,
              "The Factur-x XML file is not valid against the official XML Schema Definition. Here is the error, "
              "which may give you an idea on the cause of the problem: Element "
              "'{urn:un:unece:uncefact:data:standard:ReusableAggregateBusinessInformationEntity:100}TypeCode': "
              "This element is not expected. Expected is ( "
              "{urn:un:unece:uncefact:data:standard:ReusableAggregateBusinessInformationEntity:100}ID )., line 9.");
    EXPECT_FALSE(std::filesystem::exists(dir / "result.pdf"));
}

// The base is readable in each case, so a refusal must come from the XML: text cut off after 300
// bytes, an unknown guideline, a foreign root element, and a document type other than 380.
TEST(Facturx, RefusesXmlThatIsNoFacturXInvoice) {
    struct Case {
        std::string xml, message_part;
    } cases[] = {
        {cii_sample().substr(0, 300), "result.xml:"},  // not well-formed: the parser's message with its line
        {replaced(cii_sample(), "urn:cen.eu:en16931:2017", "urn:example:profile"), "names no Factur-X level"},
        {"<?xml version='1.0'?>\n<Order/>\n", "no Factur-X invoice"},
        {replaced(cii_sample(), "<ram:TypeCode>380</ram:TypeCode>", "<ram:TypeCode>381</ram:TypeCode>"), "'381'"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir / "base.pdf", small_base());
        write_file(dir / "result.xml", c.xml);
        const std::string message = message_of<Failure>([&] {
            generate_from_file(dir / "base.pdf", dir / "result.xml", dir / "result.pdf", "pl-PL", "alternative",
                               schema_dir());
        });
        // Just the telling part of the message is compared, which leaves the rest of its wording
        // free.
        EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
        EXPECT_FALSE(std::filesystem::exists(dir / "result.pdf"));
    }
}

// Here the XML is good and the base is not, so the run passes the XML checks and fails on opening;
// the message must name the file concerned.
TEST(Facturx, UnreadableBaseFailsWithTheLibrarysMessage) {
    TempDir dir;
    write_file(dir / "base.pdf", "not a pdf at all");
    write_file(dir / "result.xml", cii_sample());
    const std::string message = message_of<Failure>([&] {
        generate_from_file(dir / "base.pdf", dir / "result.xml", dir / "result.pdf", "pl-PL", "alternative",
                           schema_dir());
    });
    EXPECT_NE(message.find("base.pdf"), std::string::npos) << message;
    EXPECT_FALSE(std::filesystem::exists(dir / "result.pdf"));
}

TEST(Facturx, GivesABaseWithoutMetadataOrIdentifierBoth) {
    // The catalog refers to object 9, which does not exist; PDF treats such a reference as null.
    // The trailer has neither an identifier nor an information dictionary, so all three have to be
    // created.
    const std::string base = make_pdf({"<</Type/Catalog/Pages 2 0 R/Metadata 9 0 R>>",
                                       "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                                       "<</Type/Page/Parent 2 0 R/MediaBox[0 0 100 100]>>"},
                                      "/Root 1 0 R");
    Packaged run(base);
    Pdf pdf(run.result());
    pdf_obj* metadata = Pdf::get(pdf.root(), "Metadata");
    EXPECT_EQ(pdf.metadata_objects(), std::vector<int>{Pdf::num(metadata)});
    EXPECT_TRUE(pdf.stream(metadata).starts_with("<?xpacket begin="));
    pdf_obj* id = Pdf::get(pdf.trailer(), "ID");
    ASSERT_EQ(Pdf::len(id), 2);
    // The new identifier is as long as an MD5 digest, 16 bytes, like the one in the other base.
    EXPECT_EQ(Pdf::str(Pdf::at(id, 0)).size(), 16u);
    EXPECT_EQ(Pdf::len(Pdf::get(pdf.trailer(), "Info")), 7);
}

// The PDF/A-3B check of the packaged example printout, where the build has
// installed veraPDF and its Java runtime into the application directory: the
// command line ends well and its report's verdict is compliant.
TEST(Facturx, PackagedExamplePrintoutIsPdfA3b) {
    const auto home = testing::app_dir();
    const auto jar = home / conformance::kVeraPdfJar;
    // Both the jar and the Java folder have to be present; otherwise the test is skipped, not
    // failed. Once they are, a runtime that cannot be found is a failure.
    if (!std::filesystem::exists(jar) || !std::filesystem::is_directory(home / "java"))
        GTEST_SKIP() << "veraPDF is not installed";
    const auto java = conformance::find_java(home);
    ASSERT_TRUE(java && std::filesystem::exists(*java)) << "no shipped Java runtime";
    Packaged run(prepared_printout(), cii_sample("Łódzka Spółka Zażółć", "Żabka Łęczna"));
    // The verdict is what counts here, not the time: a cold veraPDF under Wine on a
    // loaded machine may take longer than a batch allows one file. The helpers'
    // lean options keep that start cheap.
    std::vector<std::string> argv{java->string()};
    // Options for the Java machine must precede -jar, since the launcher hands what follows the
    // jar to the program itself.
    for (const auto& option : conformance::lean_java_options()) argv.push_back(option);
    argv.insert(argv.end(), {"-jar", jar.string(), "--flavour", "3b", "--format", "xml", run.result().string()});
    const auto r = platform::run_process(argv, std::chrono::minutes(10));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The exit code alone is not enough: the report is read as well, and no refusal may be found
    // in it.
    EXPECT_EQ(conformance::verapdf_refusal(r.out, r.err), std::nullopt) << r.out;
}

}  // namespace
}  // namespace ridara
