// The CII writer: whole-document bytes, the conditional parts per VAT category
// and currency, number forms, value checks, the PLN VAT test and schema validity.
#include "core/failure.h"
#include "core/xmlutil.h"
#include "invoice/cii.h"
#include "invoice/epp.h"

#include "invoice_records.h"
#include "support/checks.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ridara {
namespace {

namespace fs = std::filesystem;
using testing::contains;
using testing::LineFields;
using testing::message_of;

// One invoice as reconciliation hands it over, with copies of its export records.
struct Fixture : ridara::testing::InvoiceRecords {
    // Adds one line record to lines and returns it for further changes. All eight arguments are
    // strings, so the compiler does not notice two swapped ones: the order is number, code, unit,
    // quantity, unit price, rate, net, VAT.
    LineFields& line(const std::string& number, const std::string& code, const std::string& unit,
                     const std::string& quantity, const std::string& price, const std::string& rate,
                     const std::string& net, const std::string& vat) {
        return lines.emplace_back(LineFields()
                                      .number(number)
                                      .product_code(code)
                                      .unit(unit)
                                      .quantity(quantity)
                                      .net_unit_price(price)
                                      .vat_rate(rate)
                                      .net_value(net)
                                      .vat_value(vat));
    }
    // The groups are stated by hand and not summed from the lines, so a test that changes the
    // lines in a way the group amounts should show must restate them here too. The rate is a whole
    // number (23), while the line records hold it as text ("23.0000"). The order of the calls is
    // the order of the groups in the document.
    void group(long long rate, const char* net, const char* vat) {
        invoice.groups.push_back({rate, VatGroup{Decimal::parse(net), Decimal::parse(vat)}});
    }
    // Goes through built() at each call, so a test may change a field and call it again on the
    // same fixture.
    std::string xml() { return cii_xml(built()); }
};

// The seller of every fixture.
void seller(Fixture& f) {
    f.info.name("Zorza Technika Sp. z o.o.");
    f.info.city("Kraków");
    f.info.postcode("31-416");
    // The blank at the front is deliberate: the expected document has the street without it, which
    // shows that outer blanks are removed.
    f.info.street(" ul. Rzemieślnicza 14");
    f.info.country("PL");
    f.info.vat_id("PL6772013454");
    f.invoice.iban = "PL86175012370000482611950027";
}

// S, PLN, 23 %, buyer NIP stored with hyphens.
void s_pln(Fixture& f) {
    seller(f);
    auto& h = f.header;
    h.number("12/2024");
    // The two blanks at the end must be gone in the document, like the one before the seller's
    // street.
    h.buyer_name("Wiślany Dom Sp. z o.o.  ");
    h.buyer_city("Kraków");
    h.buyer_street("ul. Zakopiańska 62");
    // Written to the buyer's ram:ID just as it stands, hyphens included.
    h.buyer_nip("526-025-09-95");
    f.invoice.issue_date = Date{2024, 12, 2};
    // Date and time as one run of digits. The writer uses the first eight, here 20241202, while
    // the issue and due dates come from the invoice as Date values.
    h.delivery_date("20241202000000");
    f.invoice.due_date = Date{2024, 12, 16};
    f.invoice.currency = "PLN";
    h.exchange_rate("1.0000");
    h.buyer_country("PL");
    // 20 × 25.00 = 500.00 net, and 23 % of that is 115.00 VAT. The two lines spell their unit
    // "szt" and "szt.", and both must give C62.
    f.line("1", "GN-2X-B", "szt", "20.0000", "25.0000", "23.0000", "500.0000", "115.0000");
    f.line("2", "YDY-3X25-50", "szt.", "2.0000", "250.0000", "23.0000", "500.0000", "115.0000");
    auto& in = f.invoice;
    // The document's ID is this number with its FS prefix, not the 12/2024 of the header record.
    in.number = "FS 12/2024";
    in.category = VatCategory::S;
    // The buyer's postcode is read from the invoice, whereas the name, city and street of the same
    // address come from the header record.
    in.buyer_postcode = "30-348";
    // The sums of the two lines: 500 + 500 = 1000 net, 115 + 115 = 230 VAT, 1230 gross.
    in.net_total = Decimal::parse("1000.00");
    in.vat_total = Decimal::parse("230.00");
    in.gross_total = Decimal::parse("1230.00");
    // Keyed by the line number as text. The product names in the document come from this map, so a
    // line given another number needs an entry under that number.
    in.names = {{"1", "Gniazdo podwójne białe"}, {"2", "Przewód YDY 3x2,5 mm² 50 m"}};
    f.group(23, "1000.0000", "230.0000");
    in.printout_text = "Faktura VAT FS 12/2024 Data wystawienia 02-12-2024 Razem 1 230,00 PLN";
}

// S in EUR: the VAT total is also stated in PLN (870.67 × 4.2623 = 3711.06).
void s_eur(Fixture& f) {
    seller(f);
    auto& h = f.header;
    h.number("14/2024");
    h.buyer_name("Baltic Logistics Polska S.A.");
    h.buyer_city("Gdynia");
    h.buyer_street("ul. Hutnicza 40");
    h.buyer_nip("5862247818");
    f.invoice.issue_date = Date{2024, 12, 9};
    h.delivery_date("20241209000000");
    f.invoice.due_date = Date{2024, 12, 23};
    f.invoice.currency = "EUR";
    h.exchange_rate("4.2623");
    h.buyer_country("PL");
    // 23 % of 3785.50 is 870.665, recorded as 870.67. The PLN amount is worked out from this
    // rounded figure and the rate 4.2623.
    f.line("1", "SERW-RACK", "szt", "1.0000", "3785.5000", "23.0000", "3785.5000", "870.6700");
    auto& in = f.invoice;
    in.number = "FS 14/2024";
    in.category = VatCategory::S;
    in.buyer_postcode = "81-336";
    in.net_total = Decimal::parse("3785.50");
    in.vat_total = Decimal::parse("870.67");
    in.gross_total = Decimal::parse("4656.17");
    in.names = {{"1", "Szafa serwerowa 42U"}};
    f.group(23, "3785.5000", "870.6700");
    // The amount 3 711,06 has to be in this text: for an S invoice in EUR the writer looks for the
    // VAT in PLN on the printout and raises a RequirementFailure without it.
    in.printout_text = "Faktura VAT FS 14/2024 Kurs 4,2623 VAT w PLN: 3 711,06 zł Razem 4 656,17 EUR";
}

// K: intra-Community supply to Germany.
void k_eur(Fixture& f) {
    seller(f);
    auto& h = f.header;
    h.number("15/2024");
    h.buyer_name("Elektro Vogel GmbH");
    h.buyer_city("Berlin");
    h.buyer_street("Alexanderstraße 7");
    h.buyer_nip("DE-811");  // a K buyer is identified by its VAT identifier only
    f.invoice.issue_date = Date{2024, 12, 11};
    h.delivery_date("20241210000000");
    f.invoice.due_date = Date{2025, 1, 10};
    f.invoice.currency = "EUR";
    h.exchange_rate("4.2718");
    h.buyer_country("DE");
    // 120.5 × 20.00 = 2410.00 at the rate 0. The unit kg must come out as KGM with the quantity's
    // four decimals kept.
    f.line("1", "KAB-CU-25", "kg", "120.5000", "20.0000", "0.0000", "2410.0000", "0.0000");
    auto& in = f.invoice;
    in.number = "FS 15/2024";
    in.category = VatCategory::K;
    // Gives the ShipToTradeParty block, which has to stand before the delivery date in the
    // document.
    in.ship_to = "DE";
    in.ship_to_note = "WDT DE (PDF)";
    // Written as the buyer's tax registration. It does not contain the text DE-811, so a search
    // for that text finds the stored NIP only if the writer lets it through.
    in.buyer_vat_id = "DE811234567";
    in.buyer_postcode = "10115";
    in.net_total = Decimal::parse("2410.00");
    in.vat_total = Decimal::parse("0.00");
    in.gross_total = Decimal::parse("2410.00");
    in.names = {{"1", "Kabel miedziany 2,5 mm²"}};
    f.group(0, "2410.0000", "0.0000");
    // Holds no amount in PLN, which is fine here: the search for the VAT in PLN does not apply to
    // category K.
    in.printout_text = "Faktura VAT FS 15/2024 Kraj dostawy: Niemcy";
}

// AE: reverse charge, lines at the rate -4.
void ae_eur(Fixture& f) {
    seller(f);
    auto& h = f.header;
    h.number("16/2024");
    h.buyer_name("Brno Systems s.r.o.");
    h.buyer_city("Brno");
    h.buyer_street("Údolní 53");
    // With no NIP stored, the VAT identifier set on the invoice below is what identifies the
    // buyer.
    h.buyer_nip("");
    f.invoice.issue_date = Date{2024, 12, 13};
    h.delivery_date("20241213000000");
    f.invoice.due_date = Date{2025, 1, 12};
    f.invoice.currency = "EUR";
    h.exchange_rate("4.2600");
    h.buyer_country("CZ");
    // The line records hold the rate as -4, while the document must say 0. The group further down
    // is already stated at the rate 0.
    f.line("1", "USL-WDR", "usł", "1.0000", "3000.0000", "-4.0000", "3000.0000", "0.0000");
    f.line("2", "USL-GODZ", "h", "4.0000", "150.0000", "-4.0000", "600.0000", "0.0000");
    auto& in = f.invoice;
    in.number = "FS 16/2024";
    in.category = VatCategory::AE;
    in.buyer_vat_id = "CZ27082440";
    in.buyer_postcode = "602 00";
    in.net_total = Decimal::parse("3600.00");
    in.vat_total = Decimal::parse("0.00");
    in.gross_total = Decimal::parse("3600.00");
    in.names = {{"1", "Wdrożenie systemu"}, {"2", "Godzina konsultacji"}};
    f.group(0, "3600.0000", "0.0000");
    in.printout_text = "Faktura VAT FS 16/2024 Odwrotne obciążenie";
}

// The message of the failure of type E that building the document raises; empty when it succeeds.
template <class E>
std::string failure_of(Fixture& f) {
    // Only an E, or a type derived from it, is turned into its message. Another exception leaves
    // the helper and fails the test, so a caller also checks the kind of failure.
    try {
        f.xml();
    } catch (const E& e) {
        return e.what();
    }
    return "";
}

// Counts matches that do not overlap, since the search goes on behind the end of the last match:
// "aa" is found twice in "aaaa". The text looked for must not be empty, or the search would not
// move on.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Joins the lines into one text with a line break before the first and after each, so {"a", "b"}
// gives "\na\nb\n". It then matches only whole lines that follow one another directly, which
// checks order and indentation in one search.
std::string lines_of(std::initializer_list<const char*> lines) {
    std::string out = "\n";  // anchored at a line start, so indentation counts
    for (const char* l : lines) out += std::string(l) + "\n";
    return out;
}

// The whole document of s_pln, as it must be written.
const std::string kStandardRatePln = R"xml(<?xml version='1.0' encoding='UTF-8'?>
<rsm:CrossIndustryInvoice xmlns:rsm="urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100" xmlns:ram="urn:un:unece:uncefact:data:standard:ReusableAggregateBusinessInformationEntity:100" xmlns:udt="urn:un:unece:uncefact:data:standard:UnqualifiedDataType:100">
  <rsm:ExchangedDocumentContext>
    <ram:GuidelineSpecifiedDocumentContextParameter>
      <ram:ID>urn:cen.eu:en16931:2017</ram:ID>
    </ram:GuidelineSpecifiedDocumentContextParameter>
  </rsm:ExchangedDocumentContext>
  <rsm:ExchangedDocument>
    <ram:ID>FS 12/2024</ram:ID>
    <ram:TypeCode>380</ram:TypeCode>
    <ram:IssueDateTime>
      <udt:DateTimeString format="102">20241202</udt:DateTimeString>
    </ram:IssueDateTime>
  </rsm:ExchangedDocument>
  <rsm:SupplyChainTradeTransaction>
    <ram:IncludedSupplyChainTradeLineItem>
      <ram:AssociatedDocumentLineDocument>
        <ram:LineID>1</ram:LineID>
      </ram:AssociatedDocumentLineDocument>
      <ram:SpecifiedTradeProduct>
        <ram:SellerAssignedID>GN-2X-B</ram:SellerAssignedID>
        <ram:Name>Gniazdo podwójne białe</ram:Name>
      </ram:SpecifiedTradeProduct>
      <ram:SpecifiedLineTradeAgreement>
        <ram:NetPriceProductTradePrice>
          <ram:ChargeAmount>25.0000</ram:ChargeAmount>
        </ram:NetPriceProductTradePrice>
      </ram:SpecifiedLineTradeAgreement>
      <ram:SpecifiedLineTradeDelivery>
        <ram:BilledQuantity unitCode="C62">20.0000</ram:BilledQuantity>
      </ram:SpecifiedLineTradeDelivery>
      <ram:SpecifiedLineTradeSettlement>
        <ram:ApplicableTradeTax>
          <ram:TypeCode>VAT</ram:TypeCode>
          <ram:CategoryCode>S</ram:CategoryCode>
          <ram:RateApplicablePercent>23</ram:RateApplicablePercent>
        </ram:ApplicableTradeTax>
        <ram:SpecifiedTradeSettlementLineMonetarySummation>
          <ram:LineTotalAmount>500.00</ram:LineTotalAmount>
        </ram:SpecifiedTradeSettlementLineMonetarySummation>
      </ram:SpecifiedLineTradeSettlement>
    </ram:IncludedSupplyChainTradeLineItem>
    <ram:IncludedSupplyChainTradeLineItem>
      <ram:AssociatedDocumentLineDocument>
        <ram:LineID>2</ram:LineID>
      </ram:AssociatedDocumentLineDocument>
      <ram:SpecifiedTradeProduct>
        <ram:SellerAssignedID>YDY-3X25-50</ram:SellerAssignedID>
        <ram:Name>Przewód YDY 3x2,5 mm² 50 m</ram:Name>
      </ram:SpecifiedTradeProduct>
      <ram:SpecifiedLineTradeAgreement>
        <ram:NetPriceProductTradePrice>
          <ram:ChargeAmount>250.0000</ram:ChargeAmount>
        </ram:NetPriceProductTradePrice>
      </ram:SpecifiedLineTradeAgreement>
      <ram:SpecifiedLineTradeDelivery>
        <ram:BilledQuantity unitCode="C62">2.0000</ram:BilledQuantity>
      </ram:SpecifiedLineTradeDelivery>
      <ram:SpecifiedLineTradeSettlement>
        <ram:ApplicableTradeTax>
          <ram:TypeCode>VAT</ram:TypeCode>
          <ram:CategoryCode>S</ram:CategoryCode>
          <ram:RateApplicablePercent>23</ram:RateApplicablePercent>
        </ram:ApplicableTradeTax>
        <ram:SpecifiedTradeSettlementLineMonetarySummation>
          <ram:LineTotalAmount>500.00</ram:LineTotalAmount>
        </ram:SpecifiedTradeSettlementLineMonetarySummation>
      </ram:SpecifiedLineTradeSettlement>
    </ram:IncludedSupplyChainTradeLineItem>
    <ram:ApplicableHeaderTradeAgreement>
      <ram:SellerTradeParty>
        <ram:Name>Zorza Technika Sp. z o.o.</ram:Name>
        <ram:PostalTradeAddress>
          <ram:PostcodeCode>31-416</ram:PostcodeCode>
          <ram:LineOne>ul. Rzemieślnicza 14</ram:LineOne>
          <ram:CityName>Kraków</ram:CityName>
          <ram:CountryID>PL</ram:CountryID>
        </ram:PostalTradeAddress>
        <ram:SpecifiedTaxRegistration>
          <ram:ID schemeID="VA">PL6772013454</ram:ID>
        </ram:SpecifiedTaxRegistration>
      </ram:SellerTradeParty>
      <ram:BuyerTradeParty>
        <ram:ID>526-025-09-95</ram:ID>
        <ram:Name>Wiślany Dom Sp. z o.o.</ram:Name>
        <ram:PostalTradeAddress>
          <ram:PostcodeCode>30-348</ram:PostcodeCode>
          <ram:LineOne>ul. Zakopiańska 62</ram:LineOne>
          <ram:CityName>Kraków</ram:CityName>
          <ram:CountryID>PL</ram:CountryID>
        </ram:PostalTradeAddress>
      </ram:BuyerTradeParty>
    </ram:ApplicableHeaderTradeAgreement>
    <ram:ApplicableHeaderTradeDelivery>
      <ram:ActualDeliverySupplyChainEvent>
        <ram:OccurrenceDateTime>
          <udt:DateTimeString format="102">20241202</udt:DateTimeString>
        </ram:OccurrenceDateTime>
      </ram:ActualDeliverySupplyChainEvent>
    </ram:ApplicableHeaderTradeDelivery>
    <ram:ApplicableHeaderTradeSettlement>
      <ram:InvoiceCurrencyCode>PLN</ram:InvoiceCurrencyCode>
      <ram:SpecifiedTradeSettlementPaymentMeans>
        <ram:TypeCode>30</ram:TypeCode>
        <ram:PayeePartyCreditorFinancialAccount>
          <ram:IBANID>PL86175012370000482611950027</ram:IBANID>
        </ram:PayeePartyCreditorFinancialAccount>
      </ram:SpecifiedTradeSettlementPaymentMeans>
      <ram:ApplicableTradeTax>
        <ram:CalculatedAmount>230.00</ram:CalculatedAmount>
        <ram:TypeCode>VAT</ram:TypeCode>
        <ram:BasisAmount>1000.00</ram:BasisAmount>
        <ram:CategoryCode>S</ram:CategoryCode>
        <ram:RateApplicablePercent>23</ram:RateApplicablePercent>
      </ram:ApplicableTradeTax>
      <ram:SpecifiedTradePaymentTerms>
        <ram:DueDateDateTime>
          <udt:DateTimeString format="102">20241216</udt:DateTimeString>
        </ram:DueDateDateTime>
      </ram:SpecifiedTradePaymentTerms>
      <ram:SpecifiedTradeSettlementHeaderMonetarySummation>
        <ram:LineTotalAmount>1000.00</ram:LineTotalAmount>
        <ram:TaxBasisTotalAmount>1000.00</ram:TaxBasisTotalAmount>
        <ram:TaxTotalAmount currencyID="PLN">230.00</ram:TaxTotalAmount>
        <ram:GrandTotalAmount>1230.00</ram:GrandTotalAmount>
        <ram:DuePayableAmount>1230.00</ram:DuePayableAmount>
      </ram:SpecifiedTradeSettlementHeaderMonetarySummation>
    </ram:ApplicableHeaderTradeSettlement>
  </rsm:SupplyChainTradeTransaction>
</rsm:CrossIndustryInvoice>
)xml";

