/*
 * Turns a reconciled invoice into XML bytes, checks those bytes against the schema and only then
 * stores them. Writer walks the invoice section by section and appends elements to the one Tree it
 * owns, so the order of its calls is the order of elements in the output. The tree is serialised
 * once at the end, and check_fa3 parses that text anew, so what is validated is what gets written.
 * Problems leave by exception: std::bad_alloc when libxml2 returns null, Failure for a line
 * without a product name or a schema error.
 */
#include "invoice/fa3.h"

#include "core/failure.h"
#include "core/money.h"
#include "core/text.h"
#include "core/utf8path.h"
#include "core/wholefile.h"
#include "core/workfiles.h"
#include "core/xmlutil.h"
#include "invoice/annotations.h"
#include "invoice/country.h"
#include "invoice/epp.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace ridara {
namespace {

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr std::string_view kSystemInfo = "Zelvo Ridara";

std::string iso_date(const Date& d) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
    return text;
}

// Removes only the characters listed in `dropped`, after strip; letters stay. With " -." dropped,
// "12 34-A" gives "1234A".
std::string digits_only(std::string_view text, std::string_view dropped) {
    std::string out;
    for (char c : strip(text))
        if (dropped.find(c) == std::string_view::npos) out.push_back(c);
    return out;
}

// The buyer's country: the header's buyer country, or the prefix of the VAT identifier when
// the field is empty (EL, Greece's prefix, as its country code GR).
std::string vat_country(std::string_view buyer_country, std::string_view buyer_vat) {
    std::string country = strip(buyer_country);
    // An identifier shorter than two characters is taken whole, and an empty one leaves the
    // country empty. "DE123456789" gives "DE".
    if (country.empty()) country = std::string(buyer_vat.substr(0, std::min<size_t>(2, buyer_vat.size())));
    // Applies to both sources, so a header that itself says EL also becomes GR.
    return country == "EL" ? "GR" : country;
}

// The FA(3) tree: one default namespace; every value checked for XML 1.0 first.
class Tree {
public:
    Tree() : doc_(xml::new_document()) {
        xmlNode* root = xmlNewDocNode(doc_.get(), nullptr, x("Faktura"), nullptr);
        if (!root) throw std::bad_alloc();
        xmlDocSetRootElement(doc_.get(), root);
        // A null prefix makes this the default namespace. xmlNewNs hangs the declaration on an
        // existing node, which is why the root is made without a namespace and given it
        // afterwards.
        ns_ = xmlNewNs(root, x(std::string(kFa3Namespace).c_str()), nullptr);
        if (!ns_) throw std::bad_alloc();
        xmlSetNs(root, ns_);
    }

    xmlNode* root() const { return xmlDocGetRootElement(doc_.get()); }

    xmlNode* add(xmlNode* parent, const char* name) {
        xmlNode* node = xmlNewChild(parent, ns_, x(name), nullptr);
        if (!node) throw std::bad_alloc();
        return node;
    }
    xmlNode* add(xmlNode* parent, const char* name, std::string_view value) {
        xml::check_text(value);
        // xmlNewTextChild escapes & and <, while xmlNewChild would read them as markup, so a name
        // such as "A & B" needs this call. The std::string copy supplies the terminating zero that
        // a string_view need not have; libxml2 takes its own copy of the text.
        xmlNode* node = xmlNewTextChild(parent, ns_, x(name), x(std::string(value).c_str()));
        if (!node) throw std::bad_alloc();
        return node;
    }
    // Attributes carry no namespace and skip check_text; the values passed in are literals.
    static void attribute(xmlNode* node, const char* name, const char* value) {
        if (!xmlNewProp(node, x(name), x(value))) throw std::bad_alloc();
    }

    // Only the root element is handed to xml::indented, so the declaration is put in front here.
    std::string bytes() const { return std::string(kDeclaration) + xml::indented(root()) + "\n"; }

private:
    // libxml2 takes UTF-8 as unsigned char. The cast converts nothing, so the text must be UTF-8
    // already.
    static const xmlChar* x(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
    xml::Doc doc_;
    // Belongs to the root node, which declares it, and is freed with the document.
    xmlNs* ns_ = nullptr;
};

// The P_13_x / P_14_x slots of the Polish rates, in the order of the schema.
struct RateSlot {
    long long rate;
    // Element names for the net sum, the VAT, and the VAT multiplied by the exchange rate; the
    // last is written for foreign-currency invoices only.
    const char *net, *vat, *vat_pln;
};
// sums() walks this table rather than the invoice's groups, so the order of rows here decides the
// order of the elements.
constexpr RateSlot kRateSlots[] = {
    {23, "P_13_1", "P_14_1", "P_14_1W"},
    {8, "P_13_2", "P_14_2", "P_14_2W"},
    {5, "P_13_3", "P_14_3", "P_14_3W"},
};

// Keeps references to the invoice and markers and a view of `created`, so all three must outlive
// it. Meant for a single run(): a second would append every section to the same tree again.
class Writer {
public:
    Writer(const Invoice& invoice, const SellerMarkers& markers, std::string_view created)
        : in_(invoice), markers_(markers), created_(created) {}

