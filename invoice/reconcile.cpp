#include "invoice/reconcile.h"

#include "core/failure.h"
#include "core/money.h"
#include "core/pattern.h"
#include "core/text.h"
#include "invoice/country.h"
#include "invoice/figures.h"
#include "invoice/pdftext.h"
#include "invoice/printed.h"
#include "invoice/printout.h"

#include <algorithm>
#include <set>

namespace ridara {

namespace {

constexpr std::string_view kNoPrintout = "Brak PDF lub kilka PDF o tym numerze";
constexpr std::string_view kDateMismatch = "Data EPP i PDF różna lub brak daty na wydruku";
constexpr std::string_view kParties = "Niezgodne strony transakcji";
constexpr std::string_view kCurrency = "Waluta poza zakresem";
constexpr std::string_view kReverseCharge = "Nie potwierdzono odwrotnego obciążenia";
constexpr std::string_view kVatin = "Sprawdź VATIN nabywcy";
constexpr std::string_view kBuyerNip = "Niezgodny NIP nabywcy";
constexpr std::string_view kSums = "Błąd sum EPP";
constexpr std::string_view kGross = "Brutto lub waluta różni się od PDF";
constexpr std::string_view kPayment = "Obsługiwany przelew odroczony bez przedpłaty";
constexpr std::string_view kAccount = "Brak jednoznacznego rachunku PL";
constexpr std::string_view kIban = "Niepoprawny IBAN";
constexpr std::string_view kName = "Brak zgodnej nazwy na PDF dla ";
constexpr std::string_view kFullName = "Nie udało się odtworzyć pełnej nazwy ";
constexpr std::string_view kRate = "Niezgodna stawka i typ transakcji";
constexpr std::string_view kPrice = "Niezgodna cena × ilość. Sprawdź rabat";

// Names this long may be cut in the goods table; the printout then holds the whole name.
constexpr size_t kLongName = 50;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

Decimal cents(const Decimal& amount) { return amount.rounded(2, Decimal::Rounding::HalfAwayFromZero); }

// What the later checks read of the printout's first page once more.
struct FirstPage {
    PageLayout layout;
    std::string sorted;  // its sorted page text, `norm` applied
};

// The printout under the document number.
void find_printout(Invoice& inv, const FsHeader& header, const PdfIndex& index) {
    inv.issue_date = header.issue_date();

    const std::string number(header.number());
    inv.number = "FS " + number;
    auto entry = index.find(number);
    require(entry != index.end() && entry->second.size() == 1, kNoPrintout);
    inv.pdf = entry->second.front().pdf;
    inv.printout_text = *entry->second.front().text;
    inv.confirmation = contains(inv.printout_text, "Potwierdzenie sprzedaży");
}

// The issue date as the printout's first page labels it.
FirstPage check_issue_date(const Invoice& inv, const mupdf::Document& doc) {
    const std::string label = inv.confirmation ? "Data wytworzenia" : "Data wystawienia";
    FirstPage first;
    first.layout = page_layout(doc, 0);
    first.sorted = norm(sorted_page_text(first.layout));
    const std::string search = inv.printout_text + " " + first.sorted;
    std::set<std::string> dates;
    Pattern dated(Pattern::escape(label) + " (\\d{2}-\\d{2}-\\d{4})");
    for (const auto& m : dated.find_all(search)) dates.insert(m.group(search, 1));
    require(dates == std::set<std::string>{dd_mm_yyyy(inv.issue_date)}, kDateMismatch);
    return first;
}

// The parties. Every field is read before any test, so a short info record always fails here.
void check_parties(const Invoice& inv, const SellerInfo& seller, const FsHeader& header) {
    const std::string& text = inv.printout_text;
    std::string buyer = norm(header.buyer_name());
    std::string city = strip(header.buyer_city());
    std::string_view seller_nip = seller.nip();
    require(contains(text, buyer) && contains(text, city) && contains(without(text, '-'), seller_nip), kParties);
}

// Currency, VAT category and, for an intra-Community supply, the delivery country.
void classify(Invoice& inv, const FsHeader& header) {
    inv.currency = header.currency();
    require(inv.currency == "EUR" || inv.currency == "PLN", kCurrency);

    inv.category = header.category();
    if (inv.category == VatCategory::K) {
        Delivery d = delivery(inv.printout_text, header.buyer_country());
        inv.ship_to = d.country;
        inv.ship_to_note = d.note;
    }
    if (inv.category == VatCategory::AE)
        require(contains(lower(inv.printout_text), "odwrotne obciążenie"), kReverseCharge);
}

// The buyer's VAT identifier or NIP, and the buyer postcode.
void identify_buyer(Invoice& inv, const FsHeader& header, const BuyerTable& buyers) {
    const std::string& text = inv.printout_text;
    auto entry = buyers.find(std::string(header.buyer_id()));
    inv.buyer_vat_id = entry == buyers.end() ? std::string() : entry->second;
    const std::string& vat_id = inv.buyer_vat_id;
    if (inv.category != VatCategory::S) {
        std::string_view country = header.buyer_country();
        // Greece (GR) gives its VAT identifiers the prefix EL.
        const bool prefixed = vat_id.starts_with(country) || (country == "GR" && vat_id.starts_with("EL"));
        require(!vat_id.empty() && prefixed && contains(text, vat_id), kVatin);
    } else if (std::string_view nip = header.buyer_nip(); !nip.empty()) {
        require(contains(without(text, '-'), without(nip, '-')), kBuyerNip);
    }

    inv.buyer_postcode = strip(header.buyer_postcode());
    if (inv.buyer_postcode.empty()) {
        Pattern postcode(Pattern::escape(strip(header.buyer_city())) + ", (\\d{5})\\b");
        if (auto m = postcode.search(text)) inv.buyer_postcode = m->group(text, 1);
    }
}

// Header totals against the lines and against the printed gross amount.
void check_totals(Invoice& inv, const FsHeader& header, const std::vector<Record>& lines) {
    inv.net_total = cents(header.net_total());
    inv.vat_total = cents(header.vat_total());
    inv.gross_total = cents(header.gross_total());

    // Each sum is compared before the next is read.
    using LineValue = Decimal (FsLine::*)() const;
    using HeaderTotal = Decimal (FsHeader::*)() const;
    constexpr std::pair<LineValue, HeaderTotal> kSummed[] = {{&FsLine::net_value, &FsHeader::net_total},
                                                             {&FsLine::vat_value, &FsHeader::vat_total},
                                                             {&FsLine::gross_value, &FsHeader::gross_total}};
    for (auto [line_value, header_total] : kSummed) {
        Decimal sum;
        for (const auto& line : lines) sum += (FsLine(line).*line_value)();
        require(sum == (header.*header_total)(), kSums);
    }
    require(inv.net_total + inv.vat_total == inv.gross_total, kSums);

    const std::string printed = decimal_comma(inv.gross_total);
    // "zł" is how Polish printouts write PLN.
    const bool printed_gross = inv.currency == "PLN"
                                   ? amount_printed(inv.printout_text, printed, {"PLN", "zł"})
                                   : amount_printed(inv.printout_text, printed, {inv.currency});
    require(printed_gross, kGross);
}

// Deferred transfer to exactly one valid Polish account.
void check_payment(Invoice& inv, const FsHeader& header) {
    const std::string& text = inv.printout_text;
    const bool paid_in_full = header.amount_to_pay() == inv.gross_total;
    const bool deferred = header.has_due_date();
    require(paid_in_full && deferred && contains(header.payment_form(), "Odroczony"), kPayment);

    inv.due_date = header.due_date();
    require(contains(text, dd_mm_yyyy(inv.due_date)), kDueDateMismatch);

    // The account number, also in its IBAN form with the country code joined to it.
    static const Pattern nrb("(?:\\bPL|\\b)(\\d{2}(?: \\d{4}){6})\\b");
    std::set<std::string> accounts;
    for (const auto& m : nrb.find_all(text)) accounts.insert(without(m.group(text, 1), ' '));
    require(accounts.size() == 1, kAccount);

    inv.iban = "PL" + *accounts.begin();
    require(valid_iban(inv.iban), kIban);
}

// The text blocks of the printout, read once per invoice: each block's text,
// normalized, and where its lines stand.
class BlockTexts {
public:
    explicit BlockTexts(Printout& printout) : printout_(printout) {}
    struct Block {
        std::string text;
        const PageLayout* page;
        const LayoutBlock* source;
    };
    const std::vector<Block>& get() {
        if (!read_) {
            read_ = true;
            for (int page = 0; page < printout_.pages(); ++page) {
                const PageLayout& layout = printout_.page(page);
                for (const TextBlock& block : text_blocks(layout)) {
                    auto source = std::find_if(layout.blocks.begin(), layout.blocks.end(),
                                               [&](const LayoutBlock& b) { return b.number == block.number; });
                    texts_.push_back(Block{norm(block.text), &layout, &*source});
                }
            }
        }
        return texts_;
    }

private:
    Printout& printout_;
    bool read_ = false;
    std::vector<Block> texts_;
};

// The full name is the one text that begins with the name in a text block, taken
// only as far as the name's own column reaches, so that the figures beside it
// stay out: the block itself when it begins with the name, or else the column
// that one of its lines begins (where the row's number shares the name's block).
std::string full_name(const std::string& name, const std::string& code, BlockTexts& blocks) {
    if (length(name) < kLongName) return name;
    std::set<std::string> found;
    for (const auto& block : blocks.get()) {
        if (block.text.starts_with(name)) {
            // A column that no longer begins with the name cannot tell where the name ends.
            std::string column = column_text(*block.page, *block.source);
            require(column.starts_with(name), std::string(kFullName) + code);
            found.insert(std::move(column));
            continue;
        }
        if (block.text.find(name) == std::string::npos) continue;
        for (size_t line = 1; line < block.source->lines.size(); ++line) {
            std::string column = column_text(*block.page, *block.source, line);
            if (column.starts_with(name)) found.insert(std::move(column));
        }
    }
    require(found.size() == 1, std::string(kFullName) + code);
    return *found.begin();
}

bool rate_fits(VatCategory category, const Decimal& rate) {
    switch (category) {
    case VatCategory::S: return rate == Decimal(5) || rate == Decimal(8) || rate == Decimal(23);
    case VatCategory::K: return rate == Decimal(0);
    case VatCategory::AE: return rate == Decimal(-4);
    }
    return false;
}

VatGroup& group_for(Invoice& inv, long long key) {
    for (auto& [rate, group] : inv.groups)
        if (rate == key) return group;
    return inv.groups.emplace_back(key, VatGroup{}).second;
}

// Names, rates, price times quantity and VAT groups, line by line.
// Gives the full name of each line, in the order of the lines.
std::vector<std::string> check_lines(Invoice& inv, const GoodsTable& goods, const std::vector<Record>& lines,
                                     Printout& printout) {
    std::vector<std::string> full_names;
    BlockTexts blocks(printout);
    for (const Record& record : lines) {
        const FsLine line(record);
        const std::string code(line.product_code());
        auto entry = goods.find(code);
        std::string name = entry == goods.end() ? std::string() : entry->second;
        require(!name.empty() && contains(inv.printout_text, name), std::string(kName) + code);
        full_names.push_back(full_name(name, code, blocks));
        inv.names[std::string(line.number())] = full_names.back();

        Decimal rate = line.vat_rate();
        require(rate_fits(inv.category, rate), kRate);

        require(money(line.quantity() * line.net_unit_price()) == money(line.net_value()), kPrice);

        VatGroup& group = group_for(inv, rate_percent(rate));
        group.net += line.net_value();
        group.vat += line.vat_value();
    }
    return full_names;
}

}  // namespace

Invoice reconcile(const Record& info, const GoodsTable& goods, const BuyerTable& buyers, const FsDocument& document,
                  const PdfIndex& index) {
    Invoice inv;
    inv.info_record = info;
    inv.header_record = document.header;
    inv.line_records = document.lines;
    const FsHeader header = inv.header();

    find_printout(inv, header, index);
    mupdf::Document doc = mupdf::open_pdf(inv.pdf);
    FirstPage first = check_issue_date(inv, doc);
    check_parties(inv, inv.seller(), header);
    classify(inv, header);
    identify_buyer(inv, header, buyers);
    check_totals(inv, header, inv.line_records);
    check_payment(inv, header);
    {
        Printout printout(doc, std::move(first.layout));
        const std::vector<std::string> full_names = check_lines(inv, goods, inv.line_records, printout);
        check_figures(goods, inv.line_records, full_names, printout);
        check_due_label(inv.printout_text + " " + first.sorted, inv.due_date, printout);
    }
    inv.printout = std::move(doc);
    return inv;
}

}  // namespace ridara
