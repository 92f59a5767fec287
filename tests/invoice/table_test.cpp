// The goods table as printed: header columns and the rows of the names.
#include "invoice/table.h"

#include "core/text.h"
#include "support/pdfmake.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ridara {
namespace {

using testing::text_op;

TEST(ColumnKind, UsualHeaderTexts) {
    struct Case {
        const char* text;
        Column kind;
    };
    const Case cases[] = {
        {"Lp.", Column::ordinal},          {"L.p.", Column::ordinal},       {"Nazwa towaru / usługi", Column::name},
        {"Ilość", Column::quantity},       {"ILOŚĆ", Column::quantity},     {"J.m.", Column::unit},
        {"Cena netto", Column::price},     {"Cena jedn. netto", Column::price}, {"Cena brutto", Column::other},
        {"Rabat %", Column::discount},     {"Wartość netto", Column::net},  {"Wart. netto", Column::net},
        {"VAT %", Column::rate},           {"Stawka VAT", Column::rate},    {"VAT", Column::rate},
        {"Kwota VAT", Column::vat},        {"Wartość VAT", Column::vat},    {"Wartość brutto", Column::gross},
        {"PKWiU", Column::other},
    };
    for (const auto& c : cases) EXPECT_EQ(column_kind(c.text), c.kind) << c.text;
}

std::string row_text(Table& table, size_t row) {
    std::string out;
    for (const Word* w : table.words(row)) out += (out.empty() ? "" : " ") + encode_utf8(w->text);
    return out;
}

// A row reaches from its name down to the next name, or to the table's end on
// its page and on to the next page; its name's own words are not in it.
TEST(TableRows, FromTheNameToTheNextNameOrTheEnd) {
    testing::TempDir dir;
    testing::PdfMaker pdf;
    pdf.page(text_op(72, 720, 10, "Naglowek 99") + text_op(72, 700, 10, "Kabel YDY") + text_op(72, 689, 10, "3x2,5") +
             text_op(72, 678, 10, "gwarancja 24 m-ce") + text_op(300, 689, 10, "20 szt") +
             text_op(72, 660, 10, "Kabel NYM 55") + text_op(72, 100, 10, "Gniazdo"))
        .page(text_op(72, 800, 10, "Strona 2") + text_op(72, 780, 10, "Razem 5,00") + text_op(72, 700, 10, "7"));
    pdf.save(dir / "rows.pdf");
    auto doc = mupdf::open_pdf(dir / "rows.pdf");
    Printout printout(doc);
    Table table(printout);
    table.add_name("Kabel YDY 3x2,5", 0);
    table.add_name("Kabel YDY", 1);  // inside the longer name: no row of its own
    table.add_name("Kabel NYM 55", 2);
    table.add_name("Gniazdo", 3);
    ASSERT_EQ(table.rows().size(), 3u);
    EXPECT_EQ(table.rows()[0].lines, std::vector<size_t>{0});
    EXPECT_EQ(row_text(table, 0), "gwarancja 24 m-ce 20 szt");
    EXPECT_EQ(row_text(table, 1), "");
    EXPECT_EQ(row_text(table, 2), "Strona 2");  // on to the next page's table end
    EXPECT_EQ(table.columns(0), nullptr);
}

TEST(TableColumns, FromTheHeaderRowAboveTheFirstRow) {
    testing::TempDir dir;
    testing::PdfMaker pdf;
    // A header with wrapped cells, the rate column headed "VAT %".
    pdf.page(text_op(40, 720, 8, "Lp.") + text_op(60, 720, 8, "Nazwa") + text_op(250, 720, 8, "Ilo\xB6\xE6") +
             text_op(300, 720, 8, "Cena") + text_op(300, 712, 8, "netto") + text_op(360, 720, 8, "Warto\xB6\xE6") +
             text_op(360, 712, 8, "netto") + text_op(420, 720, 8, "VAT %") + text_op(470, 720, 8, "Warto\xB6\xE6") +
             text_op(470, 712, 8, "VAT") + text_op(40, 695, 8, "1") + text_op(60, 695, 8, "Kabel") +
             text_op(250, 695, 8, "2") + text_op(300, 695, 8, "5,00") + text_op(360, 695, 8, "10,00") +
             text_op(420, 695, 8, "23") + text_op(470, 695, 8, "2,30"));
    pdf.save(dir / "columns.pdf");
    auto doc = mupdf::open_pdf(dir / "columns.pdf");
    Printout printout(doc);
    Table table(printout);
    table.add_name("Kabel", 0);
    const Columns* columns = table.columns(0);
    ASSERT_NE(columns, nullptr);
    std::vector<Column> kinds;
    for (const Word* w : table.words(0)) kinds.push_back(columns->at((w->box.x0 + w->box.x1) / 2));
    EXPECT_EQ(kinds, (std::vector<Column>{Column::ordinal, Column::quantity, Column::price, Column::net, Column::rate,
                                          Column::vat}));
}

}  // namespace
}  // namespace ridara