// Compares the complete text, so indentation, the quotes of the XML declaration, the order of
// elements and the line break at the end all count. An intended change to the output has to be
// made in kStandardRatePln as well.
TEST(CiiXml, StandardRatePlnInvoiceByteForByte) {
    Fixture f;
    s_pln(f);
    EXPECT_EQ(f.xml(), kStandardRatePln);
}

// One row of the table: base fills a fresh fixture, change alters it, and the document built from
// it is searched for the texts below. Texts that matter by how often they occur go into counts.
struct Variant {
    const char* name;
    void (*base)(Fixture&);
    // May be left empty when the base invoice is already the case to test. The loop asks before
    // calling it, because calling an empty std::function throws.
    std::function<void(Fixture&)> change;
    std::vector<std::string> present;         // exact text, indentation included
    // Must not occur anywhere in the document, so a short fragment such as ">-4" is enough to rule
    // out a value in whatever element it might appear.
    std::vector<std::string> absent;
    std::vector<std::pair<std::string, size_t>> counts;
};

const std::vector<Variant>& variants() {
    // Built at the first call and then kept. The rows hold no fixture, only functions that work on
    // the one handed to them, so one row cannot affect another.
    static const std::vector<Variant> all = {
        {"EUR: tax currency PLN first, then both VAT totals, EUR first",
         s_eur,
         {},
         {lines_of({"      <ram:TaxCurrencyCode>PLN</ram:TaxCurrencyCode>",
                    "      <ram:InvoiceCurrencyCode>EUR</ram:InvoiceCurrencyCode>"}),
          lines_of({"        <ram:TaxBasisTotalAmount>3785.50</ram:TaxBasisTotalAmount>",
                    "        <ram:TaxTotalAmount currencyID=\"EUR\">870.67</ram:TaxTotalAmount>",
                    "        <ram:TaxTotalAmount currencyID=\"PLN\">3711.06</ram:TaxTotalAmount>",
                    "        <ram:GrandTotalAmount>4656.17</ram:GrandTotalAmount>"})},
         {},
         {{"<ram:TaxCurrencyCode>", 1}, {"<ram:TaxTotalAmount ", 2}}},
        {"S without buyer NIP: neither ID nor tax registration for the buyer",
         s_pln,
         [](Fixture& f) { f.header.buyer_nip(""); },
         {lines_of({"      <ram:BuyerTradeParty>", "        <ram:Name>Wiślany Dom Sp. z o.o.</ram:Name>"})},
         {},
         {{"<ram:SpecifiedTaxRegistration>", 1}, {"<ram:ID>", 2}}},
        {"S with a NIP of blanks: it counts as present and is written as stored",
         s_pln,
         [](Fixture& f) { f.header.buyer_nip(" "); },
         {lines_of({"      <ram:BuyerTradeParty>", "        <ram:ID> </ram:ID>"})},
         {},
         {}},
        {"K: exemption texts, ship-to country first, buyer VAT identifier, no buyer ID",
         k_eur,
         {},
         {lines_of({"      <ram:ApplicableTradeTax>", "        <ram:CalculatedAmount>0.00</ram:CalculatedAmount>",
                    "        <ram:TypeCode>VAT</ram:TypeCode>",
                    "        <ram:ExemptionReason>Intra-community supply</ram:ExemptionReason>",
                    "        <ram:BasisAmount>2410.00</ram:BasisAmount>", "        <ram:CategoryCode>K</ram:CategoryCode>",
                    "        <ram:ExemptionReasonCode>VATEX-EU-IC</ram:ExemptionReasonCode>",
                    "        <ram:RateApplicablePercent>0</ram:RateApplicablePercent>",
                    "      </ram:ApplicableTradeTax>"}),
          lines_of({"    <ram:ApplicableHeaderTradeDelivery>", "      <ram:ShipToTradeParty>",
                    "        <ram:PostalTradeAddress>", "          <ram:CountryID>DE</ram:CountryID>",
                    "        </ram:PostalTradeAddress>", "      </ram:ShipToTradeParty>",
                    "      <ram:ActualDeliverySupplyChainEvent>"}),
          lines_of({"      <ram:BuyerTradeParty>", "        <ram:Name>Elektro Vogel GmbH</ram:Name>"}),
          lines_of({"          <ram:CountryID>DE</ram:CountryID>", "        </ram:PostalTradeAddress>",
                    "        <ram:SpecifiedTaxRegistration>",
                    "          <ram:ID schemeID=\"VA\">DE811234567</ram:ID>",
                    "        </ram:SpecifiedTaxRegistration>", "      </ram:BuyerTradeParty>"}),
          lines_of({"          <ram:CategoryCode>K</ram:CategoryCode>",
                    "          <ram:RateApplicablePercent>0</ram:RateApplicablePercent>"}),
          "<ram:BilledQuantity unitCode=\"KGM\">120.5000</ram:BilledQuantity>",
          "<ram:LineOne>Alexanderstraße 7</ram:LineOne>",
          "<ram:InvoiceCurrencyCode>EUR</ram:InvoiceCurrencyCode>",
          "<ram:TaxTotalAmount currencyID=\"EUR\">0.00</ram:TaxTotalAmount>"},
         {"TaxCurrencyCode", "currencyID=\"PLN\"", "DE-811"},
         {{"<ram:ApplicableTradeTax>", 2}}},
        {"AE with rate -4: lines AE 0, reverse-charge exemption, no ship-to",
         ae_eur,
         {},
         {lines_of({"          <ram:CategoryCode>AE</ram:CategoryCode>",
                    "          <ram:RateApplicablePercent>0</ram:RateApplicablePercent>"}),
          lines_of({"        <ram:TypeCode>VAT</ram:TypeCode>",
                    "        <ram:ExemptionReason>Reverse charge</ram:ExemptionReason>",
                    "        <ram:BasisAmount>3600.00</ram:BasisAmount>", "        <ram:CategoryCode>AE</ram:CategoryCode>",
                    "        <ram:ExemptionReasonCode>VATEX-EU-AE</ram:ExemptionReasonCode>",
                    "        <ram:RateApplicablePercent>0</ram:RateApplicablePercent>"}),
          "<ram:ID schemeID=\"VA\">CZ27082440</ram:ID>", "unitCode=\"E48\"", "unitCode=\"HUR\""},
         {"ShipToTradeParty", "TaxCurrencyCode", ">-4", "Intra-community"},
         {{"<ram:RateApplicablePercent>0</ram:RateApplicablePercent>", 3}, {"<ram:ExemptionReason>", 1}}},
        {"Groups 23 and 8 in their order of first occurrence",
         s_pln,
         [](Fixture& f) {
             // Lines, names and groups describe the same goods three times, so all three are
             // replaced together. The rates come as 23, 8, 23: the group for 23 must be first,
             // although its second line follows the line at 8.
             f.lines.clear();
             f.line("1", "A", "szt", "1", "100.00", "23.0000", "100.0000", "23.0000");
             f.line("2", "B", "szt", "1", "100.00", "8.0000", "100.0000", "8.0000");
             f.line("3", "C", "szt", "1", "800.00", "23.0000", "800.0000", "184.0000");
             f.invoice.names = {{"1", "a"}, {"2", "b"}, {"3", "c"}};
             f.invoice.groups.clear();
             f.group(23, "900.0000", "207.0000");
             f.group(8, "100.0000", "8.0000");
             // 207.00 + 8.00, the VAT of the two groups. The net total of the base still fits, as
             // 100 + 100 + 800 = 1000.
             f.invoice.vat_total = Decimal::parse("215.00");
         },
         {lines_of({"        <ram:RateApplicablePercent>23</ram:RateApplicablePercent>",
                    "      </ram:ApplicableTradeTax>", "      <ram:ApplicableTradeTax>",
                    "        <ram:CalculatedAmount>8.00</ram:CalculatedAmount>"}),
          lines_of({"      <ram:ApplicableTradeTax>", "        <ram:CalculatedAmount>207.00</ram:CalculatedAmount>",
                    "        <ram:TypeCode>VAT</ram:TypeCode>", "        <ram:BasisAmount>900.00</ram:BasisAmount>"})},
         {},
         {{"<ram:RateApplicablePercent>8</ram:RateApplicablePercent>", 2},
          {"<ram:RateApplicablePercent>23</ram:RateApplicablePercent>", 3}}},
        {"Empty buyer postcode is a start tag followed by its end tag",
         s_pln,
         [](Fixture& f) { f.invoice.buyer_postcode = ""; },
         {"\n          <ram:PostcodeCode></ram:PostcodeCode>\n"},
         {"/>"},
         {}},
        {"Escaping: &, <, > and CR escaped; quotes, tab, LF and non-ASCII raw",
         s_pln,
         [](Fixture& f) {
             // The last character takes four bytes in UTF-8 and has to come out as those bytes,
             // not as a numeric reference. The absent list rules such references out with "&#x".
             f.header.buyer_name("Kowalski & Syn <Łódź> \"Zażółć\" 'gęślą'\t𝄞");
             // The CR must be written as a reference because an XML parser reads a raw CR LF as a
             // single LF, so the stored text would not come back. A lone LF survives reading and
             // stays raw.
             f.header.buyer_street("ul. Długa 1\r\nlok. 2");
         },
         {"        <ram:Name>Kowalski &amp; Syn &lt;Łódź&gt; \"Zażółć\" 'gęślą'\t𝄞</ram:Name>\n",
          "        <ram:LineOne>ul. Długa 1&#13;\nlok. 2</ram:LineOne>\n"},
         {"&#x", "&quot;", "&apos;"},
         {}},
        {"Line net 10.125: half to even in the line, money in the group",
         s_pln,
         [](Fixture& f) {
             f.lines.resize(1);
             // Exactly halfway between two cents. The line takes the even neighbour, 10.12, while
             // the group amount of the same value goes up to 10.13.
             f.lines[0].net_value("10.125");
             f.invoice.groups.clear();
             // The amounts are handed over unrounded: 23 % of 10.125 is 2.32875, written as 2.33.
             f.group(23, "10.125", "2.32875");
         },
         {"<ram:LineTotalAmount>10.12</ram:LineTotalAmount>", "<ram:BasisAmount>10.13</ram:BasisAmount>",
          "<ram:CalculatedAmount>2.33</ram:CalculatedAmount>"},
         {},
         {}},
        {"Test document: the note follows the issue date",
         s_pln,
         [](Fixture& f) { f.invoice.confirmation = true; },
         {lines_of({"    </ram:IssueDateTime>", "    <ram:IncludedNote>",
                    "      <ram:Content>TEST / MUSTER - KEINE RECHNUNG</ram:Content>", "    </ram:IncludedNote>",
                    "  </rsm:ExchangedDocument>"})},
         {},
         {}},
        {"The delivery date is its first eight characters as stored, the due date the invoice's",
         s_pln,
         [](Fixture& f) {
             // Without the time part, so eight characters are enough. The day differs from the
             // issue date 20241202, so the text searched for cannot come from there.
             f.header.delivery_date("20241130");
             // A one-digit month and day, to show that both are padded: 20250105.
             f.invoice.due_date = Date{2025, 1, 5};
         },
         {"<udt:DateTimeString format=\"102\">20241130</udt:DateTimeString>",
          "<udt:DateTimeString format=\"102\">20250105</udt:DateTimeString>"},
         {},
         {}},
    };
    return all;
}

