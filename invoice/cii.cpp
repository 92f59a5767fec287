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

constexpr std::string_view kDeclaration = "<?xml version='1.0' encoding='UTF-8'?>\n";
constexpr std::string_view kGuideline = "urn:cen.eu:en16931:2017";
constexpr std::string_view kTestNote = "TEST / MUSTER - KEINE RECHNUNG";
constexpr std::string_view kPlnVatMismatch = "Sprawdź VAT w PLN";

// Line field 9 (compared exactly) to its UN/ECE Recommendation 20 code.
const std::map<std::string, std::string, std::less<>>& unit_codes() {
    static const std::map<std::string, std::string, std::less<>> codes = {
        {"szt", "C62"}, {"szt.", "C62"}, {"kg", "KGM"}, {"m", "MTR"}, {"usł", "E48"}, {"h", "HUR"}, {"godz", "HUR"},
    };
    return codes;
}

std::string unit_code(const std::string& unit) {
    auto it = unit_codes().find(unit);
    if (it == unit_codes().end()) throw Failure("'" + unit + "'");
    return it->second;
}

// Rates are written as integers: truncated toward zero, negative rates as 0.
std::string rate_text(long long rate) { return std::to_string(rate < 0 ? 0 : rate); }
std::string rate_text(const std::string& text) { return rate_text(Decimal::parse(text).truncated()); }

// The line net value is rounded half to even, unlike every other amount.
std::string line_total(const std::string& text) {
    return Decimal::parse(text).rounded(2, Decimal::Rounding::HalfEven).str();
}

// CII dates (format 102) are the first eight characters of the EPP field.
std::string cii_date(const std::string& field_text) { return first_chars(field_text, 8); }

struct Attribute {
    const char* name;
    std::string_view value;
};

// The document under construction. Every value and attribute is checked for
// XML 1.0 before it enters the tree, since libxml2 would write anything.
class Tree {
public:
    Tree() : doc_(xml::new_document()) {
        xmlNode* root = xmlNewDocNode(doc_.get(), nullptr, x("CrossIndustryInvoice"), nullptr);
        if (!root) throw std::bad_alloc();
        xmlDocSetRootElement(doc_.get(), root);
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
        xml::check_text(value);
        if (attribute) xml::check_text(attribute->value);
        xmlNode* node = xmlNewTextChild(parent, ns, x(name), x(std::string(value).c_str()));
        if (!node) throw std::bad_alloc();
        if (attribute && !xmlNewProp(node, x(attribute->name), x(std::string(attribute->value).c_str())))
            throw std::bad_alloc();
        return node;
    }

    xml::Doc doc_;
    xmlNs* rsm_ = nullptr;
    xmlNs* ram_ = nullptr;
    xmlNs* udt_ = nullptr;
};

// Builds the document section by section, in document order, so that the
// failures of the writer come in that order too.
class Writer {
public:
    explicit Writer(const Invoice& invoice) : in_(invoice) {}

    std::string run() {
        xmlNode* root = tree_.root();
        context(tree_.rsm(root, "ExchangedDocumentContext"));
        document(tree_.rsm(root, "ExchangedDocument"));
        xmlNode* transaction = tree_.rsm(root, "SupplyChainTradeTransaction");
        for (const Record& line : *in_.lines) line_item(tree_.ram(transaction, "IncludedSupplyChainTradeLineItem"), line);
        agreement(tree_.ram(transaction, "ApplicableHeaderTradeAgreement"));
        delivery(tree_.ram(transaction, "ApplicableHeaderTradeDelivery"));
        settlement(tree_.ram(transaction, "ApplicableHeaderTradeSettlement"));
        return tree_.bytes();
    }

private:
    const std::string& info(size_t position) const { return field(*in_.info, position); }
    const std::string& header(size_t position) const { return field(*in_.header, position); }
    bool standard() const { return in_.cat == "S"; }
    bool intra_community() const { return in_.cat == "K"; }
    bool reverse_charge() const { return in_.cat == "AE"; }
    // An S invoice in a currency other than PLN also states its VAT in PLN.
    bool vat_in_pln() const { return standard() && header(header_field::kCurrency) != "PLN"; }

