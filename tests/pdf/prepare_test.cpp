/*
 * Checks what prepare does to a PDF printout: what it refuses, where it draws the TEST marking,
 * which entries it repairs and how it saves. DocLayout and PageLayout describe a fixture, build
 * turns it into PDF text, and open_layout writes and opens it for prepare, which takes the
 * document, a test flag and the target path. The saved file is opened anew and read back as
 * strings, positions or pixel counts. Because prepare also changes the document in memory, tests
 * that need the untouched printout open it again. Fixtures refer to objects by handwritten
 * numbers, so inserting an object shifts those after it.
 */
#include "pdf/prepare.h"

#include "core/failure.h"
#include "core/mupdf.h"
#include "support/checks.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace ridara {
namespace {

using testing::TempDir;

// Plain ASCII, 44 characters long. find_marking depends on the first property, because it turns
// other characters into question marks, and kMarkingPattern on the second, because it fixes the
// number of hex digits.
const std::string kMarking = "TEST / MUSTER - NIE WYSYLAC - KEINE RECHNUNG";
// Compared byte for byte with the saved metadata stream, so spacing, attribute order and the
// absence of an xpacket wrapper are all part of the expectation.
const std::string kXmp =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\" pdfaid:part=\"3\" "
    "pdfaid:conformance=\"B\"/></rdf:RDF></x:xmpmeta>";

// ---------------------------------------------------------------------------
// Fixture PDFs written as plain PDF syntax with a correct cross-reference table.
// Object 1 is the catalog, 2 the page tree, 3 the font /F1 (Helvetica); extra
// objects follow from 4 in the order given.

std::string stream(const std::string& dict, const std::string& data) {
    // /Length counts the data alone. The line break before endstream lies outside it, so data that
    // needs a final newline must bring its own.
    return "<<" + dict + "/Length " + std::to_string(data.size()) + ">>\nstream\n" + data + "\nendstream";
}

// Helvetica text with its baseline at `y` points from the top of an 842-point page.
std::string text_at(float x, float y, const std::string& text, float page_height = 842) {
    // The whole operator line has to fit into 255 characters, and the text goes into a PDF string
    // unescaped, so it should be short and free of unbalanced parentheses and backslashes.
    char buf[256];
    // PDF measures y upwards from the bottom, the tests downwards from the top. A baseline at 787
    // on an 842-point page is written as 55; a page of another height must pass its own
    // page_height, as 71 on a 126-point page also gives 55.
    std::snprintf(buf, sizeof buf, "BT /F1 10 Tf %g %g Td (%s) Tj ET\n", x, page_height - y, text.c_str());
    return buf;
}

struct PageLayout {
    // The defaults give an empty A4 page. An extra entry must start with its own slash, because it
    // is pasted straight behind the /Contents reference.
    PageLayout(std::string content = "", std::string box = "0 0 595 842", std::string extra = "")
        : content(std::move(content)), box(std::move(box)), extra(std::move(extra)) {}
    std::string content;
    std::string box;
    std::string extra;  // more entries of the page dictionary
};

struct DocLayout {
    // One empty page unless a test says otherwise. A test that writes its page objects by hand has
    // to clear this list, or the default page is written as well.
    std::vector<PageLayout> pages{PageLayout{}};
    std::string catalog_extra;
    std::vector<std::string> objects;  // numbered from 4
    // Also set when a page brings its own /Resources through `extra`: build then leaves the page
    // entry out, and the dictionary does not get the key twice.
    bool shared_resources = false;     // resources inherited from the page tree
    bool resources = true;             // false: no resource dictionary anywhere
    std::string trailer_extra;
    // The generated pages are still written when this is set, but they belong to the tree only if
    // their numbers are listed here. The count goes out unchecked, which lets tests write page
    // trees with wrong counts.
    std::string kids;  // when set, the root's /Kids and /Count instead of the pages'
    int count = 0;
};

std::string build(const DocLayout& layout) {
    // An object's number is its index plus one. The three fixed slots come first and are filled as
    // their contents become known, so that the extra objects start at 4.
    std::vector<std::string> obj(3);
    const std::string fonts = "<</Font<</F1 3 0 R>>>>";
    obj[2] = "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>";
    for (const auto& o : layout.objects) obj.push_back(o);
    std::string kids;
    for (const auto& page : layout.pages) {
        obj.push_back(stream("", page.content));
        // Right after the push the size equals the number of the object just added. With no extra
        // objects the first page has its content in 4 and its dictionary in 5, the second page in
        // 6 and 7.
        const int content = int(obj.size());
        const bool own = layout.resources && !layout.shared_resources;
        obj.push_back("<</Type/Page/Parent 2 0 R/MediaBox[" + page.box + "]" + (own ? "/Resources" + fonts : "") +
                      "/Contents " + std::to_string(content) + " 0 R" + page.extra + ">>");
        kids += std::to_string(obj.size()) + " 0 R ";
    }
    obj[0] = "<</Type/Catalog/Pages 2 0 R" + layout.catalog_extra + ">>";
    const bool own_tree = !layout.kids.empty();
    // Written after the loop, since the list of kids exists only once every page has its number.
    obj[1] = "<</Type/Pages/Kids[" + (own_tree ? layout.kids : kids) + "]/Count " +
             std::to_string(own_tree ? layout.count : int(layout.pages.size())) +
             (layout.shared_resources && layout.resources ? "/Resources" + fonts : "") + ">>";

    // The comment line holds four bytes above 127, the customary sign that the file is to be
    // treated as binary.
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < obj.size(); ++i) {
        // The offset must be taken before the object is appended, because the table points at the
        // first digit of its number.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + obj[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    // The size is one more than the number of objects, because entry 0, the head of the free list,
    // counts too.
    out += "xref\n0 " + std::to_string(obj.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[32];
        // A table entry has to be exactly 20 bytes: ten digits, a space, five digits, a space, the
        // letter, a space and a newline. The space before the newline is therefore not decoration.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        out += line;
    }
    out += "trailer\n<</Size " + std::to_string(obj.size() + 1) + "/Root 1 0 R" + layout.trailer_extra +
           ">>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

mupdf::Document open_layout(const TempDir& dir, const DocLayout& layout, const std::string& name = "printout.pdf") {
    // The default name matters to tests that open the printout a second time or try to save over
    // it.
    testing::write_file(dir / name, build(layout));
    return mupdf::open_pdf(dir / name);
}

// ---------------------------------------------------------------------------
// Reading results back.

void print(fz_context* ctx, pdf_obj* obj, char*& out) {
    size_t len = 0;
    // With no buffer passed in, MuPDF allocates the text, and the caller has to release it with
    // fz_free. The two final ones ask for tight output and for ASCII only.
    out = pdf_sprint_obj(ctx, nullptr, 0, &len, obj, 1, 1);
}

// The tight printed form of the object at a key path from the catalog ("" for the catalog).
std::string catalog_entry(const mupdf::Document& doc, const char* path) {
    // Stays null when the entry is missing, which the caller sees as an empty string. Tests use
    // that to assert that a key is absent.
    char* text = nullptr;
    pdf_document* pdf = doc.pdf();
    // MuPDF reports errors with a long jump that skips C++ destructors. The lambda therefore
    // handles plain pointers only, and the std::string is built after it has returned.
    mupdf::guarded([&](fz_context* ctx) {
        pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, pdf), PDF_NAME(Root));
        pdf_obj* obj = *path ? pdf_dict_getp(ctx, root, path) : root;
        // Resolving makes an indirect entry print as the object it refers to. References nested
        // inside it still print as numbers, so a configuration shows its layers as "4 0 R" and not
        // with their names.
        if (obj) print(ctx, pdf_resolve_indirect(ctx, obj), text);
    });
    std::string result = text ? text : "";
    fz_free(mupdf::context(), text);
    return result;
}