TEST(CiiXml, ConditionalPartsAndValueForms) {
    for (const auto& v : variants()) {
        SCOPED_TRACE(v.name);
        // A new fixture for each row, so that no change carries over to the next.
        Fixture f;
        v.base(f);
        if (v.change) v.change(f);
        // Built once for the row, and all its checks search this same text. They are EXPECT
        // checks, so one run reports each text that is missing, unexpected or miscounted.
        const std::string xml = f.xml();
        for (const auto& p : v.present) EXPECT_NE(xml.find(p), std::string::npos) << "missing:\n" << p << "\nin:\n" << xml;
        for (const auto& a : v.absent) EXPECT_EQ(xml.find(a), std::string::npos) << "unexpected: " << a;
        for (const auto& [text, n] : v.counts) EXPECT_EQ(count(xml, text), n) << "count of " << text;
    }
}

TEST(CiiXml, LineTotalIsRoundedHalfToEven) {
    // Ties go to the even digit: 10.125 gives 10.12, but 10.135 gives 10.14, and a negative tie
    // behaves alike. 10.1251 lies just above the tie and goes up to 10.13. Such ties need exact
    // decimals, as binary floating point cannot hold 10.135.
    const std::pair<const char*, const char*> cases[] = {
        {"10.125", "10.12"}, {"10.135", "10.14"}, {"100.0000", "100.00"}, {"0.005", "0.00"},
        {"-10.125", "-10.12"}, {"7", "7.00"}, {"10.1251", "10.13"},
    };
    for (const auto& [net, written] : cases) {
        Fixture f;
        s_pln(f);
        f.lines.resize(1);
        f.lines[0].net_value(net);
        // The ten blanks are part of the check: the LineTotalAmount in the document's summation is
        // indented by eight, so only the amount of the line can match.
        EXPECT_NE(f.xml().find(std::string("          <ram:LineTotalAmount>") + written + "</ram:LineTotalAmount>\n"),
                  std::string::npos)
            << net;
    }
}