    std::string run() {
        xmlNode* root = tree_.root();
        heading(tree_.add(root, "Naglowek"));
        seller(tree_.add(root, "Podmiot1"));
        buyer(tree_.add(root, "Podmiot2"));
        invoice(tree_.add(root, "Fa"));
        return tree_.bytes();
    }

private:
    bool standard() const { return in_.category == VatCategory::S; }
    bool foreign_currency() const { return in_.currency != "PLN"; }
    // The buyer's identifier, the sum field and the rate marking all ask this one function, so
    // they agree on the kind of supply.
    ReverseCharge kind() const { return reverse_charge_kind(in_.header().buyer_country(), in_.buyer_vat_id); }

    void heading(xmlNode* node) {
        xmlNode* form = tree_.add(node, "KodFormularza", "FA");
        Tree::attribute(form, "kodSystemowy", "FA (3)");
        Tree::attribute(form, "wersjaSchemy", "1-0E");
        tree_.add(node, "WariantFormularza", "3");
        // The time comes from the caller, not from a clock here, so the text can be fixed from
        // outside.
        tree_.add(node, "DataWytworzeniaFa", created_);
        tree_.add(node, "SystemInfo", kSystemInfo);
    }

    // Street on the first line, postcode and city on the second; either alone on the first.
    void address(xmlNode* node, std::string_view country, std::string_view street, std::string_view postcode,
                 std::string_view city) {
        tree_.add(node, "KodKraju", strip(country));
        std::string place = norm(std::string(postcode) + " " + std::string(city));
        std::string first = strip(street);
        // Without a street the place moves up and is left empty, so AdresL2 is skipped: "00-001"
        // and "Warszawa" alone give AdresL1 "00-001 Warszawa".
        if (first.empty()) first = std::exchange(place, std::string());
        tree_.add(node, "AdresL1", first);
        if (!place.empty()) tree_.add(node, "AdresL2", place);
    }

    void seller(xmlNode* node) {
        if (!standard()) tree_.add(node, "PrefiksPodatnika", "PL");
        xmlNode* id = tree_.add(node, "DaneIdentyfikacyjne");
        const SellerInfo from = in_.seller();
        tree_.add(id, "NIP", without(from.nip(), '-'));
        tree_.add(id, "Nazwa", strip(from.name()));
        address(tree_.add(node, "Adres"), from.country(), from.street(), from.postcode(), from.city());
    }

    void buyer(xmlNode* node) {
        const FsHeader to = in_.header();
        xmlNode* id = tree_.add(node, "DaneIdentyfikacyjne");
        // Category S identifies the buyer by the header's NIP; the other categories use the
        // invoice's buyer_vat_id instead.
        if (standard()) {
            std::string nip = digits_only(to.buyer_nip(), "-");
            if (nip.empty()) tree_.add(id, "BrakID", "1");  // a private person
            else tree_.add(id, "NIP", nip);
        } else {
            buyer_vat(id);
        }
        tree_.add(id, "Nazwa", strip(to.buyer_name()));
        const std::string_view country = to.buyer_country();
        // For category S the header's country is used as it stands; otherwise an empty field falls
        // back to the VAT prefix. Both branches are std::string, and the temporary lives until
        // address() returns.
        address(tree_.add(node, "Adres"), standard() ? std::string(country) : vat_country(country, in_.buyer_vat_id),
                to.buyer_street(), in_.buyer_postcode, to.buyer_city());
        tree_.add(node, "JST", std::to_string(markers_.jst));
        tree_.add(node, "GV", std::to_string(markers_.gv));
    }