// The same from a page dictionary (its own entries, nothing inherited).
std::string page_entry(const mupdf::Document& doc, int page, const char* path) {
    char* text = nullptr;
    pdf_document* pdf = doc.pdf();
    mupdf::guarded([&](fz_context* ctx) {
        // Pages count from zero. The lookup does not climb to the parent node, so an empty result
        // for Resources means that the page inherits them or has none.
        pdf_obj* obj = pdf_dict_getp(ctx, pdf_lookup_page_obj(ctx, pdf, page), path);
        if (obj) print(ctx, pdf_resolve_indirect(ctx, obj), text);
    });
    std::string result = text ? text : "";
    fz_free(mupdf::context(), text);
    return result;
}

// The two byte strings of the trailer's /ID; empty when there is none.
std::vector<std::string> file_identifier(const mupdf::Document& doc) {
    // These pointers refer to memory owned by the document, so the bytes are copied while it is
    // still open. The lengths are kept apart because an identifier may contain zero bytes.
    const char* parts[2] = {nullptr, nullptr};
    size_t lens[2] = {0, 0};
    int n = 0;
    pdf_document* pdf = doc.pdf();
    mupdf::guarded([&](fz_context* ctx) {
        pdf_obj* id = pdf_dict_get(ctx, pdf_trailer(ctx, pdf), PDF_NAME(ID));
        n = pdf_array_len(ctx, id);
        for (int i = 0; i < 2 && i < n; ++i) {
            parts[i] = pdf_to_str_buf(ctx, pdf_array_get(ctx, id, i));
            lens[i] = pdf_to_str_len(ctx, pdf_array_get(ctx, id, i));
        }
    });
    std::vector<std::string> result;
    for (int i = 0; i < 2 && i < n; ++i) result.emplace_back(parts[i], lens[i]);
    // Makes a wrong count visible to the callers' checks. A missing /ID gives one element and
    // three strings give three, so the size check fails; a single string gives two, but this text
    // has 15 characters and fails the check for 16 bytes.
    if (n != 2) result.push_back("not two strings");
    return result;
}

std::string trailer_entry(const mupdf::Document& doc, const char* key) {
    char* text = nullptr;
    pdf_document* pdf = doc.pdf();
    mupdf::guarded([&](fz_context* ctx) {
        pdf_obj* obj = pdf_dict_gets(ctx, pdf_trailer(ctx, pdf), key);
        // Printed without resolving, so an indirect entry appears as a reference. That is enough
        // to tell whether the key is there.
        if (obj) print(ctx, obj, text);
    });
    std::string result = text ? text : "";
    fz_free(mupdf::context(), text);
    return result;
}

std::string buffer_text(fz_buffer* buf) {
    unsigned char* data = nullptr;
    // The length comes from the buffer and not from a terminator, so binary data survives. The
    // string is a copy; the caller still has to drop the buffer.
    size_t len = fz_buffer_storage(mupdf::context(), buf, &data);
    return std::string(reinterpret_cast<char*>(data), len);
}

struct Object {
    int num = 0;
    std::string dict;  // tight printed dictionary (or other object)
    bool is_stream = false;
    std::string data;  // decoded stream data
};

std::vector<Object> objects(const mupdf::Document& doc) {
    std::vector<Object> result;
    pdf_document* pdf = doc.pdf();
    int count = 0;
    mupdf::guarded([&](fz_context* ctx) { count = pdf_xref_len(ctx, pdf); });
    // Number 0 is the head of the free list and is skipped. Free numbers further on are not
    // skipped: they print as "null", which lets the saving test notice gaps in the table.
    for (int num = 1; num < count; ++num) {
        char* text = nullptr;
        int is_stream = 0;
        fz_buffer* buf = nullptr;
        mupdf::guarded([&](fz_context* ctx) {
            pdf_obj* obj = pdf_load_object(ctx, pdf, num);
            print(ctx, obj, text);
            // Loading returns a reference of its own, which has to be given back once the text has
            // been printed.
            pdf_drop_obj(ctx, obj);
            is_stream = pdf_obj_num_is_stream(ctx, pdf, num);
            // This call undoes the stream's filters. The printed dictionary still names them, so a
            // test can check the encoding and the content separately.
            if (is_stream) buf = pdf_load_stream_number(ctx, pdf, num);
        });
        Object o;
        o.num = num;
        o.dict = text ? text : "";
        o.is_stream = is_stream != 0;
        if (buf) o.data = buffer_text(buf);
        fz_free(mupdf::context(), text);
        fz_drop_buffer(mupdf::context(), buf);
        result.push_back(std::move(o));
    }
    return result;
}

// The decoded parts of a page's /Contents, in order.
std::vector<std::string> content_parts(const mupdf::Document& doc, int page) {
    std::vector<std::string> parts;
    pdf_document* pdf = doc.pdf();
    int n = 0;
    mupdf::guarded([&](fz_context* ctx) {
        pdf_obj* c = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, pdf, page), PDF_NAME(Contents));
        // Three cases in one number: the length for an array, -1 for a single stream, 0 for a page
        // without contents. The loop below turns -1 into one round that loads the entry itself.
        n = pdf_is_array(ctx, c) ? pdf_array_len(ctx, c) : (c ? -1 : 0);
    });
    for (int i = 0; i < (n < 0 ? 1 : n); ++i) {
        fz_buffer* buf = nullptr;
        mupdf::guarded([&](fz_context* ctx) {
            pdf_obj* c = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, pdf, page), PDF_NAME(Contents));
            buf = pdf_load_stream(ctx, n < 0 ? c : pdf_array_get(ctx, c, i));
        });
        parts.push_back(buffer_text(buf));
        fz_drop_buffer(mupdf::context(), buf);
    }
    return parts;
}

// Where the marking text starts on a displayed page: the origin of its first
// character and whether it runs left to right.
struct Found {
    bool found = false;
    float x = 0, y = 0;
    bool upright = false;
};

Found find_marking(const mupdf::Document& doc, int page) {
    fz_stext_page* text = nullptr;
    fz_document* d = doc.get();
    mupdf::guarded([&](fz_context* ctx) { text = fz_new_stext_page_from_page_number(ctx, d, page, nullptr); });
    Found f;
    for (fz_stext_block* b = text->first_block; b && !f.found; b = b->next) {
        // The text member of the block's union is valid only for text blocks.
        if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
        for (fz_stext_line* l = b->u.t.first_line; l && !f.found; l = l->next) {
            std::string s;
            // One byte is added per character, even for those outside ASCII, so that a position in
            // this string is also the character's position in the line.
            for (fz_stext_char* c = l->first_char; c; c = c->next) s += c->c < 128 ? char(c->c) : '?';
            // The marking has to lie within one line as MuPDF groups them. Wide gaps between its
            // letters, or a part drawn elsewhere, would leave it unfound.
            if (s.find(kMarking) == std::string::npos) continue;
            fz_stext_char* c = l->first_char;
            for (size_t i = 0; i < s.find(kMarking); ++i) c = c->next;
            // The origin is in displayed coordinates with y growing downwards, so it compares
            // directly with distances from the top. Upright allows a small deviation from the
            // direction (1, 0). The first match ends both loops.
            f = Found{true, c->origin.x, c->origin.y, l->dir.x > 0.99f && std::fabs(l->dir.y) < 0.01f};
        }
    }
    fz_drop_stext_page(mupdf::context(), text);
    return f;
}