TEST(CiiXml, UnitCodes) {
    // Several spellings may share a code, as "szt" and "szt." or "h" and "godz" do. A unit added
    // to the writer's table belongs here too.
    const std::pair<const char*, const char*> known[] = {
        {"szt", "C62"}, {"szt.", "C62"}, {"kg", "KGM"}, {"m", "MTR"}, {"usł", "E48"}, {"h", "HUR"}, {"godz", "HUR"},
    };
    for (const auto& [unit, code] : known) {
        Fixture f;
        s_pln(f);
        f.lines.resize(1);
        f.lines[0].unit(unit);
        // The "<" behind the quantity closes the number, so 20.0000 has to be the whole value and
        // not its beginning.
        EXPECT_NE(f.xml().find(std::string("<ram:BilledQuantity unitCode=\"") + code + "\">20.0000<"), std::string::npos)
            << unit;
    }
    // Units are compared exactly: other case, a blank before or after, or "usl" without the Polish
    // letter is an unknown unit and not a near match.
    for (const char* unit : {"SZT", "szt ", " szt", "Szt.", "", "m2", "usl"}) {
        Fixture f;
        s_pln(f);
        // Changes the second line, so the test also shows that lines after the first are checked.
        f.lines[1].unit(unit);
        // The message is the unit between single quotes, which makes a stray blank visible; an
        // empty unit gives ''.
        EXPECT_EQ(failure_of<Failure>(f), std::string("'") + unit + "'");
    }
}

