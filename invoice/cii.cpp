/*
 * Builds the invoice XML as a libxml2 tree in memory and serialises it once all sections are in
 * place. Writer walks the sections and decides which elements the VAT category calls for, while
 * Tree creates the nodes, gives them their namespaces and refuses text that XML cannot carry.
 * Nodes are appended as they are created, so the order of calls in Writer is the order of elements
 * in the output. write_cii touches the disk only after the complete bytes exist, so a failure
 * while building leaves an earlier result.xml as it was.
 */
#include "invoice/cii.h"

#include "core/failure.h"
#include "core/money.h"
#include "core/text.h"
#include "core/wholefile.h"
#include "core/workfiles.h"
#include "core/xmlutil.h"
#include "invoice/epp.h"
#include "invoice/printed.h"

#include <map>
#include <optional>

namespace ridara {
namespace {

// Prepended in Tree::bytes(), since xml::indented gives the root element alone.
constexpr std::string_view kDeclaration = "<?xml version='1.0' encoding='UTF-8'?>\n";
constexpr std::string_view kGuideline = "urn:cen.eu:en16931:2017";
constexpr std::string_view kTestNote = "TEST / MUSTER - KEINE RECHNUNG";
constexpr std::string_view kPlnVatMismatch = "Sprawdź VAT w PLN";

// A line's unit (compared exactly) to its UN/ECE Recommendation 20 code.
const std::map<std::string, std::string, std::less<>>& unit_codes() {
    // std::less<> lets find() take a string_view without building a string.
    static const std::map<std::string, std::string, std::less<>> codes = {
        {"szt", "C62"}, {"szt.", "C62"}, {"kg", "KGM"}, {"m", "MTR"}, {"usł", "E48"}, {"h", "HUR"}, {"godz", "HUR"},
    };
    return codes;
}

std::string unit_code(std::string_view unit) {
    auto it = unit_codes().find(unit);
    // There is no default code: "szt" and "szt." are both listed, but "kg." is not and ends the
    // run, with the quoted unit as the whole message.
    if (it == unit_codes().end()) throw Failure("'" + std::string(unit) + "'");
    return it->second;
}

// The line net value is rounded half to even, unlike every other amount.
std::string line_total(const Decimal& net) { return net.rounded(2, Decimal::Rounding::HalfEven).str(); }

// CII dates are of format 102, YYYYMMDD.
std::string cii_date(const Date& d) {
    char text[16];
    // Zero padding keeps the width at eight characters for a four-digit year: 5 March 2024 becomes
    // 20240305.
    std::snprintf(text, sizeof text, "%04d%02d%02d", d.year, d.month, d.day);
    return text;
}

// Both members only borrow their text, which must live until leaf() returns; libxml2 makes its own
// copies.
struct Attribute {
    const char* name;
    std::string_view value;
};

// The document under construction. Every value and attribute is checked for
// XML 1.0 before it enters the tree, since libxml2 would write anything.
class Tree {
public:
    Tree() : doc_(xml::new_document()) {
        // The root starts without a namespace because a namespace is declared on an element that
        // already exists; xmlSetNs below then puts the root itself into rsm.
        xmlNode* root = xmlNewDocNode(doc_.get(), nullptr, x("CrossIndustryInvoice"), nullptr);
        if (!root) throw std::bad_alloc();
        xmlDocSetRootElement(doc_.get(), root);
        // The declarations appear on the root in the order of these three calls.
        rsm_ = declare(root, kRsmNamespace, "rsm");
        ram_ = declare(root, kRamNamespace, "ram");
        udt_ = declare(root, kUdtNamespace, "udt");
        xmlSetNs(root, rsm_);
    }

    xmlNode* root() const { return xmlDocGetRootElement(doc_.get()); }

    xmlNode* rsm(xmlNode* parent, const char* name) { return element(parent, rsm_, name); }
    xmlNode* ram(xmlNode* parent, const char* name) { return element(parent, ram_, name); }
    xmlNode* ram(xmlNode* parent, const char* name, std::string_view value,
                 std::optional<Attribute> attribute = std::nullopt) {
        return leaf(parent, ram_, name, value, attribute);
    }
    // A udt:DateTimeString of format 102 inside a new ram element.
    void date(xmlNode* parent, const char* name, std::string_view yyyymmdd) {
        leaf(ram(parent, name), udt_, "DateTimeString", yyyymmdd, Attribute{"format", "102"});
    }

