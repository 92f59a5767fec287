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
#include "support/cii_sample.h"
#include "support/fake_program.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ridara {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::ScopedEnv;
using testing::TempDir;
using testing::app_dir;
using testing::example_dir;
using testing::read_file;
using testing::write_file;

// What a test PDF gets on top of its source: embedded files (in /Names order),
// links on page 1, a drawn square annotation on page 1, one more page.
struct Edit {
    std::vector<std::pair<std::string, std::string>> embedded{};
    std::vector<std::string> links{};
    bool square = false;
    bool extra_page = false;
};

// Plain C inside fz_try: every MuPDF object is dropped in fz_always.
void edit_pdf_c(fz_context* ctx, const char* source, const char* output, const char* const* names,
                const char* const* datas, const size_t* sizes, int embedded, const char* const* uris, int links,
                int square, int extra_page) {
    pdf_document* doc = nullptr;
    pdf_page* page = nullptr;
    pdf_annot* annot = nullptr;
    fz_buffer* buf = nullptr;
    fz_var(doc);
    fz_var(page);
    fz_var(annot);
    fz_var(buf);
    fz_try(ctx) {
        if (source) {
            doc = pdf_open_document(ctx, source);
        } else {
            doc = pdf_create_document(ctx);
            buf = fz_new_buffer(ctx, 16);
            pdf_obj* p = pdf_add_page(ctx, doc, fz_make_rect(0, 0, 595, 842), 0, pdf_new_dict(ctx, doc, 1), buf);
            pdf_insert_page(ctx, doc, -1, p);
            pdf_drop_obj(ctx, p);
            fz_drop_buffer(ctx, buf);
            buf = nullptr;
        }
        if (embedded) {
            pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
            pdf_obj* tree = pdf_dict_put_dict(ctx, root, PDF_NAME(Names), 1);
            pdf_obj* files = pdf_dict_put_dict(ctx, tree, PDF_NAME(EmbeddedFiles), 1);
            pdf_obj* array = pdf_dict_put_array(ctx, files, PDF_NAME(Names), 2 * embedded);
            for (int i = 0; i < embedded; ++i) {
                buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(datas[i]), sizes[i]);
                pdf_obj* fs = pdf_add_embedded_file(ctx, doc, names[i], "text/xml", buf, 0, 0, 0);
                fz_drop_buffer(ctx, buf);
                buf = nullptr;
                pdf_array_push_text_string(ctx, array, names[i]);
                pdf_array_push_drop(ctx, array, fs);
            }
        }
        if (links || square) {
            page = pdf_load_page(ctx, doc, 0);
            for (int i = 0; i < links; ++i)
                pdf_create_link(ctx, page, fz_make_rect(50, 50 + 30 * i, 150, 70 + 30 * i), uris[i]);
            if (square) {
                annot = pdf_create_annot(ctx, page, PDF_ANNOT_SQUARE);
                pdf_set_annot_rect(ctx, annot, fz_make_rect(300, 300, 400, 400));
                const float red[3] = {1, 0, 0};
                pdf_set_annot_color(ctx, annot, 3, red);
                pdf_update_annot(ctx, annot);
            }
        }
        if (extra_page) {
            buf = fz_new_buffer(ctx, 16);
            pdf_obj* p = pdf_add_page(ctx, doc, fz_make_rect(0, 0, 595, 842), 0, pdf_new_dict(ctx, doc, 1), buf);
            pdf_insert_page(ctx, doc, -1, p);
            pdf_drop_obj(ctx, p);
        }
        pdf_save_document(ctx, doc, output, &pdf_default_write_options);
    }
    fz_always(ctx) {
        pdf_drop_annot(ctx, annot);
        fz_drop_page(ctx, reinterpret_cast<fz_page*>(page));
        fz_drop_buffer(ctx, buf);
        pdf_drop_document(ctx, doc);
    }
    fz_catch(ctx) { fz_rethrow(ctx); }
}

// `source` empty: a new blank one-page PDF.
void make_pdf(const std::filesystem::path& source, const std::filesystem::path& output, const Edit& edit = {}) {
    std::vector<const char*> names, datas, uris;
    std::vector<size_t> sizes;
    for (const auto& [name, data] : edit.embedded) {
        names.push_back(name.c_str());
        datas.push_back(data.data());
        sizes.push_back(data.size());
    }
    for (const auto& uri : edit.links) uris.push_back(uri.c_str());
    const std::string src = source.string(), out = output.string();
    const char* src_c = source.empty() ? nullptr : src.c_str();
    mupdf::guarded([&](fz_context* ctx) {
        edit_pdf_c(ctx, src_c, out.c_str(), names.data(), datas.data(), sizes.data(), int(names.size()), uris.data(),
                   int(uris.size()), edit.square, edit.extra_page);
    });
}

const std::string kXml = "<?xml version='1.0' encoding='UTF-8'?>\n<a>ż</a>\n";

std::filesystem::path printout() { return example_dir() / "FS_12_2024.pdf"; }