TEST(CiiXml, ValuesXmlCannotCarryFail) {
    // Each case spoils one field of an otherwise good invoice. XML 1.0 allows no control
    // characters except tab, LF and CR, and no surrogates, U+FFFE or U+FFFF. The product code is
    // built with an explicit length of 5, as a plain literal would end at its NUL.
    const std::vector<std::pair<const char*, std::function<void(Fixture&)>>> cases = {
        {"control character in the buyer name", [](Fixture& f) { f.header.buyer_name("Dom\x01"); }},
        {"escape character in the seller street", [](Fixture& f) { f.info.street("ul. \x1b[1m"); }},
        {"U+FFFE in a product name", [](Fixture& f) { f.invoice.names["1"] = "Gniazdo \xEF\xBF\xBE"; }},
        {"U+FFFF in the seller name", [](Fixture& f) { f.info.name("Zorza \xEF\xBF\xBF"); }},
        {"invalid UTF-8 in the buyer city", [](Fixture& f) { f.header.buyer_city("Krak\xC3"); }},
        {"an encoded surrogate in the IBAN", [](Fixture& f) { f.invoice.iban = "PL\xED\xA0\x80"; }},
        {"overlong UTF-8 in a line number", [](Fixture& f) {
             // These two bytes are an overlong form of "1" (U+0031), which UTF-8 forbids although
             // the character itself would be fine.
             f.lines[0].number("\xC0\xB1");
             // Names are found by line number, so the altered number gets its own entry. The
             // number is then the only thing wrong with the line.
             f.invoice.names["\xC0\xB1"] = "x";
         }},
        {"NUL byte in the product code", [](Fixture& f) { f.lines[1].product_code(std::string("YDY\0X", 5)); }},
        {"control character in the currency attribute", [](Fixture& f) { f.invoice.currency = "PL\x02"; }},
    };
    for (const auto& [what, change] : cases) {
        Fixture f;
        s_pln(f);
        change(f);
        EXPECT_EQ(failure_of<Failure>(f), xml::kIncompatibleText) << what;
    }
}

