/*
 * Runs the PDF conformance checks against small PDFs built on the spot and against one hybrid
 * invoice made from the example batch. Most PDF cases lay out a work folder holding result.xml,
 * original.pdf and result.pdf, call check_pdf, and compare the refusal text with the expected one,
 * an empty text meaning a pass. make_pdf turns an Edit into flat C arrays for edit_pdf_c, which
 * applies the changes through MuPDF and saves the file. Later tests cover the search for Java and
 * the combined check, where Schematron, page and veraPDF results meet and one failure is reported.
 * Expected messages are compared literally, so rewording a refusal means changing these tables
 * too.
 */
#include "pdf/conformance.h"

#include "core/failure.h"
#include "core/mupdf.h"
#include "core/text.h"
#include "invoice/cii.h"
#include "invoice/epp.h"
#include "invoice/index.h"
#include "invoice/reconcile.h"
#include "pdf/facturx.h"
#include "pdf/prepare.h"
#include "support/checks.h"
#include "support/cii_sample.h"
#include "support/fake_program.h"
#include "support/pdfmake.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ridara {
namespace {

using ridara::testing::message_of;

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::ScopedEnv;
using testing::TempDir;
using testing::app_dir;
using testing::example_dir;
using testing::read_file;
using testing::write_file;

// What a test PDF gets on top of its source: embedded files (in /Names order),
// links on page 1, a drawn square annotation on page 1, one more page, red squares.
struct Edit {
    // Pairs of file name and content. It is a vector and not a map so that a name can occur twice
    // and the order is kept; the cases on duplicate names and on a file listed first depend on
    // that.
    std::vector<std::pair<std::string, std::string>> embedded{};
    std::vector<std::string> links{};
    bool square = false;
    bool extra_page = false;
    bool marked = false;  // the source first prepared as a test document
    // Red squares drawn as annotations: the page (from 0) and the rectangle in
    // page space, y downwards.
    std::vector<std::pair<int, fz_rect>> marks{};
};

// Plain C inside fz_try: every MuPDF object is dropped in fz_always.
void edit_pdf_c(fz_context* ctx, const char* source, const char* output, const char* const* names,
                const char* const* datas, const size_t* sizes, int embedded, const char* const* uris, int links,
                int square, int extra_page, const int* mark_pages, const fz_rect* mark_rects, int marks) {
    // Each handle starts as null because fz_always drops them whichever step failed, and MuPDF's
    // drop functions accept null.
    pdf_document* doc = nullptr;
    pdf_page* page = nullptr;
    pdf_annot* annot = nullptr;
    fz_buffer* buf = nullptr;
    pdf_obj* resources = nullptr;
    // fz_try is built on setjmp, so locals changed inside it could hold stale values after an
    // error jumps out. fz_var guards the ones that fz_always reads.
    fz_var(doc);
    fz_var(page);
    fz_var(annot);
    fz_var(buf);
    fz_var(resources);
    fz_try(ctx) {
        if (source) {
            doc = pdf_open_document(ctx, source);
        } else {
            // Without a source the document starts with no pages, so one blank page of 595 by 842
            // points is added. Index -1 makes pdf_insert_page append at the end.
            doc = pdf_create_document(ctx);
            buf = fz_new_buffer(ctx, 16);
            resources = pdf_new_dict(ctx, doc, 1);
            pdf_obj* p = pdf_add_page(ctx, doc, fz_make_rect(0, 0, 595, 842), 0, resources, buf);
            pdf_insert_page(ctx, doc, -1, p);
            pdf_drop_obj(ctx, p);
            // Dropped early and set to null, because the same variable may be filled again for the
            // extra page and fz_always drops whatever it still holds.
            pdf_drop_obj(ctx, resources);
            resources = nullptr;
            fz_drop_buffer(ctx, buf);
            buf = nullptr;
        }
        if (embedded) {
            pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
            // Putting a new dictionary under /Names replaces the one the source had, so the result
            // lists just the files given here and loses named destinations stored there.
            pdf_obj* tree = pdf_dict_put_dict(ctx, root, PDF_NAME(Names), 1);
            pdf_obj* files = pdf_dict_put_dict(ctx, tree, PDF_NAME(EmbeddedFiles), 1);
            // A name tree leaf is a flat array of name, file, name, file, hence two slots per
            // file: two files give four entries. Entries are pushed in the order given, unsorted,
            // and repeated names stay separate.
            pdf_obj* array = pdf_dict_put_array(ctx, files, PDF_NAME(Names), 2 * embedded);
            for (int i = 0; i < embedded; ++i) {
                buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(datas[i]), sizes[i]);
                pdf_obj* fs = pdf_add_embedded_file(ctx, doc, names[i], "text/xml", buf, 0, 0, 0);
                fz_drop_buffer(ctx, buf);
                buf = nullptr;
                pdf_array_push_text_string(ctx, array, names[i]);
                // The array takes over the reference to fs, so it needs no drop of its own. The
                // name pushed just before must stay directly in front of it.
                pdf_array_push_drop(ctx, array, fs);
            }
        }
        if (links || square) {
            page = pdf_load_page(ctx, doc, 0);
            // Links are stacked 30 points apart so that they don't overlap: the first spans y 50
            // to 70, the second y 80 to 100. pdf_create_link returns a reference that is dropped
            // at once, as the page keeps the link.
            for (int i = 0; i < links; ++i)
                fz_drop_link(ctx, pdf_create_link(ctx, page, fz_make_rect(50, 50 + 30 * i, 150, 70 + 30 * i), uris[i]));
            if (square) {
                annot = pdf_create_annot(ctx, page, PDF_ANNOT_SQUARE);
                pdf_set_annot_rect(ctx, annot, fz_make_rect(300, 300, 400, 400));
                const float red[3] = {1, 0, 0};
                pdf_set_annot_color(ctx, annot, 3, red);
                // Builds the annotation's appearance from the rectangle and colour set above,
                // which is what rendering the saved file shows. It therefore comes after both
                // setters.
                pdf_update_annot(ctx, annot);
            }
        }
        if (extra_page) {
            // This buffer and the dictionary below stay in their variables and are released in
            // fz_always, since nothing later in the block reuses them.
            buf = fz_new_buffer(ctx, 16);
            resources = pdf_new_dict(ctx, doc, 1);
            pdf_obj* p = pdf_add_page(ctx, doc, fz_make_rect(0, 0, 595, 842), 0, resources, buf);
            pdf_insert_page(ctx, doc, -1, p);
            pdf_drop_obj(ctx, p);
        }
        // Runs after the extra page is inserted, so a mark on page index 1 can land on the page
        // that was just added to a one-page source.
        for (int i = 0; i < marks; ++i) {
            fz_drop_page(ctx, reinterpret_cast<fz_page*>(page));
            // Cleared before the next load, because a throwing pdf_load_page would otherwise leave
            // a dropped pointer for fz_always to drop a second time. The annotation is handled the
            // same way below.
            page = nullptr;
            page = pdf_load_page(ctx, doc, mark_pages[i]);
            pdf_drop_annot(ctx, annot);
            annot = nullptr;
            annot = pdf_create_annot(ctx, page, PDF_ANNOT_SQUARE);
            pdf_set_annot_rect(ctx, annot, mark_rects[i]);
            const float red[3] = {1, 0, 0};
            pdf_set_annot_color(ctx, annot, 3, red);
            pdf_update_annot(ctx, annot);
        }
        pdf_save_document(ctx, doc, output, &pdf_default_write_options);
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, resources);
        pdf_drop_annot(ctx, annot);
        fz_drop_page(ctx, reinterpret_cast<fz_page*>(page));
        fz_drop_buffer(ctx, buf);
        pdf_drop_document(ctx, doc);
    }
    // Passes the error on after cleanup, so that it reaches the mupdf::guarded call around this
    // function.
    fz_catch(ctx) { fz_rethrow(ctx); }
}

