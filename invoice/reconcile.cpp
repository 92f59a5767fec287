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
constexpr std::string_view kKind = "Nieobsługiwany rodzaj transakcji ";
constexpr std::string_view kReverseCharge = "Nie potwierdzono odwrotnego obciążenia";
constexpr std::string_view kVatin = "Sprawdź VATIN nabywcy";
constexpr std::string_view kBuyerNip = "Niezgodny NIP nabywcy";
constexpr std::string_view kSums = "Błąd sum EPP";
constexpr std::string_view kGross = "Brutto lub waluta różni się od PDF";
constexpr std::string_view kPayment = "Obsługiwany przelew odroczony bez przedpłaty";
constexpr std::string_view kDueDate = "Niezgodny termin zapłaty";
constexpr std::string_view kAccount = "Brak jednoznacznego rachunku PL";
constexpr std::string_view kIban = "Niepoprawny IBAN";
constexpr std::string_view kName = "Brak zgodnej nazwy na PDF dla ";
constexpr std::string_view kFullName = "Nie udało się odtworzyć pełnej nazwy ";
constexpr std::string_view kRate = "Niezgodna stawka i typ transakcji";
constexpr std::string_view kPrice = "Niezgodna cena × ilość. Sprawdź rabat";

// Names this long may be cut in the goods table; the printout then holds the whole name.
constexpr size_t kLongName = 50;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

Decimal decimal(const Record& record, size_t position) { return Decimal::parse(field(record, position)); }

// What the later checks read of the printout's first page once more.
struct FirstPage {
    PageLayout layout;
    std::string sorted;  // its sorted page text, `norm` applied
};

// The printout under the document number, and the issue date on it.
FirstPage find_printout(Invoice& inv, const Record& header, const PdfIndex& index) {
    inv.issue = issue_date(field(header, header_field::kIssueDate));

    const std::string& number = field(header, header_field::kNumber);
    inv.num = "FS " + number;
    auto entry = index.find(number);
    require(entry != index.end() && entry->second.size() == 1, kNoPrintout);
    inv.pdf = entry->second.front().pdf;
    inv.text = *entry->second.front().text;

    inv.test = contains(inv.text, "Potwierdzenie sprzedaży");
    std::string label = inv.test ? "Data wytworzenia" : "Data wystawienia";

    FirstPage first;
    {
        mupdf::Document doc = mupdf::open_pdf(inv.pdf);
        first.layout = page_layout(doc, 0);
    }
    first.sorted = norm(sorted_page_text(first.layout));
    std::string search = inv.text + " " + first.sorted;
    std::set<std::string> dates;
    Pattern dated(Pattern::escape(label) + " (\\d{2}-\\d{2}-\\d{4})");
    for (const auto& m : dated.find_all(search)) dates.insert(m.group(search, 1));
    require(dates == std::set<std::string>{dd_mm_yyyy(inv.issue)}, kDateMismatch);
    return first;
}

// The parties. Every field is read before any test, so a short info record always fails here.
void check_parties(const Invoice& inv, const Record& info, const Record& header) {
    std::string buyer = norm(field(header, header_field::kBuyerName));
    std::string city = strip(field(header, header_field::kBuyerCity));
    const std::string& seller_nip = field(info, info_field::kSellerNip);
    require(contains(inv.text, buyer) && contains(inv.text, city) && contains(without(inv.text, '-'), seller_nip),
            kParties);
}

// Currency, VAT category and, for an intra-Community supply, the delivery country.
void classify(Invoice& inv, const Record& header) {
    const std::string& currency = field(header, header_field::kCurrency);
    require(currency == "EUR" || currency == "PLN", kCurrency);

    const std::string& kind = field(header, header_field::kTransactionKind);
    if (kind == "0") {
        inv.cat = "S";
    } else if (kind == "2") {
        inv.cat = "K";
    } else if (kind == "12") {
        inv.cat = "AE";
    } else {
        throw RequirementFailure(std::string(kKind) + kind);
    }

    if (inv.cat == "K") {
        Delivery d = delivery(inv.text, field(header, header_field::kBuyerCountry));
        inv.ship = d.country;
        inv.note = d.note;
    }
    if (inv.cat == "AE") require(contains(lower(inv.text), "odwrotne obciążenie"), kReverseCharge);
}

// The buyer's VAT identifier or NIP, and the buyer postcode.
void identify_buyer(Invoice& inv, const Record& header, const BuyerTable& buyers) {
    auto entry = buyers.find(field(header, header_field::kBuyerId));
    inv.vat = entry == buyers.end() ? std::string() : entry->second;
    if (inv.cat == "K" || inv.cat == "AE") {
        const std::string& country = field(header, header_field::kBuyerCountry);
        // Greece (GR) gives its VAT identifiers the prefix EL.
        const bool prefixed = inv.vat.starts_with(country) || (country == "GR" && inv.vat.starts_with("EL"));
        require(!inv.vat.empty() && prefixed && contains(inv.text, inv.vat), kVatin);
    } else if (const std::string& nip = field(header, header_field::kBuyerNip); !nip.empty()) {
        require(contains(without(inv.text, '-'), without(nip, '-')), kBuyerNip);
    }

    inv.post = strip(field(header, header_field::kBuyerPostcode));
    if (inv.post.empty()) {
        Pattern postcode(Pattern::escape(strip(field(header, header_field::kBuyerCity))) + ", (\\d{5})\\b");
        if (auto m = postcode.search(inv.text)) inv.post = m->group(inv.text, 1);
    }
}