    // K and AE: the buyer's VAT identifier, split into its prefix and number; a
    // Polish buyer by NIP, a buyer outside the EU by its identifier as a whole.
    void buyer_vat(xmlNode* id) {
        const std::string& vat_id = in_.buyer_vat_id;
        // substr throws when its start lies past the end; the min turns an identifier under two
        // characters into an empty number instead. "DE 123.456-789" gives "123456789".
        const std::string number = digits_only(vat_id.substr(std::min<size_t>(2, vat_id.size())), " -.");
        switch (kind()) {
        case ReverseCharge::domestic:
            tree_.add(id, "NIP", number);
            break;
        case ReverseCharge::eu_service: {
            std::string prefix = vat_id.substr(0, 2);
            // The reverse of vat_country: KodUE takes the VAT prefix, EL for Greece, while
            // KodKraju takes the country code, GR.
            tree_.add(id, "KodUE", prefix == "GR" ? "EL" : prefix);
            tree_.add(id, "NrVatUE", number);
            break;
        }
        case ReverseCharge::outside:
            tree_.add(id, "KodKraju", vat_country(in_.header().buyer_country(), vat_id));
            tree_.add(id, "NrID", vat_id);
            break;
        }
    }

    void invoice(xmlNode* node) {
        tree_.add(node, "KodWaluty", in_.currency);
        tree_.add(node, "P_1", iso_date(in_.issue_date));
        tree_.add(node, "P_2", in_.number);
        // The delivery date is written only when it differs from the issue date.
        if (const Date delivered = in_.header().delivery_date(); delivered != in_.issue_date)
            tree_.add(node, "P_6", iso_date(delivered));
        sums(node);
        tree_.add(node, "P_15", money(in_.gross_total));
        annotations(tree_.add(node, "Adnotacje"));
        tree_.add(node, "RodzajFaktury", "VAT");
        for (const Record& line : in_.line_records) line_item(tree_.add(node, "FaWiersz"), FsLine(line));
        payment(tree_.add(node, "Platnosc"));
    }

    // Returns a pointer into the invoice's groups, or null when the rate does not occur. The loop
    // must bind by reference, since a pointer to a copy would dangle.
    const VatGroup* group(long long rate) const {
        for (const auto& [key, g] : in_.groups)
            if (key == rate) return &g;
        return nullptr;
    }

    void sums(xmlNode* node) {
        if (standard()) {
            for (const RateSlot& slot : kRateSlots) {
                const VatGroup* g = group(slot.rate);
                if (!g) continue;
                tree_.add(node, slot.net, money(g->net));
                tree_.add(node, slot.vat, money(g->vat));
                // VAT of 23.00 at a rate of 4.25 is written as 97.75, beside the amount in the
                // invoice's own currency.
                if (foreign_currency()) tree_.add(node, slot.vat_pln, money(g->vat * exchange_rate()));
            }
            return;
        }
        // Outside category S there is one sum: the net of all groups together, whatever their
        // rates, with no VAT element.
        Decimal net;
        for (const auto& [key, g] : in_.groups) net += g.net;
        tree_.add(node, sum_field(), money(net));
    }

    const char* sum_field() const {
        // K must be decided before kind(), which would otherwise sort a German buyer under a
        // reverse-charge field.
        if (in_.category == VatCategory::K) return "P_13_6_2";
        switch (kind()) {
        case ReverseCharge::domestic: return "P_13_10";
        case ReverseCharge::eu_service: return "P_13_9";
        case ReverseCharge::outside: return "P_13_8";
        }
        return "P_13_8";
    }

    Decimal exchange_rate() const { return in_.header().exchange_rate(); }

    void annotations(xmlNode* node) {
        // Only P_16, P_18 and P_18A depend on the invoice; the other annotations are fixed values.
        const Annotations a = read_annotations(in_.printout_text, in_.category == VatCategory::AE);
        tree_.add(node, "P_16", std::to_string(a.cash_accounting));
        tree_.add(node, "P_17", "2");
        tree_.add(node, "P_18", std::to_string(a.reverse_charge));
        tree_.add(node, "P_18A", std::to_string(a.split_payment));
        tree_.add(tree_.add(node, "Zwolnienie"), "P_19N", "1");
        tree_.add(tree_.add(node, "NoweSrodkiTransportu"), "P_22N", "1");
        tree_.add(node, "P_23", "2");
        tree_.add(tree_.add(node, "PMarzy"), "P_PMarzyN", "1");
    }

    std::string rate_marking(const FsLine& line) const {
        if (in_.category == VatCategory::K) return "0 WDT";
        if (in_.category == VatCategory::AE) {
            switch (kind()) {
            case ReverseCharge::domestic: return "oo";
            case ReverseCharge::eu_service: return "np II";
            case ReverseCharge::outside: return "np I";
            }
        }
        // The fraction is dropped, so a rate of 23.0000 is written as "23".
        return std::to_string(line.vat_rate().truncated());
    }