// A page drawn at 72 dpi, RGB without alpha: its size and its samples.
std::string render(const mupdf::Document& doc, int page) {
    mupdf::Page p(doc, page);
    fz_pixmap* pix = nullptr;
    fz_page* pg = p.get();
    mupdf::guarded([&](fz_context* ctx) { pix = fz_new_pixmap_from_page(ctx, pg, fz_identity, fz_device_rgb(ctx), 0); });
    fz_context* ctx = mupdf::context();
    const char* s = reinterpret_cast<const char*>(fz_pixmap_samples(ctx, pix));
    // The size goes in front so that pages of different shape cannot compare equal by chance: a
    // blank 2x3 and a blank 3x2 image have the same number of white pixels.
    std::string bytes = std::to_string(fz_pixmap_width(ctx, pix)) + "x" + std::to_string(fz_pixmap_height(ctx, pix)) + ":";
    bytes.append(s, size_t(fz_pixmap_stride(ctx, pix)) * fz_pixmap_height(ctx, pix));
    fz_drop_pixmap(ctx, pix);
    return bytes;
}

// Pixels of a page drawn at 72 dpi, inside a box of displayed coordinates, that
// show the marking's red (anti-aliased edges over white included).
int red_pixels(const mupdf::Document& doc, int page, int x0, int y0, int x1, int y1) {
    mupdf::Page p(doc, page);
    fz_pixmap* pix = nullptr;
    fz_page* pg = p.get();
    mupdf::guarded([&](fz_context* ctx) { pix = fz_new_pixmap_from_page(ctx, pg, fz_identity, fz_device_rgb(ctx), 0); });
    fz_context* ctx = mupdf::context();
    const unsigned char* samples = fz_pixmap_samples(ctx, pix);
    const ptrdiff_t stride = fz_pixmap_stride(ctx, pix);
    int count = 0;
    // The box is cut to the image, so a caller may give one that reaches past the page's edge.
    for (int y = std::max(y0, 0); y < std::min(y1, fz_pixmap_height(ctx, pix)); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, fz_pixmap_width(ctx, pix)); ++x) {
            const unsigned char* rgb = samples + y * stride + x * 3;
            // The marking's 0.78 red is about (199, 0, 0). At half coverage over white it becomes
            // about (227, 128, 128), whose difference of 99 still counts; at a quarter it is about
            // (241, 191, 191), and 50 does not. Black, grey and white have no difference at all
            // and never count.
            count += rgb[0] >= 128 && rgb[0] - rgb[1] >= 96 && rgb[0] - rgb[2] >= 96;
        }
    fz_drop_pixmap(ctx, pix);
    return count;
}

std::string refusal(mupdf::Document& doc, bool test, const std::filesystem::path& target) {
    // Runs prepare for real: where no refusal is expected, this call also writes the target. An
    // empty string stands for no refusal, so one comparison covers both outcomes.
    return ridara::testing::raised<RequirementFailure>([&] { prepare(doc, test, target); }).value_or("");
}

// The 176 hex digits are 44 characters with a two-byte glyph id each. The leading 1 0 0 1 demands
// an unscaled, unrotated matrix, and only the position is left open. Being matched against the
// whole stream, it also rules out extra operators before or after.
const char* kMarkingPattern =
    "q\nBT\n1 0 0 1 (\\S+) (\\S+) Tm\n/TestFont 10 Tf\n0\\.78 0 0 RG\n0\\.78 0 0 rg\n\\[<([0-9A-F]{176})>\\] TJ\nET\nQ\n";

// ---------------------------------------------------------------------------
// Refusal of embedded files and signatures.