TEST(CiiXml, VatInPlnMustBePrinted) {
    struct Case {
        const char* text;
        bool passes;
    };
    // The amount sought is 3711,06, with or without a blank between the thousands. It must not be
    // the tail of a longer number: "13 711,06" and "1 3 711,06" fail, while in "1 000,00 3 711,06"
    // the decimals ",00" have already ended the amount before it.
    const Case cases[] = {
        {"VAT w PLN: 3 711,06 zł", true},
        {"VAT w PLN:3711,06", true},
        {"VAT w PLN: 3711.06 zł", false},   // the comma form is looked for
        {"VAT w PLN: 3 711,05 zł", false},  // 3711.056741 rounds half away from zero
        {"", false},
        // the amount stands on its own, whatever follows it
        {"VAT w PLN: 3 711,06 PLN", true},
        {"Kwoty 1 000,00 3 711,06", true},      // the digits before belong to another amount
        {"VAT w PLN: 13 711,06 zł", false},     // only the tail of a longer amount
        {"VAT w PLN: 1 3 711,06 zł", false},
        {"VAT w PLN: 23.711,06 zł", false},
        {"VAT w PLN: 23711,06 zł", false},
    };
    for (const auto& c : cases) {
        Fixture f;
        s_eur(f);
        f.invoice.printout_text = c.text;
        // An empty result of failure_of means that the document was built, so one comparison
        // covers both the passing and the failing texts.
        EXPECT_EQ(failure_of<RequirementFailure>(f), c.passes ? "" : "Sprawdź VAT w PLN") << c.text;
    }
    // A K or AE invoice in EUR, and an S invoice in PLN, have no such test.
    for (auto base : {k_eur, ae_eur, s_pln}) {
        Fixture f;
        base(f);
        // An empty text cannot hold any amount, so these three would fail if the search were made
        // for them.
        f.invoice.printout_text = "";
        EXPECT_NO_THROW(f.xml());
    }
}

