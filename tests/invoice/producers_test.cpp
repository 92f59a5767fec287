// Line proofs on printouts written by real PDF producers: Ghostscript (from
// PostScript written here) and Cairo (rsvg-convert, from SVG written here). Each
// layout converts with its faithful export and is refused once one figure of the
// export changes; each contradicting printout is refused with its message.
#include "core/failure.h"
#include "core/text.h"
#include "invoice/export_fixture.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ridara {
namespace {

using testing::Export;
using testing::TempDir;

constexpr const char* kFigures = "Niezgodna ilość, cena lub wartość netto na PDF dla ";
constexpr const char* kRate = "Niezgodna stawka VAT na PDF dla ";
constexpr const char* kDue = "Niezgodny termin zapłaty";

// ---- pages as placed text --------------------------------------------------------

// Text at (x, y) from the page's top left corner, in points; `right`: x is its right edge.
struct Item {
    float x, y;
    std::string text;  // UTF-8
    bool right = false;
    float size = 8;
};
using Page = std::vector<Item>;

struct Paper {
    float width = 595, height = 842;
    bool turned = false;  // a landscape page drawn turned onto portrait paper
};

std::string xml_escaped(const std::string& s) {
    std::string out;
    for (char c : s) out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : std::string(1, c);
    return out;
}

// One SVG file per page, in points; rsvg-convert writes them as one PDF through Cairo.
void cairo_pdf(const std::vector<Page>& pages, const std::filesystem::path& pdf, const TempDir& dir) {
    std::string command = "rsvg-convert -f pdf -o '" + pdf.string() + "'";
    for (size_t p = 0; p < pages.size(); ++p) {
        std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='595pt' height='842pt' viewBox='0 0 595 842'>\n";
        for (const Item& i : pages[p]) {
            char head[160];
            std::snprintf(head, sizeof head, "<text x='%g' y='%g' font-family='DejaVu Sans' font-size='%g'%s>", i.x, i.y,
                          i.size, i.right ? " text-anchor='end'" : "");
            svg += head + xml_escaped(i.text) + "</text>\n";
        }
        const auto file = dir / ("page" + std::to_string(p) + ".svg");
        testing::write_file(file, svg + "</svg>\n");
        command += " '" + file.string() + "'";
    }
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Helvetica re-encoded with the Polish letters at 0x80 and up.
constexpr const char* kPolish = "ąćęłńóśźżĄĆĘŁŃÓŚŹŻ";
constexpr const char* kPostScriptHead =
    "%!PS\n/pl StandardEncoding 256 array copy def\n"
    "pl 128 [/aogonek /cacute /eogonek /lslash /nacute /oacute /sacute /zacute /zdotaccent /Aogonek /Cacute "
    "/Eogonek /Lslash /Nacute /Oacute /Sacute /Zacute /Zdotaccent] putinterval\n"
    "/Helvetica findfont dup length dict begin { 1 index /FID ne { def } { pop pop } ifelse } forall "
    "/Encoding pl def currentdict end /PL exch definefont pop\n"
    "/R { dup stringwidth pop 4 -1 roll exch sub 3 -1 roll moveto show } def\n";

std::string ps_string(const std::string& utf8) {
    const std::u32string polish = decode_utf8(kPolish);
    std::string out = "(";
    for (char32_t c : decode_utf8(utf8)) {
        const auto at = polish.find(c);
        char byte = at != std::u32string::npos ? char(0x80 + at) : char(c);
        if (byte == '(' || byte == ')' || byte == '\\') out += '\\';
        out += byte;
    }
    return out + ")";
}

// PostScript written here, made a PDF by Ghostscript's pdfwrite (which turns a
// page drawn sideways upright with /Rotate).
void ghostscript_pdf(const std::vector<Page>& pages, const Paper& paper, const std::filesystem::path& pdf,
                     const TempDir& dir) {
    std::string ps = kPostScriptHead;
    ps += "<< /PageSize [" + std::to_string(int(paper.turned ? paper.height : paper.width)) + " " +
          std::to_string(int(paper.turned ? paper.width : paper.height)) + "] >> setpagedevice\n";
    for (const Page& page : pages) {
        if (paper.turned) ps += "90 rotate 0 " + std::to_string(-int(paper.height)) + " translate\n";
        for (const Item& i : page) {
            char head[96];
            std::snprintf(head, sizeof head, "/PL findfont %g scalefont setfont %g %g ", i.size, i.x, paper.height - i.y);
            ps += head + ps_string(i.text) + (i.right ? " R\n" : " 3 1 roll moveto show\n");
        }
        ps += "showpage\n";
    }
    const auto file = dir / "printout.ps";
    testing::write_file(file, ps);
    const std::string command =
        "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -o '" + pdf.string() + "' '" + file.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// ---- invoices ----------------------------------------------------------------------

// The parts of an invoice around its goods table.
struct Parties {
    std::string number = "5/2025", issue = "20-01-2025";
    std::string buyer_id = "NIP 526-025-09-95";  // as printed
    std::string extra;                          // one more line under the buyer
};

void head(Page& p, const Parties& parties) {
    p.push_back({40, 50, "Faktura VAT FS " + parties.number, false, 14});
    p.push_back({40, 75, "Data wystawienia " + parties.issue});
    p.push_back({300, 75, "Data sprzedaży 20-01-2025"});
    p.push_back({40, 100, "Sprzedawca"});
    p.push_back({40, 111, "Zorza Technika Sp. z o.o."});
    p.push_back({40, 122, "NIP 677-201-34-54"});
    p.push_back({300, 100, "Nabywca"});
    p.push_back({300, 111, "Wiślany Dom Sp. z o.o."});
    p.push_back({300, 122, "ul. Zakopiańska 62, 30-348 Kraków"});
    p.push_back({300, 133, parties.buyer_id});
    if (!parties.extra.empty()) p.push_back({300, 144, parties.extra});
}

void foot(Page& p, float y, const std::string& gross, const std::string& due_line) {
    p.push_back({60, y, "Razem"});
    p.push_back({40, y + 20, "Do zapłaty: " + gross});
    p.push_back({40, y + 32, "Sposób zapłaty: przelew"});
    if (!due_line.empty()) p.push_back({40, y + 44, due_line});
    p.push_back({40, y + 56, "Rachunek: 86 1750 1237 0000 4826 1195 0027"});
}

// The usual goods table: a column's header (one or two lines) and where its
// values stand (right edges for figures).
struct Col {
    float x;
    bool right;
    const char *head1, *head2;
};
const std::vector<Col> kColumns = {
    {40, false, "Lp.", ""},       {60, false, "Nazwa", ""},      {300, true, "Ilość", ""},
    {308, false, "J.m.", ""},     {380, true, "Cena", "netto"},  {440, true, "Wartość", "netto"},
    {475, true, "VAT %", ""},     {520, true, "Kwota", "VAT"},   {565, true, "Wartość", "brutto"},
};

void header_row(Page& p, float y, const std::vector<Col>& cols) {
    for (const Col& c : cols) {
        p.push_back({c.x, y, c.head1, c.right});
        if (*c.head2) p.push_back({c.x, y + 9, c.head2, c.right});
    }
}

// A row's cells by column: `cells[1]` is the name, whose further lines (a
// wrapped name, a description) stand below it; the figures stand `dy` below the name.
struct Row {
    std::vector<std::string> cells;
    std::vector<std::string> below = {};
    float dy = 0;
};

void row(Page& p, float y, const Row& r, const std::vector<Col>& cols = kColumns) {
    for (size_t i = 0; i < r.cells.size() && i < cols.size(); ++i)
        if (!r.cells[i].empty()) p.push_back({cols[i].x, i == 1 ? y : y + r.dy, r.cells[i], cols[i].right});
    for (size_t l = 0; l < r.below.size(); ++l) p.push_back({cols[1].x, y + 10 * float(l + 1), r.below[l]});
}

Export domestic() {
    Export e("5/2025", "20250120000000", "20250203000000");
    e.buyer("Wiślany Dom Sp. z o.o.", "Kraków", "30-348", "526-025-09-95");
    return e;
}

// Doubles a line's quantity and halves its price: the same net value, so every
// sum holds and only the row can tell.
std::function<void(Export&)> swap_figures(size_t line) {
    return [line](Export& e) {
        auto& l = e.lines[line];
        l.quantity((Decimal::parse(l.quantity()) * Decimal::parse("0.5")).str());
        l.net_unit_price((Decimal::parse(l.net_unit_price()) * Decimal(2)).str());
    };
}

// Another quantity and unit price of one line, of the same net value.
std::function<void(Export&)> quantity_price(size_t line, std::string quantity, std::string price) {
    return [=](Export& e) {
        e.lines[line].quantity(quantity);
        e.lines[line].net_unit_price(price);
    };
}

std::function<void(Export&)> rate_of(size_t line, std::string rate) {
    return [line, rate](Export& e) { e.lines[line].vat_rate(rate); };
}

// ---- the layouts ---------------------------------------------------------------------

enum class Producer { ghostscript, cairo };

struct Layout {
    Producer producer;
    Paper paper;
    std::vector<Page> pages;
    Export faithful;
};

// 1. Domestic reverse charge: the rate column marks it "oo", "o.o." or "NP.".
Layout reverse_charge() {
    Page p;
    head(p, {.buyer_id = "NIP PL5260250995", .extra = "Odwrotne obciążenie"});
    std::vector<Col> cols = kColumns;
    cols[6].head1 = "Stawka";
    cols[6].head2 = "VAT";
    header_row(p, 170, cols);
    row(p, 195, {{"1", "Roboty tynkarskie, etap I", "1", "usł", "12 000,00", "12 000,00", "oo", "0,00", "12 000,00"}}, cols);
    row(p, 210, {{"2", "Stal zbrojeniowa fi 12", "4", "t", "3 100,00", "12 400,00", "o.o.", "0,00", "12 400,00"}}, cols);
    row(p, 225, {{"3", "Wywóz gruzu", "2", "kurs", "450,00", "900,00", "NP.", "0,00", "900,00"}}, cols);
    foot(p, 245, "25 300,00 PLN", "Termin płatności: 03-02-2025");
    Export e = domestic();
    e.header.transaction_kind("12");
    e.header.buyer_nip("");
    e.buyers["BUYER"] = "PL5260250995";
    e.line("TYNK-1", "Roboty tynkarskie, etap I", "1", "12000.00", "-4", "12000.00", "0", "12000.00");
    e.line("STAL-12", "Stal zbrojeniowa fi 12", "4", "3100.00", "-4", "12400.00", "0", "12400.00");
    e.line("GRUZ", "Wywóz gruzu", "2", "450.00", "-4", "900.00", "0", "900.00");
    e.total();
    return {Producer::ghostscript, {}, {p}, e};
}

Export two_lines_export() {
    Export e = domestic();
    e.line("YDYP-315", "Przewód YDYp 3x1,5 mm2", "100", "2.85", "23", "285.00", "65.55", "350.55");
    e.line("PUSZ-60", "Puszka podtynkowa fi 60", "40", "1.20", "23", "48.00", "11.04", "59.04");
    e.total();
    return e;
}

// 2. Two-line rows: the name on the first line, its figures on the second.
Layout two_line_rows() {
    Page p;
    head(p, {});
    header_row(p, 170, kColumns);
    row(p, 195, {{"1", "Przewód YDYp 3x1,5 mm2", "100", "m", "2,85", "285,00", "23%", "65,55", "350,55"}, {}, 10});
    row(p, 220, {{"2", "Puszka podtynkowa fi 60", "40", "szt", "1,20", "48,00", "23%", "11,04", "59,04"}, {}, 10});
    foot(p, 245, "409,59 PLN", "Termin płatności: 03-02-2025");
    return {Producer::cairo, {}, {p}, two_lines_export()};
}

// 3. Description lines under the name, the figures centred beside them.
Layout described_rows() {
    Page p;
    head(p, {});
    header_row(p, 170, kColumns);
    row(p, 195,
        {{"1", "Pompa ciepła Aero 9 kW", "2", "szt", "18 500,00", "37 000,00", "8%", "2 960,00", "39 960,00"},
         {"S/N 4471-2290-11", "Gwarancja 24 miesiące"},
         10});
    row(p, 235,
        {{"2", "Sterownik pokojowy RT-4", "2", "szt", "420,00", "840,00", "23%", "193,20", "1 033,20"},
         {"S/N 1203-7765", "Gwarancja 12 miesięcy"},
         10});
    foot(p, 275, "40 993,20 PLN", "Termin płatności: 03-02-2025");
    Export e = domestic();
    e.line("POMPA-9", "Pompa ciepła Aero 9 kW", "2", "18500.00", "8", "37000.00", "2960.00", "39960.00");
    e.line("RT-4", "Sterownik pokojowy RT-4", "2", "420.00", "23", "840.00", "193.20", "1033.20");
    e.total();
    return {Producer::cairo, {}, {p}, e};
}

// 4. A row split by the page break: its name at the foot of one page, its
// figures at the top of the next, under the repeated header or without one.
Layout split_row(bool repeated = true) {
    Page one, two;
    head(one, {});
    header_row(one, 170, kColumns);
    row(one, 195, {{"1", "Grzejnik płytowy C22 600x1000", "4", "szt", "389,00", "1 556,00", "23%", "357,88", "1 913,88"}});
    row(one, 810, {{"2", "Zawór termostatyczny prosty"}});
    two.push_back({40, 30, "Faktura VAT FS 5/2025, strona 2"});
    if (repeated) header_row(two, 50, kColumns);
    row(two, 72, {{"", "", "8", "szt", "46,50", "372,00", "23%", "85,56", "457,56"}});
    row(two, 90, {{"3", "Głowica termostatyczna", "8", "szt", "39,90", "319,20", "23%", "73,42", "392,62"}});
    foot(two, 110, "2 764,06 PLN", "Termin płatności: 03-02-2025");
    Export e = domestic();
    e.line("C22-6010", "Grzejnik płytowy C22 600x1000", "4", "389.00", "23", "1556.00", "357.88", "1913.88");
    e.line("ZAW-TP", "Zawór termostatyczny prosty", "8", "46.50", "23", "372.00", "85.56", "457.56");
    e.line("GLOW-T", "Głowica termostatyczna", "8", "39.90", "23", "319.20", "73.42", "392.62");
    e.total();
    return {Producer::ghostscript, {}, {one, two}, e};
}

// 5. A landscape invoice printed onto portrait paper: /Rotate 90, content turned;
// a long name, cut in the export, is taken whole from the turned page.
const std::string kLongShelf = "Regał magazynowy ocynkowany 2000x1000x500 z czterema półkami";
Layout landscape() {
    Page p;
    head(p, {});
    std::vector<Col> cols = {{40, false, "Lp.", ""},         {60, false, "Nazwa", ""},
                             {420, true, "Ilość", ""},        {430, false, "J.m.", ""},
                             {530, true, "Cena netto", ""},   {620, true, "Wartość netto", ""},
                             {680, true, "VAT %", ""},        {740, true, "Kwota VAT", ""},
                             {800, true, "Wartość brutto", ""}};
    header_row(p, 170, cols);
    row(p, 190, {{"1", kLongShelf, "6", "szt", "640,00", "3 840,00", "23%", "883,20", "4 723,20"}}, cols);
    row(p, 205, {{"2", "Półka dodatkowa 1000x500", "12", "szt", "85,00", "1 020,00", "23%", "234,60", "1 254,60"}}, cols);
    foot(p, 225, "5 977,80 PLN", "Termin płatności: 03-02-2025");
    Export e = domestic();
    e.line("REG-2010", first_chars(kLongShelf, 50), "6", "640.00", "23", "3840.00", "883.20", "4723.20");
    e.line("POL-105", "Półka dodatkowa 1000x500", "12", "85.00", "23", "1020.00", "234.60", "1254.60");
    e.total();
    return {Producer::ghostscript, {842, 595, true}, {p}, e};
}

// 6. Unit prices kept with 3 and 4 decimals, printed rounded to 2.
Layout rounded_prices() {
    Page p;
    head(p, {});
    header_row(p, 170, kColumns);
    row(p, 195, {{"1", "Podkładka M6 ocynk", "3", "szt", "0,33", "1,00", "23%", "0,23", "1,23"}});
    row(p, 210, {{"2", "Kołek rozporowy 8x50", "2", "op", "12,35", "24,69", "23%", "5,68", "30,37"}});
    foot(p, 230, "31,60 PLN", "Termin płatności: 03-02-2025");
    Export e = domestic();
    e.line("PODK-M6", "Podkładka M6 ocynk", "3", "0.333", "23", "1.00", "0.23", "1.23");
    e.line("KOL-850", "Kołek rozporowy 8x50", "2", "12.3456", "23", "24.69", "5.68", "30.37");
    e.total();
    return {Producer::cairo, {}, {p}, e};
}

// 7. Thousands parted by a figure space.
Layout figure_spaces() {
    const std::string fs = "\u2007";
    Page p;
    head(p, {});
    header_row(p, 170, kColumns);
    row(p, 195, {{"1", "Rekuperator centralny RC-450", "2", "szt", "12" + fs + "450,00", "24" + fs + "900,00", "23%",
                  "5" + fs + "727,00", "30" + fs + "627,00"}});
    foot(p, 215, "30" + fs + "627,00 PLN", "Termin płatności: 03-02-2025");
    Export e = domestic();
    e.line("RC-450", "Rekuperator centralny RC-450", "2", "12450.00", "23", "24900.00", "5727.00", "30627.00");
    e.total();
    return {Producer::cairo, {}, {p}, e};
}

// 8. Rates printed without a percent sign in the rate column: under "VAT %", or under "VAT".
Layout bare_rates(const char* head1) {
    Page p;
    head(p, {});
    std::vector<Col> cols = kColumns;
    cols[6].head1 = head1;
    header_row(p, 170, cols);
    row(p, 195, {{"1", "Przewód YDYp 3x1,5 mm2", "100", "m", "2,85", "285,00", "23", "65,55", "350,55"}}, cols);
    row(p, 210, {{"2", "Puszka podtynkowa fi 60", "40", "szt", "1,20", "48,00", "23", "11,04", "59,04"}}, cols);
    foot(p, 230, "409,59 PLN", "Termin płatności: 03-02-2025");
    return {Producer::cairo, {}, {p}, two_lines_export()};
}

// Lines of one product get rows of their own, in export order: the printed
// rows of 10 or 25 metres, the export's lines of 10 or 25 metres.
Layout same_product(const std::vector<std::string>& printed, const std::vector<std::string>& exported) {
    Page p;
    head(p, {});
    header_row(p, 170, kColumns);
    float y = 195;
    for (size_t i = 0; i < printed.size(); ++i) {
        const bool ten = printed[i] == "10";
        row(p, y, {{std::to_string(i + 1), "Przewód YDYp 3x1,5 mm2", printed[i], "m", "2,85", ten ? "28,50" : "71,25",
                    "23%", ten ? "6,56" : "16,39", ten ? "35,06" : "87,64"}});
        y += 15;
    }
    Export e = domestic();
    for (const std::string& q : exported) {
        const bool ten = q == "10";
        e.line("YDYP-315", "Przewód YDYp 3x1,5 mm2", q, "2.85", "23", ten ? "28.50" : "71.25", ten ? "6.56" : "16.39",
               ten ? "35.06" : "87.64");
    }
    e.total();
    std::string gross = e.header.gross_total();
    gross[gross.find('.')] = ',';
    foot(p, y + 10, gross + " PLN", "Termin płatności: 03-02-2025");
    return {Producer::cairo, {}, {p}, e};
}

// Without a header and without an ordinal column, the quantity printed first,
// before the name, still counts.
Layout quantity_first_without_header() {
    Page p;
    head(p, {});
    const std::vector<Col> cols = {{60, true, "", ""},     {66, false, "", ""},   {100, false, "", ""},
                                   {380, true, "", ""},    {440, true, "", ""},   {475, true, "", ""}};
    auto line = [&](float y, const char* qty, const char* unit, const char* name, const char* price, const char* net) {
        for (const Item& i : std::vector<Item>{{cols[0].x, y, qty, true}, {cols[1].x, y, unit}, {cols[2].x, y, name},
                                               {cols[3].x, y, price, true}, {cols[4].x, y, net, true},
                                               {cols[5].x, y, "23%", true}})
            p.push_back(i);
    };
    line(195, "100", "m", "Przewód YDYp 3x1,5 mm2", "2,85", "285,00");
    line(210, "40", "szt", "Puszka podtynkowa fi 60", "1,20", "48,00");
    foot(p, 230, "409,59 PLN", "Termin płatności: 03-02-2025");
    return {Producer::ghostscript, {}, {p}, two_lines_export()};
}

// 9. A quantity of 1 printed as 2, beside an ordinal 1 and an amount that begins
// with 1; with and without a header row.
Layout quantity_beside_ordinal(bool header) {
    Page p;
    head(p, {});
    if (header) header_row(p, 170, kColumns);
    row(p, 195, {{"1", "Kocioł gazowy kondensacyjny 24 kW", "2", "szt", "1 586,70", "1 586,70", "23%", "364,94", "1 951,64"}});
    foot(p, 215, "1 951,64 PLN", "Termin płatności: 03-02-2025");
    Export e = domestic();
    e.line("KOC-24", "Kocioł gazowy kondensacyjny 24 kW", "1", "1586.70", "23", "1586.70", "364.94", "1951.64");
    e.total();
    return {Producer::ghostscript, {}, {p}, e};
}

// 10. A quantity of 12 printed as 13 in a row that holds the code GTU_12.
Layout quantity_beside_code(bool header) {
    Page p;
    head(p, {});
    std::vector<Col> cols = kColumns;
    cols.insert(cols.begin() + 2, Col{240, false, "GTU", ""});
    if (header) header_row(p, 170, cols);
    row(p, 195, {{"1", "Klimatyzator ścienny 3,5 kW", "GTU_12", "13", "szt", "45,00", "540,00", "23%", "124,20", "664,20"}},
        cols);
    foot(p, 215, "664,20 PLN", "Termin płatności: 03-02-2025");
    Export e = domestic();
    e.line("KLIM-35", "Klimatyzator ścienny 3,5 kW", "12", "45.00", "23", "540.00", "124.20", "664.20");
    e.total();
    return {Producer::cairo, {}, {p}, e};
}

// 11. At 0 % the gross cell repeats the net value; a misprinted unit price on a
// quantity-1 line must not hide behind it. `price` and `rate` as printed.
Layout zero_rate_gross(bool header, const char* price = "2 040,00", const char* rate = "0%") {
    Page p;
    head(p, {.buyer_id = "VATIN DE123456789", .extra = "Kraj dostawy: Niemcy"});
    if (header) header_row(p, 170, kColumns);
    row(p, 195, {{"1", "Falownik hybrydowy 10 kW", "1", "szt", price, "2 400,00", rate, "0,00", "2 400,00"}});
    foot(p, 215, "2 400,00 EUR", "Termin płatności: 03-02-2025");
    Export e("5/2025", "20250120000000", "20250203000000");
    e.buyer("Wiślany Dom Sp. z o.o.", "Kraków", "30-348", "");
    e.header.transaction_kind("2");
    e.header.buyer_country("DE");
    e.header.currency("EUR");
    e.buyers["BUYER"] = "DE123456789";
    e.line("FAL-10", "Falownik hybrydowy 10 kW", "1", "2400.00", "0", "2400.00", "0", "2400.00");
    e.total();
    return {Producer::cairo, {}, {p}, e};
}

// 12. A wrong due date under its label in capitals, or in a payment table (the
// label in a header cell, the date below it), while the export's due date is
// printed as the sale date. `due`: the date the label gives.
Layout due_date_label(bool table, const std::string& due) {
    Page p;
    head(p, {});
    header_row(p, 170, kColumns);
    row(p, 195, {{"1", "Przewód YDYp 3x1,5 mm2", "100", "m", "2,85", "285,00", "23%", "65,55", "350,55"}});
    row(p, 210, {{"2", "Puszka podtynkowa fi 60", "40", "szt", "1,20", "48,00", "23%", "11,04", "59,04"}});
    foot(p, 230, "409,59 PLN", table ? "" : "TERMIN PŁATNOŚCI " + due);
    for (Item& i : p)
        if (i.text == "Data sprzedaży 20-01-2025") i.text = "Data sprzedaży 03-02-2025";
    if (table) {
        p.push_back({40, 320, "Sposób zapłaty"});
        p.push_back({160, 320, "Termin płatności"});
        p.push_back({280, 320, "Do zapłaty"});
        p.push_back({40, 332, "przelew"});
        p.push_back({160, 332, due});
        p.push_back({280, 332, "409,59 PLN"});
    }
    return {table ? Producer::cairo : Producer::ghostscript, {}, {p}, two_lines_export()};
}

// 12, wrapped. The label wrapped over two lines of a narrow cell ("Termin" over
// "płatności"), the export's due date again printed as the sale date: beside
// the label's first or second line, or in a payment table's header cell with
// the date in the cell below. `first` and `second`: the label's lines.
enum class Wrap { beside_first, beside_second, header };
Layout wrapped_due_label(Wrap wrap, Producer producer, const char* first, const char* second, const std::string& due) {
    Layout layout = due_date_label(true, due);
    layout.producer = producer;
    Page& p = layout.pages[0];
    std::erase_if(p, [](const Item& i) { return i.y >= 320; });  // the payment table
    if (wrap == Wrap::header) {
        p.push_back({40, 320, "Sposób zapłaty"});
        p.push_back({160, 320, first});
        p.push_back({160, 329, second});
        p.push_back({280, 320, "Do zapłaty"});
        p.push_back({40, 341, "przelew"});
        p.push_back({160, 341, due});
        p.push_back({280, 341, "409,59 PLN"});
    } else {
        // Labels and values in two columns, the values drawn first: the text
        // never runs from the label on to its date.
        p.push_back({110, 311, "przelew"});
        p.push_back({110, wrap == Wrap::beside_first ? 320.f : 329.f, due});
        p.push_back({110, 338, "409,59 PLN"});
        p.push_back({40, 311, "Sposób zapłaty:"});
        p.push_back({40, 320, first});
        p.push_back({40, 329, second});
        p.push_back({40, 338, "Kwota:"});
    }
    return layout;
}

std::function<Layout()> wrapped(Wrap wrap, Producer producer, const char* first, const char* second, const char* due) {
    return [=] { return wrapped_due_label(wrap, producer, first, second, due); };
}

// Figures written with points, commas or apostrophes between thousands and a
// decimal comma or point, one style a table; the total to pay stays in the form
// that the gross step reads. `styled` writes "1 234,50" in the table's style.
std::string styled(std::string figure, const std::string& thousands, char decimal) {
    std::string out;
    for (char c : figure) out += c == ' ' ? thousands : c == ',' ? std::string(1, decimal) : std::string(1, c);
    return out;
}

Layout grouped_figures(Producer producer, const std::string& thousands, char decimal, const char* rate = "8%") {
    Page p;
    head(p, {});
    header_row(p, 170, kColumns);
    auto s = [&](const char* f) { return styled(f, thousands, decimal); };
    row(p, 195, {{"1", "Pompa ciepła Aero 9 kW", "2", "szt", s("18 500,00"), s("37 000,00"), rate, s("2 960,00"),
                  s("39 960,00")}});
    row(p, 210, {{"2", "Linia technologiczna LT-2", "1", "kpl", s("1 234 567,89"), s("1 234 567,89"), rate,
                  s("98 765,43"), s("1 333 333,32")}});
    foot(p, 230, "1373293,32 PLN", "Termin płatności: 03-02-2025");
    Export e = domestic();
    e.line("POMPA-9", "Pompa ciepła Aero 9 kW", "2", "18500.00", "8", "37000.00", "2960.00", "39960.00");
    e.line("LT-2", "Linia technologiczna LT-2", "1", "1234567.89", "8", "1234567.89", "98765.43", "1333333.32");
    e.total();
    return {producer, {}, {p}, e};
}

// Figures of one reading with a decimal point: ungrouped, or commas between
// thousands. A quantity "1.250" could be 1.25 or 1250: it proves neither.
Layout point_decimals(const char* quantity = "4", const char* price = "12.50") {
    Page p;
    head(p, {});
    header_row(p, 170, kColumns);
    row(p, 195, {{"1", "Rekuperator centralny RC-450", "2", "szt", "1,234.50", "2,469.00", "23.00%", "567.87", "3,036.87"}});
    row(p, 210, {{"2", "Filtr kasetowy F7", quantity, "szt", price, "50.00", "23.00%", "11.50", "61.50"}});
    foot(p, 230, "3 098,37 PLN", "Termin płatności: 03-02-2025");
    Export e = domestic();
    e.line("RC-450", "Rekuperator centralny RC-450", "2", "1234.50", "23", "2469.00", "567.87", "3036.87");
    e.line("F7", "Filtr kasetowy F7", "4", "12.50", "23", "50.00", "11.50", "61.50");
    e.total();
    return {Producer::cairo, {}, {p}, e};
}

struct Case {
    const char* name;
    std::function<Layout()> layout;
    std::function<void(Export&)> change;  // none: the export as it was printed
    std::string refusal;                  // empty: converts; ending in a space: the first line's code follows
    size_t line = 0;                      // the line the refusal names
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

class ProducerTest : public ::testing::TestWithParam<Case> {};

TEST_P(ProducerTest, ProvesTheLinesAsPrinted) {
#ifdef _WIN32
    GTEST_SKIP() << "the producers are Debian programs";
#endif
    const Case& c = GetParam();
    TempDir dir;
    Layout layout = c.layout();
    const auto pdf = dir / "printout.pdf";
    if (layout.producer == Producer::cairo) {
        cairo_pdf(layout.pages, pdf, dir);
    } else {
        ghostscript_pdf(layout.pages, layout.paper, pdf, dir);
    }
    Export e = layout.faithful;
    if (c.change) c.change(e);
    std::string refusal;
    try {
        e.run(pdf);
    } catch (const RequirementFailure& f) {
        refusal = f.what();
    }
    std::string expected = c.refusal;
    if (expected.ends_with(" ")) expected += e.lines[c.line].product_code();
    EXPECT_EQ(refusal, expected);
}

const Case kCases[] = {
    {"ReverseCharge", reverse_charge, {}, ""},
    {"ReverseChargeControl", reverse_charge, swap_figures(1), kFigures, 1},
    {"TwoLineRows", two_line_rows, {}, ""},
    {"TwoLineRowsControl", two_line_rows, swap_figures(1), kFigures, 1},
    {"DescribedRows", described_rows, {}, ""},
    {"DescribedRowsControl", described_rows, swap_figures(0), kFigures, 0},
    {"SplitRow", [] { return split_row(); }, {}, ""},
    {"SplitRowControl", [] { return split_row(); }, swap_figures(1), kFigures, 1},
    {"SplitRowWithoutHeader", [] { return split_row(false); }, {}, ""},
    {"SplitRowWithoutHeaderControl", [] { return split_row(false); }, swap_figures(1), kFigures, 1},
    {"Landscape", landscape, {}, ""},
    {"LandscapeControl", landscape, rate_of(1, "8"), kRate, 1},
    {"RoundedPrices", rounded_prices, {}, ""},
    {"RoundedPricesControl", rounded_prices, [](Export& e) {
         e.lines[1].quantity("1");
         e.lines[1].net_unit_price("24.6912");
     }, kFigures, 1},
    {"FigureSpaces", figure_spaces, {}, ""},
    {"FigureSpacesControl", figure_spaces, swap_figures(0), kFigures, 0},
    {"BareRatesUnderVatPercent", [] { return bare_rates("VAT %"); }, {}, ""},
    {"BareRatesUnderVatPercentControl", [] { return bare_rates("VAT %"); }, rate_of(0, "8"), kRate, 0},
    {"BareRatesUnderVat", [] { return bare_rates("VAT"); }, {}, ""},
    {"BareRatesUnderVatControl", [] { return bare_rates("VAT"); }, rate_of(1, "5"), kRate, 1},
    {"SameProductTwice", [] { return same_product({"10", "25"}, {"10", "25"}); }, {}, ""},
    {"SameProductTwiceInOtherOrder", [] { return same_product({"25", "10"}, {"10", "25"}); }, {}, ""},
    // One printed row proves one line: the second line of 10 metres has none.
    {"SameProductTwiceControl", [] { return same_product({"10"}, {"10", "10"}); }, {}, kFigures, 1},
    {"QuantityFirstWithoutHeader", quantity_first_without_header, {}, ""},
    {"QuantityFirstWithoutHeaderControl", quantity_first_without_header, swap_figures(0), kFigures, 0},
    {"QuantityBesideOrdinal", [] { return quantity_beside_ordinal(true); }, {}, kFigures},
    {"QuantityBesideOrdinalNoHeader", [] { return quantity_beside_ordinal(false); }, {}, kFigures},
    {"QuantityBesideCode", [] { return quantity_beside_code(true); }, {}, kFigures},
    {"QuantityBesideCodeNoHeader", [] { return quantity_beside_code(false); }, {}, kFigures},
    {"IntraCommunitySupply", [] { return zero_rate_gross(true, "2 400,00"); }, {}, ""},
    {"IntraCommunitySupplyNoHeader", [] { return zero_rate_gross(false, "2 400,00"); }, {}, ""},
    {"IntraCommunitySupplyExempt", [] { return zero_rate_gross(true, "2 400,00", "zw"); }, {}, kRate},
    {"ZeroRateGross", [] { return zero_rate_gross(true); }, {}, kFigures},
    {"ZeroRateGrossNoHeader", [] { return zero_rate_gross(false); }, {}, kFigures},
    {"DueDateInCapitals", [] { return due_date_label(false, "10-02-2025"); }, {}, kDue},
    {"DueDateInCapitalsControl", [] { return due_date_label(false, "03-02-2025"); }, {}, ""},
    {"DueDateInPaymentTable", [] { return due_date_label(true, "10-02-2025"); }, {}, kDue},
    {"DueDateInPaymentTableControl", [] { return due_date_label(true, "03-02-2025"); }, {}, ""},
    {"WrappedDueDateBesideFirstLine",
     wrapped(Wrap::beside_first, Producer::ghostscript, "Termin", "płatności:", "10-02-2025"), {}, kDue},
    {"WrappedDueDateBesideFirstLineControl",
     wrapped(Wrap::beside_first, Producer::ghostscript, "Termin", "płatności:", "03-02-2025"), {}, ""},
    {"WrappedDueDateBesideSecondLine",
     wrapped(Wrap::beside_second, Producer::cairo, "TERMIN", "ZAPŁATY:", "10-02-2025"), {}, kDue},
    {"WrappedDueDateBesideSecondLineControl",
     wrapped(Wrap::beside_second, Producer::cairo, "TERMIN", "ZAPŁATY:", "03-02-2025"), {}, ""},
    {"WrappedDueDateInPaymentTable",
     wrapped(Wrap::header, Producer::cairo, "Termin", "płatności", "10-02-2025"), {}, kDue},
    {"WrappedDueDateInPaymentTableControl",
     wrapped(Wrap::header, Producer::cairo, "Termin", "płatności", "03-02-2025"), {}, ""},
    {"WrappedDueDateInPaymentTableGhostscript",
     wrapped(Wrap::header, Producer::ghostscript, "Termin", "zapłaty", "10-02-2025"), {}, kDue},
    {"WrappedDueDateInPaymentTableGhostscriptControl",
     wrapped(Wrap::header, Producer::ghostscript, "Termin", "zapłaty", "03-02-2025"), {}, ""},
    {"PointThousands", [] { return grouped_figures(Producer::ghostscript, ".", ','); }, {}, ""},
    {"PointThousandsControl",
     [] { return grouped_figures(Producer::ghostscript, ".", ','); }, swap_figures(0), kFigures, 0},
    {"ApostropheThousands", [] { return grouped_figures(Producer::cairo, "'", ','); }, {}, ""},
    {"ApostropheThousandsControl",
     [] { return grouped_figures(Producer::cairo, "'", ','); }, swap_figures(1), kFigures, 1},
    // Ghostscript's standard encoding prints the apostrophe as U+2019.
    {"QuoteThousands", [] { return grouped_figures(Producer::ghostscript, "'", ','); }, {}, ""},
    {"QuoteThousandsControl",
     [] { return grouped_figures(Producer::ghostscript, "'", ','); }, swap_figures(1), kFigures, 1},
    {"PointRates", [] { return grouped_figures(Producer::cairo, " ", ',', "8.00%"); }, {}, ""},
    {"PointRatesControl",
     [] { return grouped_figures(Producer::cairo, " ", ',', "8.00%"); }, rate_of(1, "23"), kRate, 1},
    {"CommaThousandsPointDecimals", [] { return grouped_figures(Producer::cairo, ",", '.'); }, {}, ""},
    {"CommaThousandsPointDecimalsControl",
     [] { return grouped_figures(Producer::cairo, ",", '.'); }, swap_figures(0), kFigures, 0},
    {"PointDecimals", [] { return point_decimals(); }, {}, ""},
    {"PointDecimalsControl", [] { return point_decimals(); }, swap_figures(1), kFigures, 1},
    {"PointDecimalsRateControl", [] { return point_decimals(); }, rate_of(0, "8"), kRate, 0},
    // A quantity of 1.25 printed "1.25" proves it; printed "1.250" it could be 1250.
    {"PointDecimalsQuantity", [] { return point_decimals("1.25", "40.00"); }, quantity_price(1, "1.25", "40.00"), ""},
    {"PointDecimalsAmbiguousQuantity",
     [] { return point_decimals("1.250", "40.00"); }, quantity_price(1, "1.25", "40.00"), kFigures, 1},
};

INSTANTIATE_TEST_SUITE_P(Layouts, ProducerTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ridara