TEST(Prepare, RefusesEmbeddedFilesAndSignaturesBeforeChangingAnything) {
    // The argument is the number of the object with the file's data. In the plain case the file
    // specification is object 4 and its data 5; in the case with kids the name tree leaf takes 4
    // and both move up by one.
    auto file = [](int data) { return "<</Type/Filespec/F(a.xml)/EF<</F " + std::to_string(data) + " 0 R>>>>"; };
    const std::string data = stream("/Type/EmbeddedFile", "<a/>");
    // An attachment counts even when it can be reached only through the kids of the name tree,
    // whereas an empty name array does not. For signatures the values 1, 2 and 3 refuse, directly
    // or by reference; 0 or no value passes.
    struct Case {
        const char* name;
        std::string catalog;
        std::vector<std::string> objects;
        bool refused;
    } cases[] = {
        {"attachment", "/Names<</EmbeddedFiles<</Names[(a.xml) 4 0 R]>>>>", {file(5), data}, true},
        {"attachment under kids only", "/Names<</EmbeddedFiles<</Kids[4 0 R]>>>>",
         {"<</Limits[(a.xml)(a.xml)]/Names[(a.xml) 5 0 R]>>", file(6), data}, true},
        {"empty name array", "/Names<</EmbeddedFiles<</Names[]>>>>", {}, false},
        {"SigFlags 0", "/AcroForm<</Fields[]/SigFlags 0>>", {}, false},
        {"SigFlags 1", "/AcroForm<</Fields[]/SigFlags 1>>", {}, true},
        {"SigFlags 2", "/AcroForm<</Fields[]/SigFlags 2>>", {}, true},
        {"SigFlags 3 by reference", "/AcroForm 4 0 R", {"<</Fields[]/SigFlags 5 0 R>>", "3"}, true},
        {"no SigFlags", "/AcroForm<</Fields[]>>", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        DocLayout layout;
        // A marker for untouched input. An accepted document has /AS removed from this
        // configuration and gains metadata, so finding the first and not the second after a
        // refusal shows that the checks ran before the repairs.
        layout.catalog_extra = c.catalog + "/OCProperties<</D<</AS[]>>>>";
        layout.objects = c.objects;
        auto doc = open_layout(dir, layout);
        const auto target = dir / "base.pdf";
        EXPECT_EQ(refusal(doc, true, target), c.refused ? "PDF zawiera podpis lub załączniki" : "");
        EXPECT_EQ(std::filesystem::exists(target), !c.refused);
        if (c.refused) {
            EXPECT_EQ(catalog_entry(doc, "OCProperties/D"), "<</AS[]>>");
            EXPECT_EQ(catalog_entry(doc, "Metadata"), "");
        }
    }
}

// ---------------------------------------------------------------------------
// TEST marking.

TEST(Prepare, MarkingLandsOnTheFirstFreeBandFromTheBottom) {
    // The text starts at 60, well inside the probed width from 38 to 400, so each given baseline
    // makes its band unusable.
    auto filled = [](std::vector<int> bands) {
        std::string content;
        for (int v : bands) content += text_at(60, float(v), "Zajete miejsce");
        return content;
    };
    std::string every;
    // Puts text on 787, 767 and so on down to 87, the candidates of an 842-point page. The next
    // one, 67, is too low to be tried, so no band remains.
    for (int v = 787; v > 70; v -= 20) every += text_at(100, float(v), "x");
    // The first candidate is the whole part of the height less 55, and later ones lie 20 points
    // higher. A height of 841.89 gives 786.89 and so 786. A height of 126 gives 71, the last one
    // accepted here: 125.9 falls to 70, and with 71 taken the next would be 51, so both are
    // refused.
    struct Case {
        const char* name;
        std::string content;
        std::string box;
        int expected;  // baseline from the top, 0: no room
    } cases[] = {
        {"empty page", "", "0 0 595 842", 787},
        {"A4 of 841.89 points", "", "0 0 595.28 841.89", 786},
        {"offset crop box", "", "10 20 605 862", 787},
        {"lowest band taken", filled({787}), "0 0 595 842", 767},
        {"two lowest bands taken", filled({787, 767}), "0 0 595 842", 747},
        {"text right of the probe", text_at(420, 787, "daleko"), "0 0 595 842", 787},
        // "x" is 5 points wide at 10 points: from 33 its box ends on the probe's left edge.
        {"text touching the probe's left edge", text_at(33, 787, "x"), "0 0 595 842", 787},
        {"text reaching into the probe's left edge", text_at(33.5, 787, "x"), "0 0 595 842", 767},
        {"text starting on the probe's right edge", text_at(400, 787, "x"), "0 0 595 842", 787},
        {"text starting inside the probe's right edge", text_at(399.5, 787, "x"), "0 0 595 842", 767},
        {"only spaces in the band", text_at(60, 787, "      "), "0 0 595 842", 787},
        {"text in every band", every, "0 0 595 842", 0},
        {"126 points high", "", "0 0 595 126", 71},
        {"126 points high, band taken", text_at(60, 71, "x", 126), "0 0 595 126", 0},
        {"125.9 points high", "", "0 0 595 125.9", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        DocLayout layout;
        layout.pages = {PageLayout{c.content, c.box}};
        auto doc = open_layout(dir, layout);
        const auto target = dir / "base.pdf";
        if (c.expected == 0) {
            EXPECT_EQ(refusal(doc, true, target), "Brak miejsca na oznaczenie TEST");
            EXPECT_FALSE(std::filesystem::exists(target));
            continue;
        }
        prepare(doc, true, target);
        auto base = mupdf::open_pdf(target);
        Found f = find_marking(base, 0);
        ASSERT_TRUE(f.found);
        EXPECT_TRUE(f.upright);
        // The marking moves only vertically. Its left edge is the same in every case, also where
        // the box does not start at the origin.
        EXPECT_NEAR(f.x, 42, 0.01);
        EXPECT_NEAR(f.y, c.expected, 0.01);
    }
}

TEST(Prepare, MarkingStreamIsAppendedLastWithTheExactOperators) {
    TempDir dir;
    DocLayout layout;
    // Dimensions with a fraction tell the two coordinate systems apart. The baseline from the top
    // is the whole number 787, but the stream must hold 842.0032 - 787 = 55.0032; a rounded 55
    // would miss the tolerance.
    layout.pages = {PageLayout{text_at(60, 100, "Faktura"), "0 0 594.9921 842.0032"}};
    auto doc = open_layout(dir, layout);
    prepare(doc, true, dir / "base.pdf");
    auto base = mupdf::open_pdf(dir / "base.pdf");

    // The page's own content in a save/restore pair of its own, then the marking.
    auto parts = content_parts(base, 0);
    // Opening pair, original content, closing pair and marking stay separate streams, so the
    // original can be compared byte for byte.
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0], "q\n");
    EXPECT_EQ(parts[1], text_at(60, 100, "Faktura"));
    EXPECT_EQ(parts[2], "Q\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(parts[3], m, std::regex(kMarkingPattern))) << parts[3];
    EXPECT_NEAR(std::stod(m[1]), 42, 1e-4);
    EXPECT_NEAR(std::stod(m[2]), 842.0032 - 787, 1e-3);

    // The glyph ids are those of the font program, so the text reads back whole.
    EXPECT_TRUE(find_marking(base, 0).found);

    // One Type 0 font with Identity-H and a ToUnicode map, the whole program embedded.
    int len = 0;
    // Only the length is wanted: that of the Helvetica program built into MuPDF. A decoded font
    // stream of the same size shows that the program was not cut down to the glyphs in use.
    mupdf::guarded([&](fz_context* ctx) { fz_lookup_base14_font(ctx, "Helvetica", &len); });
    int type0 = 0, programs = 0;
    for (const auto& o : objects(base)) {
        if (o.dict.find("/Subtype/Type0") != std::string::npos) {
            ++type0;
            EXPECT_NE(o.dict.find("/Encoding/Identity-H"), std::string::npos) << o.dict;
            EXPECT_NE(o.dict.find("/ToUnicode"), std::string::npos) << o.dict;
        }
        if (o.dict.find("/Subtype/CIDFontType0C") != std::string::npos) {
            ++programs;
            EXPECT_EQ(o.data.size(), size_t(len));
        }
    }
    // The fixture's own /F1 is a Type1 font, so the one composite font counted here is the
    // marking's.
    EXPECT_EQ(type0, 1);
    EXPECT_EQ(programs, 1);
    EXPECT_NE(page_entry(base, 0, "Resources/Font/TestFont"), "");
}

TEST(Prepare, EveryPageGetsItsOwnPositionAndSharedResourcesOneFont) {
    TempDir dir;
    DocLayout layout;
    layout.shared_resources = true;
    // The text on the middle page blocks its lowest band. A position worked out once and reused
    // for the document would therefore fail on one of the three pages.
    layout.pages = {PageLayout{""}, PageLayout{text_at(60, 787, "Suma")}, PageLayout{""}};
    auto doc = open_layout(dir, layout);
    prepare(doc, true, dir / "base.pdf");
    auto base = mupdf::open_pdf(dir / "base.pdf");
    const int expected[] = {787, 767, 787};
    for (int page = 0; page < 3; ++page) {
        SCOPED_TRACE(page);
        Found f = find_marking(base, page);
        ASSERT_TRUE(f.found);
        EXPECT_NEAR(f.y, expected[page], 0.01);
    }
    // The inherited dictionary holds the one TestFont entry; pages got none of their own.
    EXPECT_NE(catalog_entry(base, "Pages/Resources/Font/TestFont"), "");
    EXPECT_NE(catalog_entry(base, "Pages/Resources/Font/F1"), "");
    EXPECT_EQ(page_entry(base, 0, "Resources"), "");
    int type0 = 0;
    for (const auto& o : objects(base)) type0 += o.dict.find("/Subtype/Type0") != std::string::npos;
    // Three marked pages share a single font object instead of embedding the program three times.
    EXPECT_EQ(type0, 1);
}

TEST(Prepare, OnePageWithoutRoomFailsTheWholeDocument) {
    std::string every;
    for (int v = 787; v > 70; v -= 20) every += text_at(100, float(v), "x");
    TempDir dir;
    DocLayout layout;
    // The first page has room and the second has none. Space on an earlier page must not lead to a
    // half-marked file at the target.
    layout.pages = {PageLayout{""}, PageLayout{every}};
    auto doc = open_layout(dir, layout);
    EXPECT_EQ(refusal(doc, true, dir / "base.pdf"), "Brak miejsca na oznaczenie TEST");
    EXPECT_FALSE(std::filesystem::exists(dir / "base.pdf"));
}

TEST(Prepare, PageWithoutResourcesOrFontsGetsThem) {
    for (bool own_empty : {true, false}) {
        SCOPED_TRACE(own_empty ? "empty resource dictionary" : "no resource dictionary at all");
        TempDir dir;
        DocLayout layout;
        layout.resources = false;
        // With generated resources switched off, `extra` alone decides whether the page has an
        // empty dictionary or none, not even an inherited one.
        layout.pages = {PageLayout{"", "0 0 595 842", own_empty ? "/Resources<<>>" : ""}};
        auto doc = open_layout(dir, layout);
        prepare(doc, true, dir / "base.pdf");
        auto base = mupdf::open_pdf(dir / "base.pdf");
        EXPECT_NE(page_entry(base, 0, "Resources/Font/TestFont"), "");
        // Stronger than the check for the key: the text reads back only if the entry leads to a
        // working font.
        EXPECT_TRUE(find_marking(base, 0).found);
    }
}

TEST(Prepare, ForeignFontNamedTestFontIsLeftAlone) {
    TempDir dir;
    DocLayout layout;
    // Keeps build from writing a second /Resources into the page, which brings its own below.
    layout.shared_resources = true;
    layout.objects = {"<</Type/Font/Subtype/Type1/BaseFont/Courier>>"};
    layout.pages[0].extra = "/Resources<</Font<</F1 3 0 R/TestFont 4 0 R>>>>";
    auto doc = open_layout(dir, layout);
    prepare(doc, true, dir / "base.pdf");
    auto base = mupdf::open_pdf(dir / "base.pdf");
    // The existing name must still lead to Courier, while the marking still reads back. Together
    // these show that the marking found its font without taking over the entry.
    EXPECT_NE(page_entry(base, 0, "Resources/Font/TestFont").find("Courier"), std::string::npos);
    EXPECT_TRUE(find_marking(base, 0).found);
}

TEST(Prepare, ContentIsBalancedAndWrappedInItsOwnPairBeforeTheMarking) {
    struct Case {
        const char* name;
        std::string content;
        // Spaces and newlines are stripped from the results before they are compared with these
        // two.
        std::string before, after;  // the streams expected around the original
    } cases[] = {
        {"two left open", "q q 1 0 0 1 5 5 cm q Q", "q", "QQQ"},
        {"one closed too many", "Q 0 0 m", "qq", "Q"},
        {"both", "Q Q q", "qqq", "QQ"},
        {"balanced, with Q in a string and an inline image",
         "q BT /F1 10 Tf (Q) Tj ET BI /W 2 /H 1 /BPC 8 /CS /G ID Q\nEI Q % Q\n", "q", "Q"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        DocLayout layout;
        layout.pages = {PageLayout{c.content}};
        auto doc = open_layout(dir, layout);
        prepare(doc, true, dir / "base.pdf");
        auto base = mupdf::open_pdf(dir / "base.pdf");
        auto parts = content_parts(base, 0);
        const std::vector<std::string> expected{c.before, c.content, c.after};
        ASSERT_EQ(parts.size(), expected.size() + 1);
        for (size_t i = 0; i < expected.size(); ++i) {
            std::string got = parts[i];
            // Only the added streams are normalised. The original content has to come back
            // exactly, whitespace included.
            if (expected[i] != c.content) std::erase_if(got, [](char ch) { return ch == '\n' || ch == ' '; });
            EXPECT_EQ(got, expected[i]);
        }
        EXPECT_TRUE(std::regex_match(parts.back(), std::regex(kMarkingPattern)));
        EXPECT_TRUE(find_marking(base, 0).found);
    }
}

// Whatever graphics state the page's own content leaves behind, the marking is
// drawn in the default one: red, upright, at its place and at its size.
TEST(Prepare, MarkingIsVisibleWhateverStateThePageLeaves) {
    // /Clear sets both opacities to zero. /Masked uses the brightness of form 4 as a mask, and as
    // that form is painted black all over, everything drawn under it vanishes.
    const std::string resources =
        "/Resources<</Font<</F1 3 0 R>>/ExtGState<</Clear<</ca 0/CA 0>>/Masked<</SMask<</S/Luminosity/G 4 0 R>>>>>>>>";
    const std::string black_mask = stream(
        "/Type/XObject/Subtype/Form/BBox[0 0 595 842]/Group<</S/Transparency/CS/DeviceRGB>>", "0 g 0 0 595 842 re f");
    auto marked_pixels = [&](const std::string& content) {
        TempDir dir;
        DocLayout layout;
        // The page's own dictionary, passed through `extra`, must be the only one, since it
        // carries the graphics states.
        layout.resources = false;
        layout.objects = {black_mask};
        layout.pages = {PageLayout{text_at(60, 100, "Potwierdzenie") + content, "0 0 595 842", resources}};
        auto doc = open_layout(dir, layout);
        prepare(doc, true, dir / "base.pdf");
        auto base = mupdf::open_pdf(dir / "base.pdf");
        // A box around the expected baseline 787, from x 38 to 400. A marking that was moved,
        // shrunk, clipped or hidden loses red pixels here, and the page's black text adds none.
        return red_pixels(base, 0, 38, 787 - 14, 400, 787 + 5);
    };
    const int plain = marked_pixels("");
    // Keeps the comparisons below from being empty: if the plain page showed no red, zero would be
    // at least nine tenths of zero.
    EXPECT_GT(plain, 500);
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"invisible text", "BT 3 Tr ET"},
        {"clip to a corner", "0 0 1 1 re W n"},
        {"no opacity", "/Clear gs"},
        {"black soft mask", "/Masked gs"},
        {"scaled matrix", "0.1 0 0 0.1 0 0 cm"},
        {"shifted matrix", "1 0 0 1 0 -2000 cm"},
        {"character and word spacing", "BT 40 Tc 60 Tw ET"},
        {"horizontal scaling and rise", "BT 10 Tz 300 Ts ET"},
        {"everything at once", "q 0 0 1 1 re W n /Clear gs 0.1 0 0 0.1 0 0 cm BT 3 Tr 40 Tc ET"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One tenth of slack in integer arithmetic: with 1000 red pixels on the plain page, 900
        // are enough.
        EXPECT_GE(marked_pixels(c.content), plain * 9 / 10);
    }
}

// Identical pages and identical annotations stay objects of their own when the
// rest of the duplicates is merged.
TEST(Prepare, PagesAndAnnotationsAreNeverMerged) {
    // Left open on purpose. Each use adds its contents and annotations and then the closing
    // brackets.
    const std::string page = "<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]/Resources<</Font<</F1 3 0 R>>>>";
    const std::string link =
        "<</Type/Annot/Subtype/Link/Rect[50 50 150 70]/Border[0 0 0]/A<</S/URI/URI(https://example.com)>>>>";
    TempDir dir;
    DocLayout layout;
    // No generated pages: the four pages are among the objects below, so their numbers are known
    // and two of them can be exactly alike.
    layout.pages = {};
    layout.objects = {
        stream("", text_at(60, 100, "Strona")),         // 4
        page + "/Contents 4 0 R>>",                      // 5
        page + "/Contents 4 0 R>>",                      // 6: the same page again
        stream("", text_at(60, 100, "Linki")),          // 7
        stream("", text_at(60, 120, "Linki")),          // 8
        page + "/Contents 7 0 R/Annots[11 0 R]>>",       // 9
        page + "/Contents 8 0 R/Annots[12 0 R]>>",       // 10
        link,                                            // 11
        link,                                            // 12: the same link on another page
        "<</Twin true>>",                                // 13
        "<</Twin true>>",                                // 14
    };
    layout.kids = "5 0 R 6 0 R 9 0 R 10 0 R";
    layout.count = 4;
    // References from the catalog keep both twins in use. Without them they would be dropped as
    // unreferenced, and the count of one below would prove nothing about merging.
    layout.catalog_extra = "/A 13 0 R/B 14 0 R";
    auto doc = open_layout(dir, layout);
    prepare(doc, false, dir / "base.pdf");

    auto base = mupdf::open_pdf(dir / "base.pdf");
    ASSERT_EQ(base.page_count(), 4);
    int pages[4] = {}, annots[2] = {};
    pdf_document* pdf = base.pdf();
    mupdf::guarded([&](fz_context* ctx) {
        for (int i = 0; i < 4; ++i) pages[i] = pdf_to_num(ctx, pdf_lookup_page_obj(ctx, pdf, i));
        for (int i = 0; i < 2; ++i)
            annots[i] = pdf_to_num(ctx, pdf_array_get(ctx, pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, pdf, 2 + i),
                                                                        PDF_NAME(Annots)), 0));
    });
    // Compares object numbers and not contents: merged pages would look the same but share a
    // number.
    EXPECT_EQ(std::set<int>(pages, pages + 4).size(), 4u);
    EXPECT_NE(annots[0], annots[1]);
    // A number of 0 would mean an annotation written directly into the array, which has no
    // identity of its own to keep.
    EXPECT_GT(annots[0], 0);
    int twins = 0;
    for (const auto& o : objects(base)) twins += o.dict == "<</Twin true>>";
    // The control for this test: ordinary duplicates were merged, so the pages and links stayed
    // apart although merging took place.
    EXPECT_EQ(twins, 1);
    EXPECT_EQ(testing::read_file(dir / "base.pdf").find("Distinct"), std::string::npos);
    EXPECT_EQ(catalog_entry(base, "Pages/Count"), "4");
}