TEST(CiiXml, OtherFailuresOfTheFields) {
    {
        Fixture f;
        s_eur(f);
        // A decimal comma is not accepted in the stored rate. The EUR invoice is used because it
        // needs the rate to state its VAT in PLN.
        f.header.exchange_rate("4,2623");
        EXPECT_NE(failure_of<Failure>(f).find("conversion syntax error"), std::string::npos);
    }
    {
        Fixture f;
        s_pln(f);
        // The fields are found by their position, so a record cut short has to end in a failure
        // and not in an empty country code.
        f.info.resize(21);  // no seller country code or VAT identifier
        EXPECT_NE(failure_of<Failure>(f).find("out of range"), std::string::npos);
        // Makes the seller record long enough again. Both failures read "out of range", and the
        // second one is meant to come from the header record.
        f.info.resize(24);
        f.header.resize(60);  // no buyer country code
        EXPECT_NE(failure_of<Failure>(f).find("out of range"), std::string::npos);
    }
}

// The file holds the document once: a longer file already there is replaced, not
// added to or written over in part.
TEST(WriteCii, WritesTheExactBytesOnce) {
    testing::TempDir work;
    testing::write_file(work / "result.xml", kStandardRatePln + kStandardRatePln);
    Fixture f;
    s_pln(f);
    // Takes the folder only; the name result.xml is the writer's own.
    write_cii(f.built(), work.path());
    EXPECT_EQ(testing::read_file(work / "result.xml"), kStandardRatePln);
}

// Both the printout test and the unit check must fail before the file is created, so that no
// partial or unchecked document is left behind.
TEST(WriteCii, NothingIsWrittenWhenATestFails) {
    testing::TempDir work;
    Fixture f;
    s_eur(f);
    f.invoice.printout_text = "bez kwoty";
    EXPECT_THROW(write_cii(f.built(), work.path()), RequirementFailure);
    // Puts the printout right, so that the second attempt gets past that test and fails at the
    // unit.
    f.invoice.printout_text = "VAT w PLN: 3 711,06";
    f.lines[0].unit("SZT");
    EXPECT_THROW(write_cii(f.built(), work.path()), Failure);
    // Both attempts used the same folder, so this one check covers them both.
    EXPECT_FALSE(fs::exists(work / "result.xml"));
}