    void context(xmlNode* node) {
        tree_.ram(tree_.ram(node, "GuidelineSpecifiedDocumentContextParameter"), "ID", kGuideline);
    }

    void document(xmlNode* node) {
        tree_.ram(node, "ID", in_.num);
        tree_.ram(node, "TypeCode", "380");
        tree_.date(node, "IssueDateTime", cii_date(header(header_field::kIssueDate)));
        if (in_.test) tree_.ram(tree_.ram(node, "IncludedNote"), "Content", kTestNote);
    }

    void line_item(xmlNode* item, const Record& line) {
        const std::string& number = field(line, line_field::kNumber);
        tree_.ram(tree_.ram(item, "AssociatedDocumentLineDocument"), "LineID", number);

        xmlNode* product = tree_.ram(item, "SpecifiedTradeProduct");
        tree_.ram(product, "SellerAssignedID", field(line, line_field::kProductCode));
        auto name = in_.names.find(number);
        if (name == in_.names.end()) throw Failure("no product name for line " + number);
        tree_.ram(product, "Name", name->second);

        xmlNode* agreement = tree_.ram(item, "SpecifiedLineTradeAgreement");
        tree_.ram(tree_.ram(agreement, "NetPriceProductTradePrice"), "ChargeAmount", field(line, line_field::kNetUnitPrice));

        std::string unit = unit_code(field(line, line_field::kUnit));
        tree_.ram(tree_.ram(item, "SpecifiedLineTradeDelivery"), "BilledQuantity", field(line, line_field::kQuantity),
                  Attribute{"unitCode", unit});

        xmlNode* settlement = tree_.ram(item, "SpecifiedLineTradeSettlement");
        xmlNode* tax = tree_.ram(settlement, "ApplicableTradeTax");
        tree_.ram(tax, "TypeCode", "VAT");
        tree_.ram(tax, "CategoryCode", in_.cat);
        tree_.ram(tax, "RateApplicablePercent", rate_text(field(line, line_field::kVatRate)));
        tree_.ram(tree_.ram(settlement, "SpecifiedTradeSettlementLineMonetarySummation"), "LineTotalAmount",
                  line_total(field(line, line_field::kNetValue)));
    }

    void agreement(xmlNode* node) {
        xmlNode* seller = tree_.ram(node, "SellerTradeParty");
        tree_.ram(seller, "Name", strip(info(info_field::kSellerName)));
        address(tree_.ram(seller, "PostalTradeAddress"), info(info_field::kSellerPostcode), strip(info(info_field::kSellerStreet)), info(info_field::kSellerCity), info(info_field::kSellerCountry));
        tree_.ram(tree_.ram(seller, "SpecifiedTaxRegistration"), "ID", info(info_field::kSellerVatId), Attribute{"schemeID", "VA"});

        xmlNode* buyer = tree_.ram(node, "BuyerTradeParty");
        if (standard() && !header(header_field::kBuyerNip).empty()) tree_.ram(buyer, "ID", header(header_field::kBuyerNip));
        tree_.ram(buyer, "Name", strip(header(header_field::kBuyerName)));
        address(tree_.ram(buyer, "PostalTradeAddress"), in_.post, strip(header(header_field::kBuyerStreet)), header(header_field::kBuyerCity), header(header_field::kBuyerCountry));
        if (!standard())
            tree_.ram(tree_.ram(buyer, "SpecifiedTaxRegistration"), "ID", in_.vat, Attribute{"schemeID", "VA"});
    }

    void address(xmlNode* node, const std::string& postcode, const std::string& street, const std::string& city,
                 const std::string& country) {
        tree_.ram(node, "PostcodeCode", postcode);
        tree_.ram(node, "LineOne", street);
        tree_.ram(node, "CityName", city);
        tree_.ram(node, "CountryID", country);
    }