// A page tree whose counts lie or which lists an object twice shows other pages
// than it holds; such a printout is refused before anything is changed.
TEST(Prepare, RefusesAPageTreeThatListsAnObjectTwiceOrMiscounts) {
    const std::string twice = "Drzewo stron PDF wymienia ten sam obiekt więcej niż raz";
    const std::string miscounted = "Liczba stron PDF niezgodna z wpisem /Count drzewa stron";
    // Objects: 4 an intermediate node; pages 6 and 8 (contents 5 and 7), then 10 (contents 9).
    struct Case {
        const char* name;
        // Where the tree is flat this is an empty dictionary that nothing refers to. It only holds
        // number 4, so that the pages stay 6, 8 and 10 in all cases.
        std::string node;  // object 4
        std::string kids;
        int count;
        std::string message;  // empty: accepted
    } cases[] = {
        {"sound nested tree", "<</Type/Pages/Parent 2 0 R/Kids[6 0 R 8 0 R]/Count 2>>", "4 0 R 10 0 R", 3, ""},
        {"root counts fewer pages", "<<>>", "6 0 R 8 0 R 10 0 R", 2, miscounted},
        {"root counts more pages", "<<>>", "6 0 R 8 0 R 10 0 R", 4, miscounted},
        {"node counts fewer pages", "<</Type/Pages/Parent 2 0 R/Kids[6 0 R 8 0 R]/Count 1>>", "4 0 R 10 0 R", 3,
         miscounted},
        {"node without a type", "<</Kids[6 0 R 8 0 R]/Count 2>>", "4 0 R 10 0 R", 3, ""},
        {"page listed twice", "<<>>", "6 0 R 6 0 R 10 0 R", 3, twice},
        {"node listed twice", "<</Type/Pages/Parent 2 0 R/Kids[6 0 R 8 0 R]/Count 2>>", "4 0 R 4 0 R", 4, twice},
        {"page under two nodes", "<</Type/Pages/Parent 2 0 R/Kids[6 0 R 10 0 R]/Count 2>>", "4 0 R 10 0 R", 3, twice},
        {"node listing the root", "<</Type/Pages/Parent 2 0 R/Kids[6 0 R 2 0 R]/Count 2>>", "4 0 R 10 0 R", 3, twice},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        DocLayout layout;
        layout.objects = {c.node};
        layout.pages = {PageLayout{text_at(60, 100, "Strona 1")}, PageLayout{text_at(60, 100, "Strona 2")},
                        PageLayout{text_at(60, 100, "Strona 3")}};
        layout.kids = c.kids;
        layout.count = c.count;
        // The same marker as in the test for attachments: /AS is still there only if no repair was
        // made before the refusal.
        layout.catalog_extra = "/OCProperties<</D<</AS[]>>>>";
        auto doc = open_layout(dir, layout);
        const auto target = dir / "base.pdf";
        EXPECT_EQ(refusal(doc, true, target), c.message);
        EXPECT_EQ(std::filesystem::exists(target), c.message.empty());
        if (c.message.empty()) {
            EXPECT_EQ(mupdf::open_pdf(target).page_count(), 3);
        } else {
            EXPECT_EQ(catalog_entry(doc, "OCProperties/D"), "<</AS[]>>");
        }
    }
}