    std::string bytes() const { return std::string(kDeclaration) + xml::indented(root()) + "\n"; }

private:
    static const xmlChar* x(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

    static xmlNs* declare(xmlNode* root, std::string_view uri, const char* prefix) {
        // A string_view need not end in NUL, so a temporary string supplies the terminator and
        // libxml2 copies it before the temporary goes.
        xmlNs* ns = xmlNewNs(root, x(std::string(uri).c_str()), x(prefix));
        if (!ns) throw std::bad_alloc();
        return ns;
    }

    static xmlNode* element(xmlNode* parent, xmlNs* ns, const char* name) {
        xmlNode* node = xmlNewChild(parent, ns, x(name), nullptr);
        if (!node) throw std::bad_alloc();
        return node;
    }

    static xmlNode* leaf(xmlNode* parent, xmlNs* ns, const char* name, std::string_view value,
                         std::optional<Attribute> attribute) {
        // Both checks come before the node is created, so a refused value leaves the tree
        // unchanged. They also stop a value with a NUL inside, which c_str() would otherwise cut
        // short unnoticed.
        xml::check_text(value);
        if (attribute) xml::check_text(attribute->value);
        // xmlNewTextChild takes the value as plain text, so an ampersand in a company name is
        // escaped on output; xmlNewChild would read it as the start of an entity reference.
        xmlNode* node = xmlNewTextChild(parent, ns, x(name), x(std::string(value).c_str()));
        if (!node) throw std::bad_alloc();
        if (attribute && !xmlNewProp(node, x(attribute->name), x(std::string(attribute->value).c_str())))
            throw std::bad_alloc();
        return node;
    }

    xml::Doc doc_;
    // The three namespaces belong to the root element: they stay valid as long as doc_ and are not
    // freed separately.
    xmlNs* rsm_ = nullptr;
    xmlNs* ram_ = nullptr;
    xmlNs* udt_ = nullptr;
};

// Builds the document section by section, in document order, so that the
// failures of the writer come in that order too.
class Writer {
public:
    // Only a reference is kept, so the invoice must outlive the Writer.
    explicit Writer(const Invoice& invoice) : in_(invoice) {}

    // Call it once per Writer: the tree is filled and never reset, so a second call would append
    // every section again.
    std::string run() {
        xmlNode* root = tree_.root();
        context(tree_.rsm(root, "ExchangedDocumentContext"));
        document(tree_.rsm(root, "ExchangedDocument"));
        xmlNode* transaction = tree_.rsm(root, "SupplyChainTradeTransaction");
        // CII places the line items ahead of the three header sections of the transaction.
        for (const Record& line : in_.line_records)
            line_item(tree_.ram(transaction, "IncludedSupplyChainTradeLineItem"), FsLine(line));
        agreement(tree_.ram(transaction, "ApplicableHeaderTradeAgreement"));
        delivery(tree_.ram(transaction, "ApplicableHeaderTradeDelivery"));
        settlement(tree_.ram(transaction, "ApplicableHeaderTradeSettlement"));
        return tree_.bytes();
    }

private:
    bool standard() const { return in_.category == VatCategory::S; }
    bool intra_community() const { return in_.category == VatCategory::K; }
    bool reverse_charge() const { return in_.category == VatCategory::AE; }
    std::string_view category() const { return category_code(in_.category); }
    // An S invoice in a currency other than PLN also states its VAT in PLN.
    bool vat_in_pln() const { return standard() && in_.currency != "PLN"; }

    void context(xmlNode* node) {
        tree_.ram(tree_.ram(node, "GuidelineSpecifiedDocumentContextParameter"), "ID", kGuideline);
    }

    void document(xmlNode* node) {
        tree_.ram(node, "ID", in_.number);
        // 380 is the UNTDID 1001 code of a commercial invoice.
        tree_.ram(node, "TypeCode", "380");
        tree_.date(node, "IssueDateTime", cii_date(in_.issue_date));
        // Without a confirmation the IncludedNote element is absent, not empty.
        if (in_.confirmation) tree_.ram(tree_.ram(node, "IncludedNote"), "Content", kTestNote);
    }