// The PDF half of the checks: embedded XML, page count, links, look.
TEST(CheckPdf, ComparesResultWithPrintout) {
    const Edit embed{{{"factur-x.xml", kXml}}};
    struct Case {
        const char* what;
        Edit original;  // applied to the example printout
        Edit result;    // applied to the example printout for result.pdf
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
        {"look of a test document is not compared", {}, {embed.embedded, {}, true}, true, ""},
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
         {embed.embedded, {"#page=1"}},
         true,
         ""},
        {"a web link is no file link", {{}, {"https://example.com/a"}}, {embed.embedded, {"FILE:///a"}}, true,
         "Zmiana linków"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir work;
        write_file(work / "result.xml", kXml);
        make_pdf(printout(), work / "original.pdf", c.original);
        make_pdf(printout(), work / "result.pdf", c.result);
        try {
            conformance::check_pdf(work.path(), work / "original.pdf", c.test);
            EXPECT_EQ(c.message, "");
        } catch (const std::exception& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST(CheckPdf, FailsOnAMissingResult) {
    TempDir work;
    write_file(work / "result.xml", kXml);
    EXPECT_THROW(conformance::check_pdf(work.path(), printout(), false), Failure);
}

// A stand-in for Java: a shell script that records its arguments and acts as told.
struct FakeJava : testing::FakeProgram {
    explicit FakeJava(const std::string& body) : FakeProgram("java", body) {}
};

TEST(FindJava, PrefersTheShippedRuntimeWhenItsFolderExists) {
    RIDARA_SKIP_WITHOUT_SHELL();
    FakeJava fake("");
    TempDir home;
    ScopedEnv path("PATH", fake.bin.path().string());
    EXPECT_EQ(conformance::find_java(home.path()), fake.bin / "java");
    std::filesystem::create_directory(home / "java");  // the runtime itself need not be there
    EXPECT_EQ(conformance::find_java(home.path()), home / "java" / "java-runtime" / "bin" / "java");

    ScopedEnv empty("PATH", "");
    EXPECT_EQ(conformance::find_java(home.path()), home / "java" / "java-runtime" / "bin" / "java");
    std::filesystem::remove(home / "java");
    EXPECT_EQ(conformance::find_java(home.path()), std::nullopt);
}

TEST(CheckPdfa, NeedsJava) {
    TempDir home, work;
    ScopedEnv path("PATH", "");
    try {
        conformance::check_pdfa(work.path(), home.path());
        FAIL() << "passed";
    } catch (const RequirementFailure& e) {
        EXPECT_STREQ(e.what(), "Brak Javy dla veraPDF");
    }
}

TEST(CheckPdfa, StartsVeraPdfWithItsCommandLineAndKeepsTheReportByteForByte) {
    RIDARA_SKIP_WITHOUT_SHELL();
    const std::string report = "<?xml version=\"1.0\"?>\r\n<report isCompliant=\"true\">\xff\x00 </report>"s;
    FakeJava fake("printf '" + std::string("<?xml version=\"1.0\"?>\\r\\n<report isCompliant=\"true\">\\377\\000 </report>") +
                  "'\necho noise >&2\nexit 1\n");
    TempDir home, work;
    write_file(work / "veraPDF.xml", "old report, longer than the new one .........................................");
    ScopedEnv path("PATH", fake.bin.path().string());
    conformance::check_pdfa(work.path(), home.path());
    EXPECT_EQ(fake.args(), "-jar\n" + (home / "cli-1.30.4.jar").string() + "\n--flavour\n3b\n--format\nxml\n" +
                               (work / "result.pdf").string() + "\n");
    EXPECT_EQ(read_file(work / "veraPDF.xml"), report);
}

TEST(CheckPdfa, ReportsWhatVeraPdfSaysOnItsErrorStream) {
    RIDARA_SKIP_WITHOUT_SHELL();
    struct Case {
        std::string stdout_script, stderr_script, expected_tail;
    } cases[] = {
        {"isCompliant=\"false\"", "", ""},
        {"iscompliant=\"true\"", "", ""},  // the marker is exact
        {"", "b\\303\\263l \\377x", "b\u00f3l \uFFFDx"},
        {"", std::string(300, 'e'), std::string(240, 'e')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stdout_script + c.stderr_script);
        FakeJava fake("printf '" + c.stdout_script + "'\nprintf '" + c.stderr_script + "' >&2\n");
        TempDir home, work;
        ScopedEnv path("PATH", fake.bin.path().string());
        try {
            conformance::check_pdfa(work.path(), home.path());
            FAIL() << "passed";
        } catch (const RequirementFailure& e) {
            EXPECT_EQ(e.what(), "veraPDF: nie potwierdzono PDF/A-3b. " + c.expected_tail);
        }
        EXPECT_FALSE(std::filesystem::exists(work / "veraPDF.xml"));
    }
}

TEST(CheckPdfa, KillsVeraPdfPastItsLimit) {
    RIDARA_SKIP_WITHOUT_SHELL();
    FakeJava fake("exec /bin/sleep 60\n");
    TempDir home, work;
    ScopedEnv path("PATH", fake.bin.path().string());
    try {
        conformance::check_pdfa(work.path(), home.path(), 300ms);
        FAIL() << "passed";
    } catch (const Failure& e) {
        EXPECT_EQ(e.what(), "Command '" + (fake.bin / "java").string() + " -jar " + (home / "cli-1.30.4.jar").string() +
                                " --flavour 3b --format xml " + (work / "result.pdf").string() +
                                "' timed out after 0.3 seconds");
    }
    EXPECT_FALSE(std::filesystem::exists(work / "veraPDF.xml"));
}

// The real veraPDF in the built application directory.
TEST(VeraPdf, ConfirmsAPdfAFileAndRefusesAPlainOne) {
    TempDir work;
    std::filesystem::copy_file(printout(), work / "result.pdf");  // the example printouts are PDF/A-3b already
    conformance::check_pdfa(work.path(), app_dir());
    const std::string report = read_file(work / "veraPDF.xml");
    EXPECT_TRUE(report.starts_with("<?xml")) << report.substr(0, 100);
    EXPECT_NE(report.find("isCompliant=\"true\""), std::string::npos);

    TempDir plain;
    make_pdf({}, plain / "result.pdf");
    try {
        conformance::check_pdfa(plain.path(), app_dir());
        FAIL() << "passed";
    } catch (const RequirementFailure& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("veraPDF: nie potwierdzono PDF/A-3b. ")) << e.what();
        EXPECT_LE(length(e.what()), 36u + 240u);
    }
    EXPECT_FALSE(std::filesystem::exists(plain / "veraPDF.xml"));
}

// Every bundled printout, prepared and packaged for seller and buyer names with
// Polish letters (character references in the XMP, UTF-16 in the information
// dictionary), is PDF/A-3b for the real veraPDF.
TEST(VeraPdf, ConfirmsEveryExamplePrintoutPackagedWithPolishNames) {
    const std::string seller = "Zakład Usług Łączności „Śnieżka” Sp. z o.o.";
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(example_dir())) {
        const auto path = entry.path();
        if (path.extension() != ".pdf") continue;
        ++seen;
        SCOPED_TRACE(path.filename().string());
        TempDir work;
        {
            auto printout = mupdf::open_pdf(path);
            prepare(printout, path.filename().string().starts_with("Potwierdzenie"), work / "base.pdf");
        }
        write_file(work / "result.xml", testing::cii_sample(seller, "Żółta Łódź Gęśla S.A."));
        generate_from_file(work / "base.pdf", work / "result.xml", work / "result.pdf", "pl-PL", "alternative",
                           app_dir() / "facturx");
        std::string author;
        {
            const auto result = mupdf::open_pdf(work / "result.pdf");
            pdf_document* pdf = result.pdf();
            mupdf::guarded([&](fz_context* ctx) {
                pdf_obj* a = pdf_dict_getp(ctx, pdf_trailer(ctx, pdf), "Info/Author");
                author.assign(pdf_to_str_buf(ctx, a), pdf_to_str_len(ctx, a));
            });
        }
        EXPECT_TRUE(author.starts_with("\xFE\xFF")) << "the seller name is no UTF-16 text string";
        EXPECT_NO_THROW(conformance::check_pdfa(work.path(), app_dir()));
        EXPECT_NE(read_file(work / "veraPDF.xml").find("failedChecks=\"0\""), std::string::npos);
    }
    EXPECT_GT(seen, 0);
}

// The whole chain on the first invoice of the example batch, as the pipeline makes it.
TEST(CheckConformance, PassesARealHybridInvoice) {
    const auto epp = parse(example_dir() / "eksport_zbiorczy_2024-12.epp");
    std::vector<std::filesystem::path> pdfs;
    for (const auto& entry : std::filesystem::directory_iterator(example_dir()))
        if (entry.path().extension() == ".pdf") pdfs.push_back(entry.path());
    std::sort(pdfs.begin(), pdfs.end());
    const PdfIndex pdf_index = index(pdfs);
    ASSERT_FALSE(epp.documents.empty());

    TempDir work;
    Invoice invoice = reconcile(epp.info, epp.goods, epp.buyers, epp.documents.front(), pdf_index);
    prepare(invoice.printout, invoice.test, work / "base.pdf");
    invoice.printout = mupdf::Document();
    write_cii(invoice, work.path());
    generate_from_file(work / "base.pdf", work / "result.xml", work / "result.pdf", "pl-PL", "alternative",
                       app_dir() / "facturx");

    SchematronValidator validator(app_dir());
    check_conformance(validator, work.path(), invoice.pdf, invoice.test, app_dir());
    EXPECT_NE(read_file(work / "veraPDF.xml").find("isCompliant=\"true\""), std::string::npos);

    // The same file against a printout it was not made from.
    std::filesystem::path other;
    for (const auto& p : pdfs)
        if (p != invoice.pdf && !p.filename().string().starts_with("Potwierdzenie")) other = p;
    ASSERT_FALSE(other.empty());
    try {
        check_conformance(validator, work.path(), other, false, app_dir());
        FAIL() << "passed against " << other;
    } catch (const RequirementFailure& e) {
        EXPECT_STREQ(e.what(), "Zmiana wyglądu wydruku");
    }
}

}  // namespace
}  // namespace ridara