// What check_pdf says of the result in `work` against its original.pdf: its
// refusal, or "" when it passes.
std::string check_pdf_message(const std::filesystem::path& work, bool test) {
    // raised yields no value when the call does not throw; turning that into an empty string lets
    // one comparison cover passes and refusals alike.
    return ridara::testing::raised([&] { conformance::check_pdf(work, work / "original.pdf", test); }).value_or("");
}

// `source` empty: a new blank one-page PDF.
void make_pdf(const std::filesystem::path& source, const std::filesystem::path& output, const Edit& edit = {}) {
    // These vectors only borrow pointers into `edit`, which outlives the call below. Sizes travel
    // separately, so embedded content may hold zero bytes, while names and URIs end at the first
    // one.
    std::vector<const char*> names, datas, uris;
    std::vector<size_t> sizes;
    for (const auto& [name, data] : edit.embedded) {
        names.push_back(name.c_str());
        datas.push_back(data.data());
        sizes.push_back(data.size());
    }
    for (const auto& uri : edit.links) uris.push_back(uri.c_str());
    std::vector<int> mark_pages;
    std::vector<fz_rect> mark_rects;
    for (const auto& [page, rect] : edit.marks) {
        mark_pages.push_back(page);
        mark_rects.push_back(rect);
    }
    std::filesystem::path from = source;
    // Preparation comes first and writes an intermediate file beside the output, for example
    // marked-result.pdf for result.pdf. Embedded files, links and squares are then added to that
    // file, so preparation does not touch them.
    if (edit.marked) {
        from = output.parent_path() / ("marked-" + output.filename().string());
        auto doc = mupdf::open_pdf(source);
        prepare(doc, true, from);
    }
    // Named strings keep the character data alive while the C function uses it; c_str() on a
    // temporary would dangle.
    const std::string src = from.string(), out = output.string();
    const char* src_c = source.empty() ? nullptr : src.c_str();
    mupdf::guarded([&](fz_context* ctx) {
        edit_pdf_c(ctx, src_c, out.c_str(), names.data(), datas.data(), sizes.data(), int(names.size()), uris.data(),
                   int(uris.size()), edit.square, edit.extra_page, mark_pages.data(), mark_rects.data(),
                   int(mark_rects.size()));
    });
}