    void line_item(xmlNode* item, const FsLine& line) {
        // The same text serves as LineID and as the key into in_.names, so a name is tied to the
        // number that is written. A line without a name ends the run instead of giving an empty
        // Name.
        const std::string number(line.number());
        tree_.ram(tree_.ram(item, "AssociatedDocumentLineDocument"), "LineID", number);

        xmlNode* product = tree_.ram(item, "SpecifiedTradeProduct");
        tree_.ram(product, "SellerAssignedID", line.product_code());
        auto name = in_.names.find(number);
        if (name == in_.names.end()) throw Failure("no product name for line " + number);
        tree_.ram(product, "Name", name->second);

        xmlNode* agreement = tree_.ram(item, "SpecifiedLineTradeAgreement");
        // Price and quantity go in as the text FsLine returns, with no rounding here; of the
        // line's amounts only LineTotalAmount is rounded.
        tree_.ram(tree_.ram(agreement, "NetPriceProductTradePrice"), "ChargeAmount", line.net_unit_price_text());

        std::string unit = unit_code(line.unit());
        tree_.ram(tree_.ram(item, "SpecifiedLineTradeDelivery"), "BilledQuantity", line.quantity_text(),
                  Attribute{"unitCode", unit});

        xmlNode* settlement = tree_.ram(item, "SpecifiedLineTradeSettlement");
        xmlNode* tax = tree_.ram(settlement, "ApplicableTradeTax");
        tree_.ram(tax, "TypeCode", "VAT");
        tree_.ram(tax, "CategoryCode", category());
        tree_.ram(tax, "RateApplicablePercent", std::to_string(rate_percent(line.vat_rate())));
        // With ties going to the even digit, 2.345 becomes 2.34 and 2.355 becomes 2.36.
        tree_.ram(tree_.ram(settlement, "SpecifiedTradeSettlementLineMonetarySummation"), "LineTotalAmount",
                  line_total(line.net_value()));
    }

    void agreement(xmlNode* node) {
        const SellerInfo from = in_.seller();
        xmlNode* seller = tree_.ram(node, "SellerTradeParty");
        tree_.ram(seller, "Name", strip(from.name()));
        address(tree_.ram(seller, "PostalTradeAddress"), from.postcode(), strip(from.street()), from.city(),
                from.country());
        tree_.ram(tree_.ram(seller, "SpecifiedTaxRegistration"), "ID", from.vat_id(), Attribute{"schemeID", "VA"});

        const FsHeader to = in_.header();
        xmlNode* buyer = tree_.ram(node, "BuyerTradeParty");
        // A category S buyer is identified by the NIP in ID, and only when there is one; other
        // categories give the VAT identifier in SpecifiedTaxRegistration below. An S buyer without
        // a NIP therefore gets neither element.
        if (standard() && !to.buyer_nip().empty()) tree_.ram(buyer, "ID", to.buyer_nip());
        tree_.ram(buyer, "Name", strip(to.buyer_name()));
        // The postcode comes from the reconciled invoice, while the street, city and country come
        // from the export's header.
        address(tree_.ram(buyer, "PostalTradeAddress"), in_.buyer_postcode, strip(to.buyer_street()), to.buyer_city(),
                to.buyer_country());
        if (!standard())
            tree_.ram(tree_.ram(buyer, "SpecifiedTaxRegistration"), "ID", in_.buyer_vat_id, Attribute{"schemeID", "VA"});
    }

    // The four values share one type, so swapped arguments would compile; they are taken in the
    // order CII gives the elements, with the postcode first.
    void address(xmlNode* node, std::string_view postcode, std::string_view street, std::string_view city,
                 std::string_view country) {
        tree_.ram(node, "PostcodeCode", postcode);
        tree_.ram(node, "LineOne", street);
        tree_.ram(node, "CityName", city);
        tree_.ram(node, "CountryID", country);
    }

    void delivery(xmlNode* node) {
        // The ship-to party carries nothing but the destination country, is written for category K
        // only, and has to precede the delivery event.
        if (intra_community())
            tree_.ram(tree_.ram(tree_.ram(node, "ShipToTradeParty"), "PostalTradeAddress"), "CountryID", in_.ship_to);
        // Copied as exported: only the FA(3) writer reads it as a date.
        tree_.date(tree_.ram(node, "ActualDeliverySupplyChainEvent"), "OccurrenceDateTime",
                   in_.header().delivery_date_text());
    }