// Header totals against the lines and against the printed gross amount.
void check_totals(Invoice& inv, const Record& header, const std::vector<Record>& lines) {
    inv.net = money(field(header, header_field::kNetTotal));
    inv.taxval = money(field(header, header_field::kVatTotal));
    inv.total = money(field(header, header_field::kGrossTotal));

    // Each sum is compared before the next is read.
    constexpr std::pair<size_t, size_t> kSummed[] = {{line_field::kNetValue, header_field::kNetTotal},
                                                     {line_field::kVatValue, header_field::kVatTotal},
                                                     {line_field::kGrossValue, header_field::kGrossTotal}};
    for (auto [line_position, header_position] : kSummed) {
        Decimal sum;
        for (const auto& line : lines) sum += decimal(line, line_position);
        require(sum == decimal(header, header_position), kSums);
    }
    require(Decimal::parse(inv.net) + Decimal::parse(inv.taxval) == Decimal::parse(inv.total), kSums);

    std::string printed = inv.total;
    printed[printed.find('.')] = ',';
    const std::string& currency = field(header, header_field::kCurrency);
    // "zł" is how Polish printouts write PLN.
    const bool printed_gross = currency == "PLN" ? amount_printed(inv.text, printed, {"PLN", "zł"})
                                                 : amount_printed(inv.text, printed, {currency});
    require(printed_gross, kGross);
}

// Deferred transfer to exactly one valid Polish account.
void check_payment(Invoice& inv, const Record& header) {
    bool paid_in_full = decimal(header, header_field::kAmountToPay) == Decimal::parse(inv.total);
    const std::string& due = field(header, header_field::kDueDate);
    require(paid_in_full && !due.empty() && contains(field(header, header_field::kPaymentForm), "Odroczony"), kPayment);

    require(contains(inv.text, dd_mm_yyyy(parse_yyyymmdd(first_chars(due, 8)))), kDueDate);

    // The account number, also in its IBAN form with the country code joined to it.
    static const Pattern nrb("(?:\\bPL|\\b)(\\d{2}(?: \\d{4}){6})\\b");
    std::set<std::string> accounts;
    for (const auto& m : nrb.find_all(inv.text)) accounts.insert(without(m.group(inv.text, 1), ' '));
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

bool rate_fits(const std::string& cat, const Decimal& rate) {
    if (cat == "S") return rate == Decimal(5) || rate == Decimal(8) || rate == Decimal(23);
    if (cat == "K") return rate == Decimal(0);
    return rate == Decimal(-4);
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
    for (const auto& line : lines) {
        const std::string& code = field(line, line_field::kProductCode);
        auto entry = goods.find(code);
        std::string name = entry == goods.end() ? std::string() : entry->second;
        require(!name.empty() && contains(inv.text, name), std::string(kName) + code);
        full_names.push_back(full_name(name, code, blocks));
        inv.names[field(line, line_field::kNumber)] = full_names.back();

        Decimal rate = decimal(line, line_field::kVatRate);
        require(rate_fits(inv.cat, rate), kRate);

        require(money(decimal(line, line_field::kQuantity) * decimal(line, line_field::kNetUnitPrice)) == money(decimal(line, line_field::kNetValue)), kPrice);

        long long key = rate.truncated();
        VatGroup& group = group_for(inv, key < 0 ? 0 : key);
        group.net += decimal(line, line_field::kNetValue);
        group.vat += decimal(line, line_field::kVatValue);
    }
    return full_names;
}

}  // namespace

Invoice reconcile(const Record& info, const GoodsTable& goods, const BuyerTable& buyers, const FsDocument& document,
                  const PdfIndex& index) {
    Invoice inv;
    inv.info = &info;
    inv.header = &document.header;
    inv.lines = &document.lines;
    const Record& header = document.header;

    FirstPage first = find_printout(inv, header, index);
    check_parties(inv, info, header);
    classify(inv, header);
    identify_buyer(inv, header, buyers);
    check_totals(inv, header, document.lines);
    check_payment(inv, header);

    mupdf::Document doc = mupdf::open_pdf(inv.pdf);
    {
        Printout printout(doc, std::move(first.layout));
        const std::vector<std::string> full_names = check_lines(inv, goods, document.lines, printout);
        check_figures(goods, document.lines, full_names, printout);
        check_due_label(inv.text + " " + first.sorted, header, printout);
    }
    inv.printout = std::move(doc);
    return inv;
}

}  // namespace ridara