// Serves both as result.xml and as the embedded file. The letter outside ASCII and the final
// newline are part of the bytes that must match: one added space is enough for a refusal.
const std::string kXml = "<?xml version='1.0' encoding='UTF-8'?>\n<a>ż</a>\n";

std::filesystem::path printout() { return example_dir() / "FS_12_2024.pdf"; }

// The PDF half of the checks: embedded XML, page count, links, look.
TEST(CheckPdf, ComparesResultWithPrintout) {
    const Edit embed{{{"factur-x.xml", kXml}}};
    // The result with one small red square on `page` (from 0), with a blank second page when `two_pages`.
    const auto red_square = [&](int page, fz_rect rect, bool two_pages = false) {
        // Copies `embed`, so the XML check passes and the square is the one thing left to refuse.
        // The corner cases use 6 by 6 point squares: on a 595 by 842 page the last one starts at
        // 589, 836 and ends exactly at the page corner.
        Edit e = embed;
        e.extra_page = two_pages;
        e.marks = {{page, rect}};
        return e;
    };
    // Used for the original, so that a result with the extra page has the same page count and only
    // the look can differ.
    const Edit two_pages{{}, {}, false, true};
    struct Case {
        const char* what;
        Edit original;  // applied to the example printout
        Edit result;    // applied to the example printout for result.pdf
        // True turns off the comparison of looks and asks for the TEST marking instead. The page
        // and link cases that set it without marking the result still expect their own message, so
        // those checks must come before the one for the marking.
        bool test;
        std::string message;  // empty: passes
    } cases[] = {
        {"unchanged", {}, embed, false, ""},
        {"no embedded file", {}, {{{"invoice.xml", kXml}}}, false, "'factur-x.xml' not in EmbeddedFiles array"},
        {"no name tree", {}, {}, false, "'factur-x.xml' not in EmbeddedFiles array"},
        {"other bytes", {}, {{{"factur-x.xml", kXml + " "}}}, false, "Błąd osadzenia CII"},
        {"first entry of the name counts",
         {},
         {{{"factur-x.xml", "<b/>"}, {"factur-x.xml", kXml}}},
         false,
         "Błąd osadzenia CII"},
        {"found after another file", {}, {{{"a.xml", "<b/>"}, {"factur-x.xml", kXml}}}, false, ""},
        {"page added", {}, {embed.embedded, {}, false, true}, true, "Zmiana liczby stron"},
        {"look changed", {}, {embed.embedded, {}, true}, false, "Zmiana wyglądu wydruku"},
        // Totals and payment details stand at the bottom; every corner counts.
        {"look changed at the bottom", {}, red_square(0, {250, 790, 330, 820}), false, "Zmiana wyglądu wydruku"},
        {"look changed in the top left corner", {}, red_square(0, {0, 0, 6, 6}), false, "Zmiana wyglądu wydruku"},
        {"look changed in the top right corner", {}, red_square(0, {589, 0, 595, 6}), false, "Zmiana wyglądu wydruku"},
        {"look changed in the bottom left corner", {}, red_square(0, {0, 836, 6, 842}), false, "Zmiana wyglądu wydruku"},
        {"look changed in the bottom right corner", {}, red_square(0, {589, 836, 595, 842}), false,
         "Zmiana wyglądu wydruku"},
        {"two pages unchanged", two_pages, {embed.embedded, {}, false, true}, false, ""},
        {"look changed on the second page", two_pages, red_square(1, {250, 400, 330, 450}, true), false,
         "Zmiana wyglądu wydruku"},
        {"look of a test document is not compared", {}, {embed.embedded, {}, true, false, true}, true, ""},
        {"same web links",
         {{}, {"https://example.com/a?x=1", "mailto:biuro@example.pl"}},
         {embed.embedded, {"https://example.com/a?x=1", "mailto:biuro@example.pl"}},
         false,
         ""},
        {"another URI",
         {{}, {"https://example.com/a", "https://example.com/b"}},
         {embed.embedded, {"https://example.com/a", "https://example.com/c"}},
         true,
         "Zmiana linków"},
        {"same URIs in another order",
         {{}, {"https://example.com/a", "https://example.com/b"}},
         {embed.embedded, {"https://example.com/b", "https://example.com/a"}},
         true,
         "Zmiana linków"},
        {"link lost", {{}, {"https://example.com/a"}}, {embed.embedded}, true, "Zmiana linków"},
        {"file and internal links both have no URI",
         {{}, {"file:///tmp/other.pdf"}},
         {embed.embedded, {"#page=1"}, false, false, true},
         true,
         ""},
        {"a web link is no file link", {{}, {"https://example.com/a"}}, {embed.embedded, {"FILE:///a"}}, true,
         "Zmiana linków"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir work;
        write_file(work / "result.xml", kXml);
        // The original goes through make_pdf even with an empty Edit, so both files are written by
        // the same MuPDF save and differ just by the edits of the case.
        make_pdf(printout(), work / "original.pdf", c.original);
        make_pdf(printout(), work / "result.pdf", c.result);
        EXPECT_EQ(check_pdf_message(work.path(), c.test), c.message);
    }
}

// A test document's pages must show the TEST marking: where the text layer
// holds it, the page is red and the printout was not.
TEST(CheckPdf, TestDocumentShowsItsMarkingInRed) {
    // The rg operator sets the fill colour before the text is drawn, 0.78 red with no green or
    // blue. The black case uses the same text without this prefix.
    const std::string marking = "0.78 0 0 rg " + testing::text_op(42, 55, 10, std::string(kTestMarking));
    // Both bands start at 30, 40 and are 400 wide and 30 high, so they span y 40 to 70 and lie
    // behind text placed at 42, 55. On the red band the marking has the colour of its background
    // and changes nothing visible.
    const std::string dark_band = "0 g 30 40 400 30 re f\n", red_band = "0.78 0 0 rg 30 40 400 30 re f\n";
    struct Case {
        const char* what;
        // One string per page. Several results keep the marking in the content but hide it: 3 Tr
        // selects invisible text, the W n pair clips to a one-point square, and the cm matrix
        // moves y 55 to -845, below the page.
        std::vector<std::string> printout, result;  // page contents
        // Page numbers in the messages count from 1, so a document whose first page is marked and
        // whose second is not must name page 2.
        std::string message;
    } cases[] = {
        {"red marking", {""}, {marking}, ""},
        {"red marking over dark graphics", {dark_band}, {dark_band + marking}, ""},
        {"no marking", {""}, {""}, "Oznaczenie TEST niewidoczne na stronie 1"},
        {"black marking", {""}, {testing::text_op(42, 55, 10, std::string(kTestMarking))},
         "Oznaczenie TEST niewidoczne na stronie 1"},
        {"invisible text", {""}, {"3 Tr " + marking}, "Oznaczenie TEST niewidoczne na stronie 1"},
        {"clipped away", {""}, {"0 0 1 1 re W n " + marking}, "Oznaczenie TEST niewidoczne na stronie 1"},
        {"moved off the page", {""}, {"1 0 0 1 0 -900 cm " + marking}, "Oznaczenie TEST niewidoczne na stronie 1"},
        {"red on red", {red_band}, {red_band + marking}, "Oznaczenie TEST niewidoczne na stronie 1"},
        {"second page unmarked", {"", ""}, {marking, ""}, "Oznaczenie TEST niewidoczne na stronie 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir work;
        write_file(work / "result.xml", kXml);
        testing::PdfMaker original, result;
        for (const auto& page : c.printout) original.page(page);
        for (const auto& page : c.result) result.page(page);
        original.save(work / "original.pdf");
        result.save(work / "unpacked.pdf");
        // PdfMaker's file carries no invoice, so a second pass embeds the XML; without it even the
        // cases meant to pass would be refused for the missing factur-x.xml.
        make_pdf(work / "unpacked.pdf", work / "result.pdf", {{{"factur-x.xml", kXml}}});
        EXPECT_EQ(check_pdf_message(work.path(), true), c.message);
    }
}

// The marking that preparation draws passes on pages of every rotation and size.
TEST(CheckPdf, PreparedMarkingIsFoundOnEveryRotation) {
    struct Case {
        // The size before rotation. An 842 by 595 page turned by 90 or 270 degrees is shown as 595
        // by 842, so those cases look upright to a reader; the last case is a page much smaller
        // than the others.
        float width, height;
        int rotate;
    } cases[] = {{595, 842, 0}, {842, 595, 90}, {595, 842, 180}, {842, 595, 270}, {300, 200, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rotate) + " " + std::to_string(int(c.width)));
        TempDir work;
        write_file(work / "result.xml", kXml);
        testing::PdfMaker maker;
        maker.page(testing::text_op(20, 20, 12, "Potwierdzenie"), c.width, c.height, c.rotate);
        maker.save(work / "original.pdf");
        // The last flag is `marked`: the marking comes from prepare itself and not from a
        // hand-written content stream, which ties the check to what preparation really draws.
        make_pdf(work / "original.pdf", work / "result.pdf", {{{"factur-x.xml", kXml}}, {}, false, false, true});
        EXPECT_NO_THROW(conformance::check_pdf(work.path(), work / "original.pdf", true));
    }
}

// MuPDF numbers pages by /Count: a result whose page tree lists one page twice
// or counts the pages wrongly is refused even when every page looks right.
TEST(CheckPdf, RefusesAResultWhosePageTreeIsUnsound) {
    struct Case {
        const char* what;
        int pages;      // identical blank pages made
        // The third case lists three pages but counts two. The original also has two pages, so a
        // check that trusts /Count sees equal numbers and only a walk through the tree finds the
        // extra page.
        int kids[3];    // the root's /Kids as page indexes, -1 for none
        int count;
        std::string message;
    } cases[] = {
        {"sound", 2, {0, 1, -1}, 2, ""},
        {"one page listed twice", 2, {0, 0, -1}, 2, "Drzewo stron PDF wymienia ten sam obiekt więcej niż raz"},
        {"a page more than counted", 3, {0, 1, 2}, 2, "Liczba stron PDF niezgodna z wpisem /Count drzewa stron"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir work;
        write_file(work / "result.xml", kXml);
        testing::PdfMaker original, result;
        original.page("").page("");
        original.save(work / "original.pdf");
        for (int i = 0; i < c.pages; ++i) result.page("");
        pdf_document* doc = result.document();
        mupdf::guarded([&](fz_context* ctx) {
            pdf_obj* tree = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages");
            pdf_obj* kids = pdf_new_array(ctx, doc, 3);
            // Pages are looked up through the old tree, so the new array is filled completely
            // before it replaces /Kids. Listing index 0 twice pushes two references to the same
            // object, not a copy.
            for (int k : c.kids)
                if (k >= 0) pdf_array_push(ctx, kids, pdf_lookup_page_obj(ctx, doc, k));
            pdf_dict_put_drop(ctx, tree, PDF_NAME(Kids), kids);
            pdf_dict_put_int(ctx, tree, PDF_NAME(Count), c.count);
        });
        result.save(work / "unpacked.pdf");
        // Only a file is embedded here. Adding a page would go through the page tree and could
        // change the /Kids and /Count values under test.
        make_pdf(work / "unpacked.pdf", work / "result.pdf", {{{"factur-x.xml", kXml}}});
        EXPECT_EQ(check_pdf_message(work.path(), false), c.message);
    }
}

// Internal links to named destinations survive preparation and packaging.
TEST(CheckPdf, LinksToNamedDestinationsSurvivePackaging) {
    TempDir work;
    testing::PdfMaker maker;
    maker.page(testing::text_op(72, 700, 12, "Spis: strona 2")).page(testing::text_op(72, 700, 12, "Strona 2"));
    pdf_document* doc = maker.document();
    mupdf::guarded([&](fz_context* ctx) {
        pdf_obj* first = pdf_lookup_page_obj(ctx, doc, 0);
        pdf_obj* second = pdf_lookup_page_obj(ctx, doc, 1);
        pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
        // The path form creates the /Names dictionary on the way if the root has none. The array
        // filled next maps the name druga to the second page, shown whole by /Fit.
        pdf_dict_putp_drop(ctx, root, "Names/Dests", pdf_new_dict(ctx, doc, 1));
        pdf_obj* names = pdf_dict_put_array(ctx, pdf_dict_getp(ctx, root, "Names/Dests"), PDF_NAME(Names), 2);
        pdf_array_push_text_string(ctx, names, "druga");
        pdf_obj* target = pdf_array_push_array(ctx, names, 2);
        pdf_array_push(ctx, target, second);
        pdf_array_push_name(ctx, target, "Fit");
        pdf_obj* annots = pdf_dict_put_array(ctx, first, PDF_NAME(Annots), 2);
        for (int i = 0; i < 2; ++i) {
            pdf_obj* link = pdf_add_new_dict(ctx, doc, 5);
            pdf_dict_put(ctx, link, PDF_NAME(Type), PDF_NAME(Annot));
            pdf_dict_put(ctx, link, PDF_NAME(Subtype), PDF_NAME(Link));
            pdf_dict_put_rect(ctx, link, PDF_NAME(Rect), fz_make_rect(72, 650 - 40 * i, 200, 670 - 40 * i));
            // The two links reach the same name by the two routes PDF offers: a /Dest entry on the
            // link itself, and a GoTo action holding the name in /D. Both must survive.
            if (i == 0) {
                pdf_dict_put_text_string(ctx, link, PDF_NAME(Dest), "druga");
            } else {
                pdf_obj* action = pdf_dict_put_dict(ctx, link, PDF_NAME(A), 2);
                pdf_dict_put(ctx, action, PDF_NAME(S), PDF_NAME(GoTo));
                pdf_dict_put_text_string(ctx, action, PDF_NAME(D), "druga");
            }
            pdf_array_push_drop(ctx, annots, link);
        }
    });
    maker.save(work / "original.pdf");
    {
        // The braces close the printout once base.pdf is written, before packaging starts.
        auto printout = mupdf::open_pdf(work / "original.pdf");
        prepare(printout, false, work / "base.pdf");
    }
    write_file(work / "result.xml", testing::cii_sample("Sprzedawca", "Nabywca"));
    generate_from_file(work / "base.pdf", work / "result.xml", work / "result.pdf", "pl-PL", "alternative",
                       app_dir() / "facturx");
    // Passing here shows that the check accepts the links, but internal links count as having no
    // URI, so a wrong target could slip through. The targets are therefore read from the result
    // below.
    EXPECT_NO_THROW(conformance::check_pdf(work.path(), work / "original.pdf", false));

    const auto result = mupdf::open_pdf(work / "result.pdf");
    const mupdf::Page page(result, 0);
    fz_page* p = page.get();
    fz_link* list = nullptr;
    mupdf::guarded([&](fz_context* ctx) { list = fz_load_links(ctx, p); });
    std::vector<std::string> uris;
    // Copies the URIs into strings, with a missing one as an empty string, so that the list can be
    // dropped before the assertions. A failing ASSERT returns from the test and would skip a later
    // drop.
    for (fz_link* l = list; l; l = l->next) uris.push_back(l->uri ? l->uri : "");
    fz_drop_link(mupdf::context(), list);
    ASSERT_EQ(uris.size(), 2u);
    for (const auto& uri : uris) EXPECT_TRUE(uri.starts_with("#page=2")) << uri;  // both lead to the second page
}

// Only result.xml is written, so opening result.pdf has to fail. The test fixes the exception type
// and leaves its text open.
TEST(CheckPdf, FailsOnAMissingResult) {
    TempDir work;
    write_file(work / "result.xml", kXml);
    EXPECT_THROW(conformance::check_pdf(work.path(), printout(), false), Failure);
}

// A stand-in for Java: a shell script that records its arguments and acts as told.
struct FakeJava : testing::FakeProgram {
    explicit FakeJava(const std::string& body) : FakeProgram("java", body) {}
};

// Walks through the order of the search: the search path while home has no java folder, the
// shipped location once that folder exists, and nothing when both are absent.
TEST(FindJava, PrefersTheShippedRuntimeWhenItsFolderExists) {
    // A Java on the search path; on Windows an empty java.exe, looked up but never started.
#ifdef _WIN32
    TempDir bin;
    write_file(bin / "java.exe", "");
    const std::filesystem::path on_path = bin / "java.exe", program = "java.exe";
#else
    FakeJava fake("");
    const TempDir& bin = fake.bin;
    const std::filesystem::path on_path = bin / "java", program = "java";
#endif
    TempDir home;
    // Narrows the search path to the temporary folder, so a Java installed on the machine cannot
    // be the one found.
    ScopedEnv path("PATH", bin.path().string());
    const auto found = conformance::find_java(home.path());
    ASSERT_TRUE(found);
    // Compares the files themselves, since the path found may be spelled differently from the
    // expected one. The shipped path below is compared as text because no such file exists.
    EXPECT_TRUE(std::filesystem::equivalent(*found, on_path)) << *found;
    std::filesystem::create_directory(home / "java");  // the runtime itself need not be there
    const auto shipped = home / "java" / "java-runtime" / "bin" / program;
    EXPECT_EQ(conformance::find_java(home.path()), shipped);

    // With nothing on the search path, the shipped location can only come from the java folder in
    // home.
    ScopedEnv empty("PATH", "");
    EXPECT_EQ(conformance::find_java(home.path()), shipped);
    std::filesystem::remove(home / "java");
    EXPECT_EQ(conformance::find_java(home.path()), std::nullopt);
}

// The first invoice of the example batch made as the pipeline makes it, in `work`;
// gives its printout and another real invoice's printout.
struct MadeInvoice {
    // `other` stays empty when the folder holds no second suitable printout, which is why the
    // tests assert on it before use.
    std::filesystem::path printout, other;
    bool test = false;
};

// The steps depend on each other's files: prepare writes base.pdf, write_cii leaves result.xml,
// and packaging joins them into result.pdf. Everything stays in `work`, ready for the checks.
MadeInvoice make_hybrid(const TempDir& work) {
    const auto epp = parse(example_dir() / "eksport_zbiorczy_2024-12.epp");
    std::vector<std::filesystem::path> pdfs;
    for (const auto& entry : std::filesystem::directory_iterator(example_dir()))
        if (entry.path().extension() == ".pdf") pdfs.push_back(entry.path());
    // Directory iteration has no fixed order; sorting makes the choice of `other` below the same
    // on each run.
    std::sort(pdfs.begin(), pdfs.end());
    const PdfIndex pdf_index = index(pdfs);
    Invoice invoice = reconcile(epp.info, epp.goods, epp.buyers, epp.documents.at(0), pdf_index);
    prepare(invoice.printout, invoice.confirmation, work / "base.pdf");
    // Lets go of the open printout once base.pdf holds the prepared copy, which is what packaging
    // reads.
    invoice.printout = mupdf::Document();
    write_cii(invoice, work.path());
    generate_from_file(work / "base.pdf", work / "result.xml", work / "result.pdf", "pl-PL", "alternative",
                       app_dir() / "facturx");
    MadeInvoice made{invoice.pdf, {}, invoice.confirmation};
    // The loop does not stop at a match, so the last suitable file in sorted order wins. Files
    // starting with Potwierdzenie are passed over.
    for (const auto& p : pdfs)
        if (p != invoice.pdf && !p.filename().string().starts_with("Potwierdzenie")) made.other = p;
    return made;
}

// The whole chain on the first invoice of the example batch, as the pipeline makes it.
TEST(CheckConformance, PassesARealHybridInvoice) {
    TempDir work;
    const MadeInvoice invoice = make_hybrid(work);
    ASSERT_FALSE(invoice.other.empty());
    SchematronValidator validator(app_dir());
    VeraPdfValidator verapdf(JavaSetup{app_dir(), {}, 1});
    const Validators validators{validator, verapdf};
    // A failed proof throws and so fails the test; the return value is not needed. On success
    // veraPDF's report remains in the work folder, where the next line reads it.
    check_conformance(validators, work.path(), invoice.printout, invoice.test);
    EXPECT_NE(read_file(work / "veraPDF.xml").find("isCompliant=\"true\""), std::string::npos);

    // The same file against a printout it was not made from.
    const std::string message = message_of<RequirementFailure>([&] {
        check_conformance(validators, work.path(), invoice.other, false);
    });
    // The test flag was false in that call whatever the invoice is, because the look is compared
    // only for documents that are not test documents.
    EXPECT_EQ(message, "Zmiana wyglądu wydruku");
}

// The three proofs run at once, yet the failure reported is the first in their
// fixed order (Schematron, the pages, veraPDF), and veraPDF's report is kept only
// when all three pass.
TEST(CheckConformance, TheFirstFailureInTheFixedOrderIsReported) {
    TempDir work, no_java_home;
    const MadeInvoice invoice = make_hybrid(work);
    ASSERT_FALSE(invoice.other.empty());
    const std::string xml = read_file(work / "result.xml");
    std::string bad_currency = xml;
    const std::string code = "<ram:InvoiceCurrencyCode>PLN</ram:InvoiceCurrencyCode>";
    // Checked first because replace throws when given the not-found position. The altered text is
    // written to result.xml only; the copy embedded in result.pdf keeps PLN.
    ASSERT_NE(bad_currency.find(code), std::string::npos);
    bad_currency.replace(bad_currency.find(code), code.size(), "<ram:InvoiceCurrencyCode>XXX</ram:InvoiceCurrencyCode>");

    SchematronValidator schematron(app_dir());
    VeraPdfValidator verapdf(JavaSetup{app_dir(), {}, 1});
    std::unique_ptr<VeraPdfValidator> no_java;
    {
        // The search path is empty only while the validator is built. The missing Java is reported
        // later by the check itself, so construction must succeed and remember what it found.
        ScopedEnv path("PATH", "");
        no_java = std::make_unique<VeraPdfValidator>(JavaSetup{no_java_home.path(), {}, 1});
    }
    struct Case {
        const char* name;
        // A reference, like the validator below: the strings and validators are declared before
        // the table and outlive it.
        const std::string& xml;
        std::filesystem::path printout;
        VeraPdfValidator& verapdf;
        std::string message;  // its beginning
    } cases[] = {
        {"all three fail", bad_currency, invoice.other, *no_java, "Schematron: "},
        {"the pages and veraPDF fail", xml, invoice.other, *no_java, "Zmiana wyglądu wydruku"},
        {"the pages fail, veraPDF passes", xml, invoice.other, verapdf, "Zmiana wyglądu wydruku"},
        {"veraPDF fails", xml, invoice.printout, *no_java, "Brak Javy dla veraPDF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rewritten for each case, so the bad currency of the first one does not carry over to the
        // next.
        write_file(work / "result.xml", c.xml);
        // Clears any earlier report, so a file found after the check could only come from this
        // case. It matters most where veraPDF passes and the pages fail: its report must still not
        // be kept.
        std::filesystem::remove(work / "veraPDF.xml");
        const std::string message = message_of([&] {
            check_conformance(Validators{schematron, c.verapdf}, work.path(), c.printout, false);
        });
        // Compares only as many characters as the expected text has, since the Schematron message
        // goes on with details of the broken rule. A shorter actual message simply compares
        // unequal.
        EXPECT_EQ(message.substr(0, c.message.size()), c.message) << message;
        EXPECT_FALSE(std::filesystem::exists(work / "veraPDF.xml"));
    }
}

}  // namespace
}  // namespace ridara