TEST(WriteCii, AFolderThatCannotBeWrittenNamesThePath) {
    testing::TempDir parent;
    // Never created: the writer is expected to report the missing folder, not to make it.
    const fs::path missing = parent / "gone";
    Fixture f;
    s_pln(f);
    const std::string message = message_of<Failure>([&] { write_cii(f.built(), missing); });
    EXPECT_TRUE(contains(message, (missing / "result.xml").string())) << message;
    // The system's own text for the error has to be in the message, next to the full path of the
    // file.
    EXPECT_TRUE(contains(message, "No such file or directory")) << message;
}

// The Factur-X EN 16931 schema as the build installs it (target facturx_resources).
const xml::Schema& facturx_schema() {
    // Loaded at the first call and shared by the schema tests after that. If loading throws, the
    // next call tries again.
    static const xml::Schema schema(testing::app_dir() / "facturx" / "Factur-X_EN16931.xsd");
    return schema;
}

TEST(CiiSchema, ProducedDocumentsAreValid) {
    const std::vector<std::pair<const char*, std::function<void(Fixture&)>>> cases = {
        {"S PLN", s_pln},
        {"S EUR", s_eur},
        {"K", k_eur},
        {"AE", ae_eur},
        {"S test document without NIP, empty postcode",
         [](Fixture& f) {
             s_pln(f);
             f.invoice.confirmation = true;
             f.header.buyer_nip("");
             f.invoice.buyer_postcode = "";
         }},
    };
    for (const auto& [name, make] : cases) {
        Fixture f;
        make(f);
        // Goes through the written text and not a tree in memory, so the check also covers
        // parsing, and line numbers refer to the text as written.
        auto doc = xml::parse(f.xml(), "result.xml");
        auto error = facturx_schema().first_error(doc.get());
        // The parts behind << are evaluated only when the check fails, which is just when error
        // holds a value to read.
        EXPECT_FALSE(error.has_value()) << name << ": line " << error->line << ": " << error->message;
    }
}

TEST(CiiSchema, AnElementOutOfPlaceIsReportedWithItsLine) {
    Fixture f;
    s_pln(f);
    std::string bytes = f.xml();
    // The indentation and the code 380 make this text unique: the other TypeCode elements hold VAT
    // or 30.
    const std::string type = "    <ram:TypeCode>380</ram:TypeCode>\n";
    // If the writer no longer produced this text, find would return npos and erase would throw, so
    // the test cannot go on with an unchanged document.
    bytes.erase(bytes.find(type), type.size());
    auto doc = xml::parse(bytes, "result.xml");
    auto error = facturx_schema().first_error(doc.get());
    // An ASSERT, as the lines below read from error and must not run when it is empty.
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->line, 10);  // the IssueDateTime that now follows the ID
    EXPECT_NE(error->message.find("IssueDateTime"), std::string::npos) << error->message;
    // libxml2 ends its messages with a line break, which must be removed before the text goes into
    // a message of our own.
    EXPECT_NE(error->message.back(), '\n');
}

TEST(XmlUtil, ReadsBackThroughXPath) {
    Fixture f;
    s_pln(f);
    auto doc = xml::parse(f.xml(), "result.xml");
    xml::XPath xpath(doc.get());
    // XPath looks up prefixes among those registered here and not in the document's own
    // declarations, so each prefix used below has to be added first.
    xpath.add_namespace("rsm", std::string(kRsmNamespace));
    xpath.add_namespace("ram", std::string(kRamNamespace));
    xpath.add_namespace("udt", std::string(kUdtNamespace));
    EXPECT_EQ(xpath.first_text("//rsm:ExchangedDocument/ram:ID"), "FS 12/2024");
    EXPECT_EQ(xpath.first_text("//ram:SellerTradeParty/ram:Name"), "Zorza Technika Sp. z o.o.");
    EXPECT_EQ(xpath.first_text("//ram:IssueDateTime/udt:DateTimeString"), "20241202");
    EXPECT_EQ(xpath.nodes("//ram:IncludedSupplyChainTradeLineItem").size(), 2u);
    // An element that is not there gives an empty optional, which a caller can tell from an
    // element with empty text.
    EXPECT_FALSE(xpath.first_text("//ram:IncludedNote").has_value());
    // A prefix that was not registered is a failure and not an empty list, so a misspelt prefix
    // does not pass for a missing element.
    EXPECT_THROW(xpath.nodes("//nope:ID"), Failure);
}

TEST(XmlUtil, ParseFailureNamesTheLine) {
    const std::string message = message_of<Failure>([] { xml::parse("<a>\n<b>\n</a>\n", "broken.xml"); });
    EXPECT_TRUE(contains(message, "broken.xml:3: ")) << message;
}

TEST(XmlUtil, AttributesKeepNonAsciiRaw) {
    auto doc = xml::new_document();
    xmlNode* root = xmlNewDocNode(doc.get(), nullptr, BAD_CAST "a", nullptr);
    // From here on the document owns the root and frees it with the rest of the tree.
    xmlDocSetRootElement(doc.get(), root);
    xmlNewProp(root, BAD_CAST "k", BAD_CAST "żółw \"x\"");
    // Empty content, to show that the element is still written as a start tag and an end tag.
    xmlNewTextChild(root, nullptr, BAD_CAST "b", BAD_CAST "");
    // Quotes inside an attribute value are escaped, unlike those in element text. The child is
    // indented by two blanks, and no line break follows the last tag.
    EXPECT_EQ(xml::indented(root), "<a k=\"żółw &quot;x&quot;\">\n  <b></b>\n</a>");
    // The accepting side of the text check: the three control characters XML allows, a character
    // of four bytes, and U+FFFD, the direct neighbour of the refused U+FFFE.
    EXPECT_TRUE(xml::is_xml_text("tab\tLF\nCR\r \xF0\x9F\x98\x80 \xEF\xBF\xBD"));
}

}  // namespace
}  // namespace ridara