TEST(Prepare, RotatedPageGetsAnUprightMarkingAtTheDisplayedBottom) {
    for (int rotate : {90, 180, 270}) {
        SCOPED_TRACE(rotate);
        TempDir dir;
        DocLayout layout;
        layout.pages = {PageLayout{"", "0 0 842 595", "/Rotate " + std::to_string(rotate)}};
        auto doc = open_layout(dir, layout);
        prepare(doc, true, dir / "base.pdf");
        auto base = mupdf::open_pdf(dir / "base.pdf");
        // A quarter turn swaps the sides, so the 842 by 595 page is shown 842 high at 90 and 270
        // degrees and stays 595 high at 180. The baselines expected are 787 and 540.
        const float height = rotate == 180 ? 595 : 842;
        Found f = find_marking(base, 0);
        ASSERT_TRUE(f.found);
        EXPECT_TRUE(f.upright);
        EXPECT_NEAR(f.x, 42, 0.01);
        EXPECT_NEAR(f.y, height - 55, 0.01);
    }
}

TEST(Prepare, PageWithAUserUnitIsProbedInItsDisplayedScale) {
    // Doubled, the page is 1684 high: the candidates start at 1629. The text's
    // baseline is there too, and at 20 displayed points it also reaches into the
    // band of 1609, so the marking goes to 1589.
    for (const char* unit : {"2", "2.0"}) {
        SCOPED_TRACE(unit);
        TempDir dir;
        DocLayout layout;
        // Given in the page's own units: 814.5 from the top and 30 from the left are shown at 1629
        // and 60, inside the probed width.
        layout.pages = {PageLayout{text_at(30, 1629 / 2.0f, "Zajete miejsce"), "0 0 595 842",
                                   std::string("/UserUnit ") + unit}};
        auto doc = open_layout(dir, layout);
        prepare(doc, true, dir / "base.pdf");
        auto base = mupdf::open_pdf(dir / "base.pdf");
        Found f = find_marking(base, 0);
        ASSERT_TRUE(f.found);
        EXPECT_NEAR(f.x, 42, 0.01);
        EXPECT_NEAR(f.y, 1589, 0.01);
    }
}

TEST(Prepare, DocumentThatIsNoTestGetsNoMarking) {
    TempDir dir;
    DocLayout layout;
    layout.pages = {PageLayout{text_at(60, 100, "Faktura")}};
    auto doc = open_layout(dir, layout);
    prepare(doc, false, dir / "base.pdf");
    auto base = mupdf::open_pdf(dir / "base.pdf");
    // A single stream equal to the original: without a marking there is no reason to wrap the
    // content in a save and restore pair either.
    EXPECT_EQ(content_parts(base, 0), std::vector<std::string>{text_at(60, 100, "Faktura")});
    EXPECT_EQ(page_entry(base, 0, "Resources/Font/TestFont"), "");
    for (const auto& o : objects(base)) EXPECT_EQ(o.dict.find("/Type0"), std::string::npos) << o.dict;
}

// ---------------------------------------------------------------------------
// PDF/A repairs.