    // Numbers in plain notation at the export's own scale (" 20.0000" gives 20.0000).
    void line_item(xmlNode* item, const FsLine& line) {
        const std::string number(line.number());
        tree_.add(item, "NrWierszaFa", strip(number));
        // The lookup uses the line number exactly as exported, spaces included, while NrWierszaFa
        // gets it stripped. The keys of `names` must therefore be unstripped too.
        auto name = in_.names.find(number);
        if (name == in_.names.end()) throw Failure("no product name for line " + number);
        tree_.add(item, "P_7", name->second);
        std::string code = strip(line.product_code());
        if (!code.empty()) tree_.add(item, "Indeks", code);
        tree_.add(item, "P_8A", strip(line.unit()));
        tree_.add(item, "P_8B", line.quantity().str());
        tree_.add(item, "P_9A", line.net_unit_price().str());
        tree_.add(item, "P_11", money(line.net_value()));
        tree_.add(item, "P_12", rate_marking(line));
        // The invoice has one exchange rate, repeated on each line.
        if (foreign_currency()) tree_.add(item, "KursWaluty", exchange_rate().str());
    }

    void payment(xmlNode* node) {
        tree_.add(tree_.add(node, "TerminPlatnosci"), "Termin", iso_date(in_.due_date));
        tree_.add(node, "FormaPlatnosci", "6");  // transfer
        tree_.add(tree_.add(node, "RachunekBankowy"), "NrRB", in_.iban);
    }

    const Invoice& in_;
    const SellerMarkers& markers_;
    std::string_view created_;
    Tree tree_;
};

// libxml2's message, made fit for a log line: elements are named with the form's
// namespace in braces, which only lengthens it, and a set of allowed values (the
// schema's 250 country codes) is left out.
std::string schema_message(std::string_view message) {
    const std::string braced = std::string("{").append(kFa3Namespace).append("}");
    std::string out;
    // Each pass copies the text before the next namespace and cuts the message behind it, so
    // "'{namespace}P_15'" becomes "'P_15'".
    for (size_t at; (at = message.find(braced)) != std::string_view::npos;) {
        out += message.substr(0, at);
        message.remove_prefix(at + braced.size());
    }
    out += message;
    constexpr std::string_view kSet = "of the set {";
    if (size_t at = out.find(kSet); at != std::string::npos) {
        size_t end = out.find('}', at);
        // Keeps both braces, giving "of the set {…}". Only the first set is shortened, and a set
        // without a closing brace is left as it is.
        if (end != std::string::npos) out = out.substr(0, at + kSet.size()) + "…" + out.substr(end);
    }
    return out;
}

}  // namespace

ReverseCharge reverse_charge_kind(std::string_view buyer_country, std::string_view buyer_vat) {
    const std::string country = vat_country(buyer_country, buyer_vat);
    // Poland is a member state itself, so it has to be tested before the EU check.
    if (country == "PL") return ReverseCharge::domestic;
    return is_eu_code(country) ? ReverseCharge::eu_service : ReverseCharge::outside;
}

std::string fa3_time(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // floor rounds towards the past, so times before 1970 also fall on the right day and leave a
    // time of day that is not negative.
    const auto seconds = floor<std::chrono::seconds>(time);
    const auto day = floor<days>(seconds);
    const year_month_day date(day);
    const hh_mm_ss clock(seconds - day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()), unsigned(date.month()),
                  unsigned(date.day()), int(clock.hours().count()), int(clock.minutes().count()),
                  int(clock.seconds().count()));
    return text;
}

std::string fa3_xml(const Invoice& invoice, const SellerMarkers& markers, std::string_view created) {
    // The writer is a temporary that lives until run() returns, so its references and view stay
    // valid throughout.
    return Writer(invoice, markers, created).run();
}

void check_fa3(std::string_view bytes, const std::filesystem::path& schema_dir) {
    xml::Doc doc = xml::parse(bytes, "FA(3)");
    const xml::Schema schema(schema_dir / utf8_path(kFa3SchemaFile));
    // The line number counts lines in the bytes passed in, so it can be looked up in that text.
    if (auto error = schema.first_error(doc.get()))
        throw Failure(std::string(kFa3Invalid) + " (wiersz " + std::to_string(error->line) +
                      "): " + schema_message(error->message));
}

void write_fa3(const Invoice& invoice, const SellerMarkers& markers, const std::filesystem::path& schema_dir,
               const std::filesystem::path& work) {
    const std::string bytes = fa3_xml(invoice, markers, fa3_time(std::chrono::system_clock::now()));
    // Throws on a schema error, so invalid bytes never reach the work folder and a file stored
    // there earlier is not replaced.
    check_fa3(bytes, schema_dir);
    write_whole_file(WorkFiles(work).fa3_xml(), bytes);
}

}  // namespace ridara