    void delivery(xmlNode* node) {
        if (intra_community())
            tree_.ram(tree_.ram(tree_.ram(node, "ShipToTradeParty"), "PostalTradeAddress"), "CountryID", in_.ship);
        tree_.date(tree_.ram(node, "ActualDeliverySupplyChainEvent"), "OccurrenceDateTime", cii_date(header(header_field::kDeliveryDate)));
    }

    void settlement(xmlNode* node) {
        const std::string& currency = header(header_field::kCurrency);
        if (vat_in_pln()) tree_.ram(node, "TaxCurrencyCode", "PLN");
        tree_.ram(node, "InvoiceCurrencyCode", currency);

        xmlNode* means = tree_.ram(node, "SpecifiedTradeSettlementPaymentMeans");
        tree_.ram(means, "TypeCode", "30");
        tree_.ram(tree_.ram(means, "PayeePartyCreditorFinancialAccount"), "IBANID", in_.iban);

        for (const auto& [rate, group] : in_.groups) header_tax(tree_.ram(node, "ApplicableTradeTax"), rate, group);

        tree_.date(tree_.ram(node, "SpecifiedTradePaymentTerms"), "DueDateDateTime", cii_date(header(header_field::kDueDate)));

        xmlNode* sums = tree_.ram(node, "SpecifiedTradeSettlementHeaderMonetarySummation");
        tree_.ram(sums, "LineTotalAmount", in_.net);
        tree_.ram(sums, "TaxBasisTotalAmount", in_.net);
        tree_.ram(sums, "TaxTotalAmount", in_.taxval, Attribute{"currencyID", currency});
        if (vat_in_pln()) tree_.ram(sums, "TaxTotalAmount", checked_vat_in_pln(), Attribute{"currencyID", "PLN"});
        tree_.ram(sums, "GrandTotalAmount", in_.total);
        tree_.ram(sums, "DuePayableAmount", in_.total);
    }

    void header_tax(xmlNode* tax, long long rate, const VatGroup& group) {
        tree_.ram(tax, "CalculatedAmount", money(group.vat));
        tree_.ram(tax, "TypeCode", "VAT");
        if (intra_community()) tree_.ram(tax, "ExemptionReason", "Intra-community supply");
        if (reverse_charge()) tree_.ram(tax, "ExemptionReason", "Reverse charge");
        tree_.ram(tax, "BasisAmount", money(group.net));
        tree_.ram(tax, "CategoryCode", in_.cat);
        if (intra_community()) tree_.ram(tax, "ExemptionReasonCode", "VATEX-EU-IC");
        if (reverse_charge()) tree_.ram(tax, "ExemptionReasonCode", "VATEX-EU-AE");
        tree_.ram(tax, "RateApplicablePercent", rate_text(rate));
    }

    // The VAT total at the exchange rate of header field 47 must be printed on
    // the invoice (with a decimal comma, spaces ignored) as a number of its own,
    // not as the tail of a longer one; whatever follows it ("zł", "PLN") is free.
    std::string checked_vat_in_pln() const {
        std::string pln = money(Decimal::parse(in_.taxval) * Decimal::parse(header(header_field::kExchangeRate)));
        std::string printed = pln;
        for (char& c : printed)
            if (c == '.') c = ',';
        require(amount_printed(in_.text, printed, {""}), kPlnVatMismatch);
        return pln;
    }

    const Invoice& in_;
    Tree tree_;
};

}  // namespace

std::string cii_xml(const Invoice& invoice) { return Writer(invoice).run(); }

void write_cii(const Invoice& invoice, const std::filesystem::path& work) {
    std::string bytes = cii_xml(invoice);
    write_whole_file(WorkFiles(work).result_xml(), bytes);
}

}  // namespace ridara