TEST(Prepare, DefaultOptionalContentConfigurationIsRepaired) {
    const std::string groups = "/OCGs[4 0 R]";
    // The default configuration is repaired only if it exists; none is invented. Alternate
    // configurations keep their names and even their /AS entries.
    struct Case {
        const char* name;
        std::string properties;  // "" for none
        bool has_d;
        std::string expected_configs;
    } cases[] = {
        {"AS and no name", "<<" + groups + "/D<</AS[<</Event/Print/Category[/Print]>>]/ON[4 0 R]>>>>", true, ""},
        {"another name", "<<" + groups + "/D<</Name(Widok)/ON[4 0 R]>>>>", true, ""},
        {"alternate configurations kept",
         "<<" + groups + "/D<</Name(A)/ON[4 0 R]>>/Configs[<</Name(B)/AS[]>>]>>", true, "[<</Name(B)/AS[]>>]"},
        {"no default configuration", "<<" + groups + ">>", false, ""},
        {"no optional content", "", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        DocLayout layout;
        layout.objects = {"<</Type/OCG/Name(Warstwa)>>"};
        if (!c.properties.empty()) layout.catalog_extra = "/OCProperties" + c.properties;
        auto doc = open_layout(dir, layout);
        prepare(doc, false, dir / "base.pdf");
        auto base = mupdf::open_pdf(dir / "base.pdf");
        const std::string d = catalog_entry(base, "OCProperties/D");
        if (c.has_d) {
            EXPECT_NE(d.find("/Name(Print)"), std::string::npos) << d;
            EXPECT_EQ(d.find("/AS"), std::string::npos) << d;
            // Saving may renumber the layer, so the list is checked by its form and not by the
            // number 4.
            EXPECT_TRUE(std::regex_search(d, std::regex("/ON\\[\\d+ 0 R\\]"))) << d;
            // First and last hit coincide, so there is exactly one name: the old one was replaced
            // and not joined by a second. The layer's own name cannot interfere, because the layer
            // is printed as a reference.
            EXPECT_EQ(d.find("/Name("), d.rfind("/Name(")) << d;
        } else {
            EXPECT_EQ(d, "");
        }
        EXPECT_EQ(catalog_entry(base, "OCProperties/Configs"), c.expected_configs);
        EXPECT_EQ(catalog_entry(base, "OCProperties") != "", !c.properties.empty());
    }
}

TEST(Prepare, XmpPacketReplacesOrCreatesTheMetadataStream) {
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing);
        TempDir dir;
        DocLayout layout;
        if (existing) {
            layout.objects = {stream("/Type/Metadata/Subtype/XML/Zrodlo(drukarka)",
                                   "<?xpacket begin=''?><x:xmpmeta xmlns:x='adobe:ns:meta/'/><?xpacket end='w'?>")};
            layout.catalog_extra = "/Metadata 4 0 R";
        }
        auto doc = open_layout(dir, layout);
        prepare(doc, false, dir / "base.pdf");
        auto base = mupdf::open_pdf(dir / "base.pdf");
        int metadata = 0;
        for (const auto& o : objects(base)) {
            if (o.dict.find("/Type/Metadata") == std::string::npos) continue;
            ++metadata;
            EXPECT_EQ(o.data, kXmp);
            EXPECT_NE(o.dict.find("/Subtype/XML"), std::string::npos);
            // Metadata stays readable as plain text, unlike the other streams, which the saving
            // test expects to carry a filter.
            EXPECT_EQ(o.dict.find("/Filter"), std::string::npos) << o.dict;
            // A foreign key in the old dictionary survives, so an existing stream gets new
            // contents while its other entries are kept.
            EXPECT_EQ(o.dict.find("/Zrodlo(drukarka)") != std::string::npos, existing) << o.dict;
        }
        EXPECT_EQ(metadata, 1);
        EXPECT_NE(catalog_entry(base, "Metadata"), "");
    }
}

TEST(Prepare, CidFontsAreRepaired) {
    const std::string data = "\x01\x02";
    DocLayout layout;
    // One font per case: no glyph map, a map given as a stream, a CIDFontType0 font that must not
    // receive one, a null map, a map that is already Identity, and a font outside the page
    // resources. Objects 4 and 5 share descriptor 8, and all three descriptors share one CIDSet
    // stream.
    layout.objects = {
        "<</Type/Font/Subtype/CIDFontType2/BaseFont/Bez/CIDSystemInfo<</Registry(Adobe)/Ordering(Identity)/"
        "Supplement 0>>/FontDescriptor 8 0 R>>",                                                         // 4
        "<</Type/Font/Subtype/CIDFontType2/BaseFont/Mapa/CIDToGIDMap 7 0 R/FontDescriptor 8 0 R>>",     // 5
        "<</Type/Font/Subtype/CIDFontType0/BaseFont/Cff/FontDescriptor 9 0 R>>",                        // 6
        stream("", std::string("\x00\x01", 2)),                                                          // 7
        "<</Type/FontDescriptor/FontName/Bez/CIDSet 10 0 R/Flags 4>>",                                  // 8
        "<</Type/FontDescriptor/FontName/Cff/CIDSet 10 0 R/Flags 4>>",                                  // 9
        stream("", "\xFF"),                                                                              // 10
        "<</Type/Font/Subtype/CIDFontType2/BaseFont/Zero/CIDToGIDMap null>>",                           // 11
        "<</Type/Font/Subtype/CIDFontType2/BaseFont/Ident/CIDToGIDMap/Identity>>",                      // 12
        // A font that no page uses, reachable from the catalog only.
        "<</Type/Font/Subtype/CIDFontType2/BaseFont/Spare/FontDescriptor 14 0 R>>",                      // 13
        "<</Type/FontDescriptor/FontName/Spare/CIDSet 10 0 R/Flags 4>>",                                // 14
    };
    layout.catalog_extra = "/Spare 13 0 R";
    // Set because the page brings its own /Resources, and build must not add another.
    layout.shared_resources = true;
    layout.pages = {PageLayout{"", "0 0 595 842",
                           "/Resources<</Font<</F1 3 0 R/A 4 0 R/B 5 0 R/C 6 0 R/D 11 0 R/E 12 0 R>>>>"}};
    TempDir dir;
    auto doc = open_layout(dir, layout);
    prepare(doc, false, dir / "base.pdf");
    auto base = mupdf::open_pdf(dir / "base.pdf");
    auto all = objects(base);
    // The name has to be followed by a slash or a closing bracket, so a longer name with the same
    // beginning does not match. Font descriptors use /FontName and are not found.
    auto font = [&](const std::string& name) {
        for (const auto& o : all)
            if (o.dict.find("/BaseFont/" + name + "/") != std::string::npos ||
                o.dict.find("/BaseFont/" + name + ">") != std::string::npos)
                return o.dict;
        return std::string("missing");
    };
    EXPECT_NE(font("Bez").find("/CIDToGIDMap/Identity"), std::string::npos) << font("Bez");
    EXPECT_NE(font("Zero").find("/CIDToGIDMap/Identity"), std::string::npos) << font("Zero");
    EXPECT_NE(font("Ident").find("/CIDToGIDMap/Identity"), std::string::npos) << font("Ident");
    EXPECT_TRUE(std::regex_search(font("Mapa"), std::regex("/CIDToGIDMap \\d+ 0 R"))) << font("Mapa");
    EXPECT_EQ(font("Cff").find("CIDToGIDMap"), std::string::npos) << font("Cff");
    EXPECT_NE(font("Spare").find("/CIDToGIDMap/Identity"), std::string::npos) << font("Spare");
    for (const auto& o : all) {
        EXPECT_EQ(o.dict.find("/CIDSet"), std::string::npos) << o.dict;
        // Once no descriptor refers to it, the stream has to disappear from the file too; its one
        // byte identifies it.
        EXPECT_FALSE(o.is_stream && o.data == "\xFF") << "the CIDSet stream survived";
    }
    // The printout in memory holds the repairs too, fonts no page uses included.
    int descriptors = 0;
    for (const auto& o : objects(doc)) {
        EXPECT_EQ(o.dict.find("/CIDSet"), std::string::npos) << o.dict;
        descriptors += o.dict.find("/Type/FontDescriptor") != std::string::npos;
    }
    // Objects 8, 9 and 14. The document in memory has not lost any of them, so the missing /CIDSet
    // comes from a repair and not from a dropped descriptor.
    EXPECT_EQ(descriptors, 3);
}

// ---------------------------------------------------------------------------
// Saving.