    void settlement(xmlNode* node) {
        const std::string& currency = in_.currency;
        // CII puts the tax currency before the invoice currency. An S invoice in EUR gets PLN and
        // then EUR; one in PLN gets the invoice currency alone.
        if (vat_in_pln()) tree_.ram(node, "TaxCurrencyCode", "PLN");
        tree_.ram(node, "InvoiceCurrencyCode", currency);

        xmlNode* means = tree_.ram(node, "SpecifiedTradeSettlementPaymentMeans");
        // 30 is the UNTDID 4461 code of a credit transfer, which is why the account follows.
        tree_.ram(means, "TypeCode", "30");
        tree_.ram(tree_.ram(means, "PayeePartyCreditorFinancialAccount"), "IBANID", in_.iban);

        // Each VAT group gives one tax element, in the order in which in_.groups holds them.
        for (const auto& [rate, group] : in_.groups) header_tax(tree_.ram(node, "ApplicableTradeTax"), rate, group);

        tree_.date(tree_.ram(node, "SpecifiedTradePaymentTerms"), "DueDateDateTime", cii_date(in_.due_date));

        xmlNode* sums = tree_.ram(node, "SpecifiedTradeSettlementHeaderMonetarySummation");
        // Each amount is written twice. The line total equals the tax basis because no
        // document-level allowance or charge is written, and the grand total equals the amount due
        // because no prepayment is.
        const std::string net = money(in_.net_total), gross = money(in_.gross_total);
        tree_.ram(sums, "LineTotalAmount", net);
        tree_.ram(sums, "TaxBasisTotalAmount", net);
        tree_.ram(sums, "TaxTotalAmount", money(in_.vat_total), Attribute{"currencyID", currency});
        // The second total has the same element name and is told apart by currencyID alone. It
        // uses the same condition as TaxCurrencyCode above, so the two appear together or not at
        // all.
        if (vat_in_pln()) tree_.ram(sums, "TaxTotalAmount", checked_vat_in_pln(), Attribute{"currencyID", "PLN"});
        tree_.ram(sums, "GrandTotalAmount", gross);
        tree_.ram(sums, "DuePayableAmount", gross);
    }

    // CII wants the exemption text before BasisAmount and its code after CategoryCode, so each
    // category is tested twice. Category S gets neither.
    void header_tax(xmlNode* tax, long long rate, const VatGroup& group) {
        tree_.ram(tax, "CalculatedAmount", money(group.vat));
        tree_.ram(tax, "TypeCode", "VAT");
        if (intra_community()) tree_.ram(tax, "ExemptionReason", "Intra-community supply");
        if (reverse_charge()) tree_.ram(tax, "ExemptionReason", "Reverse charge");
        tree_.ram(tax, "BasisAmount", money(group.net));
        tree_.ram(tax, "CategoryCode", category());
        if (intra_community()) tree_.ram(tax, "ExemptionReasonCode", "VATEX-EU-IC");
        if (reverse_charge()) tree_.ram(tax, "ExemptionReasonCode", "VATEX-EU-AE");
        // The rate is an integer, so 23 is written as "23" without decimals.
        tree_.ram(tax, "RateApplicablePercent", std::to_string(rate));
    }

    // The VAT total at the export's exchange rate must be printed on the invoice
    // (with a decimal comma, spaces ignored) as a number of its own, not as the
    // tail of a longer one; whatever follows it ("zł", "PLN") is free.
    std::string checked_vat_in_pln() const {
        // A VAT total of 23.00 at a rate of 4.25 gives 97.75, which is looked for in the printout
        // with a decimal comma.
        const Decimal pln = in_.vat_total * in_.header().exchange_rate();
        // The check runs while the argument for TaxTotalAmount is being made, so a failed match
        // stops the run before the PLN amount enters the tree.
        require(amount_printed(in_.printout_text, decimal_comma(pln), {""}), kPlnVatMismatch);
        return money(pln);
    }

    const Invoice& in_;
    Tree tree_;
};

}  // namespace

// The Writer is a temporary: its tree is freed once the bytes have been returned.
std::string cii_xml(const Invoice& invoice) { return Writer(invoice).run(); }

void write_cii(const Invoice& invoice, const std::filesystem::path& work) {
    std::string bytes = cii_xml(invoice);
    write_whole_file(WorkFiles(work).result_xml(), bytes);
}

}  // namespace ridara