TEST(Prepare, SavedFileIsCompleteCompressedUnencryptedAndIdentified) {
    TempDir dir;
    DocLayout layout;
    layout.pages = {PageLayout{text_at(60, 100, "Faktura VAT")}};
    // The length byte 2 copies the next three bytes, and 0x80 ends the data. The literal is split
    // because a hex escape takes in every hex digit that follows, so "\x02abc" would be read as
    // one number.
    layout.objects = {stream("/Filter/RunLengthDecode", std::string("\x02" "abc\x80", 5))};
    layout.catalog_extra = "/Extra 4 0 R/A 6 0 R/B 7 0 R";
    layout.objects.push_back("<</Unused true>>");  // 5, referenced by nothing
    layout.objects.push_back("<</Twin true>>");   // 6 and 7: duplicates, merged on saving
    layout.objects.push_back("<</Twin true>>");
    // 8 and 9: filters other than Flate, which the streams keep.
    layout.objects.push_back(stream("/Filter/ASCIIHexDecode", "616263>"));
    // The filter is given as an array here and as a plain name in the others, so both spellings
    // have to be recognised as filters to keep.
    layout.objects.push_back(stream("/Filter[/ASCII85Decode]", "@:E^~>"));
    layout.catalog_extra += "/Hex 8 0 R/A85 9 0 R";
    testing::write_file(dir / "plain.pdf", build(layout));

    // An encrypted copy that opens without a password.
    {
        auto plain = mupdf::open_pdf(dir / "plain.pdf");
        pdf_document* pdf = plain.pdf();
        const std::string out = (dir / "printout.pdf").string();
        // Taken outside the lambda, so that the guarded code deals only with a plain pointer into
        // a string that outlives it.
        const char* cout = out.c_str();
        mupdf::guarded([&](fz_context* ctx) {
            pdf_write_options o = pdf_default_write_options;
            o.do_encrypt = PDF_ENCRYPT_AES_128;
            fz_strlcpy(o.opwd_utf8, "wlasciciel", sizeof o.opwd_utf8);
            pdf_save_document(ctx, pdf, cout, &o);
        });
    }
    auto doc = mupdf::open_pdf(dir / "printout.pdf");
    // Makes sure the input really is encrypted; otherwise the missing /Encrypt in the result would
    // show nothing.
    ASSERT_NE(trailer_entry(doc, "Encrypt"), "");
    prepare(doc, true, dir / "base.pdf");

    // Some properties are visible only in the raw bytes: a classic cross-reference table, no
    // object streams, and a single startxref, since each incremental update would add another.
    const std::string bytes = testing::read_file(dir / "base.pdf");
    EXPECT_EQ(bytes.find("/Encrypt"), std::string::npos);
    EXPECT_EQ(bytes.find("/ObjStm"), std::string::npos);
    EXPECT_EQ(bytes.find("/XRef"), std::string::npos);
    EXPECT_NE(bytes.find("\nxref\n"), std::string::npos);
    EXPECT_EQ(bytes.find("startxref"), bytes.rfind("startxref")) << "an incremental update";

    auto base = mupdf::open_pdf(dir / "base.pdf");
    auto id = file_identifier(base);
    ASSERT_EQ(id.size(), 2u);
    EXPECT_EQ(id[0].size(), 16u);
    EXPECT_EQ(id[1].size(), 16u);
    int kept_filters = 0;
    int twins = 0;
    for (const auto& o : objects(base)) {
        EXPECT_EQ(o.dict.find("/Unused"), std::string::npos);
        EXPECT_NE(o.dict, "null") << "object " << o.num << " is free: the table was not compacted";
        twins += o.dict == "<</Twin true>>";
        if (!o.is_stream) continue;
        if (o.dict.find("/Type/Metadata") != std::string::npos) continue;
        EXPECT_NE(o.dict.find("/Filter"), std::string::npos) << o.dict;
        if (o.dict.find("/RunLengthDecode") != std::string::npos || o.dict.find("/ASCIIHexDecode") != std::string::npos ||
            o.dict.find("/ASCII85Decode") != std::string::npos) {
            ++kept_filters;
            // The three encodings all stand for the same three letters, so one check covers them.
            // The absence of Flate shows that none was packed a second time.
            EXPECT_EQ(o.data, "abc");
            EXPECT_EQ(o.dict.find("Flate"), std::string::npos) << o.dict;
        } else {
            EXPECT_NE(o.dict.find("/Filter/FlateDecode"), std::string::npos) << o.dict;
        }
    }
    EXPECT_EQ(kept_filters, 3);
    EXPECT_EQ(twins, 1);
    // Index 1, because the opening q of the wrapping pair is a stream of its own in front.
    EXPECT_NE(content_parts(base, 0)[1].find("Faktura VAT"), std::string::npos);
    // The raw bytes of a filtered stream are the printout's own.
    EXPECT_NE(bytes.find("stream\n616263>"), std::string::npos);
}

TEST(Prepare, FileIdentifierKeepsItsFirstHalfAndGetsAFreshSecond) {
    TempDir dir;
    DocLayout layout;
    layout.trailer_extra = "/ID[<00112233445566778899AABBCCDDEEFF><00112233445566778899AABBCCDDEEFF>]";
    auto doc = open_layout(dir, layout);
    prepare(doc, false, dir / "a.pdf");
    // Opened from the file again, because the first document was changed by prepare. Both results
    // thus start from the same printout and the same identifier.
    auto again = mupdf::open_pdf(dir / "printout.pdf");
    prepare(again, false, dir / "b.pdf");
    const auto a = file_identifier(mupdf::open_pdf(dir / "a.pdf"));
    const auto b = file_identifier(mupdf::open_pdf(dir / "b.pdf"));
    // The length is explicit because the first byte is zero and would otherwise end the string at
    // once.
    const std::string original("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xAA\xBB\xCC\xDD\xEE\xFF", 16);
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(a[0], original);
    EXPECT_EQ(b[0], original);
    EXPECT_EQ(a[1].size(), 16u);
    EXPECT_NE(a[1], original);
    EXPECT_NE(a[1], b[1]);  // two saves within one second differ too
}

TEST(Prepare, FailedSaveLeavesNothingAtTheTarget) {
    TempDir dir;
    auto doc = open_layout(dir, DocLayout{});
    const auto target = dir / "missing-folder" / "base.pdf";
    EXPECT_THROW(prepare(doc, false, target), Failure);
    EXPECT_FALSE(std::filesystem::exists(target));
    // This target is the file the document was opened from, so the printout cannot be overwritten
    // by its own result.
    EXPECT_THROW(prepare(doc, false, dir / "printout.pdf"), Failure);
}

// ---------------------------------------------------------------------------
// The bundled printouts.

TEST(Prepare, ExamplePrintoutsBecomeBasesThatLookTheSame) {
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(testing::example_dir())) {
        if (entry.path().extension() != ".pdf") continue;
        ++seen;
        const auto path = entry.path();
        // The file name decides: a name that starts with this word is handled as a test document,
        // any other as a real one.
        const bool test = path.filename().string().rfind("Potwierdzenie", 0) == 0;
        SCOPED_TRACE(path.filename().string());
        const std::string before = testing::read_file(path);
        TempDir dir;
        int pages = 0;
        {
            // The printout is closed at the end of this block. The file is then compared with the
            // bytes read before, and a fresh copy is opened below, since this one was altered in
            // memory.
            auto printout = mupdf::open_pdf(path);
            pages = printout.page_count();
            prepare(printout, test, dir / "base.pdf");
        }
        EXPECT_EQ(testing::read_file(path), before) << "the printout changed";

        auto base = mupdf::open_pdf(dir / "base.pdf");
        auto original = mupdf::open_pdf(path);
        ASSERT_EQ(base.page_count(), pages);
        EXPECT_EQ(catalog_entry(base, "Metadata").find("/Filter"), std::string::npos);
        for (int page = 0; page < pages; ++page) {
            // A marked page differs from the original by design, so it is searched for the text,
            // while an unmarked one must match pixel for pixel. The images are compared inside
            // EXPECT_TRUE, so a failure does not print their raw bytes.
            if (test)
                EXPECT_TRUE(find_marking(base, page).found) << "page " << page;
            else
                EXPECT_TRUE(render(base, page) == render(original, page)) << "page " << page << " looks different";
        }
        for (const auto& o : objects(base)) EXPECT_EQ(o.dict.find("/CIDSet"), std::string::npos) << o.dict;
    }
    // An empty or misplaced example folder would otherwise pass without testing anything.
    EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace ridara
