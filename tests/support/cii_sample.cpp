/*
 * Builds a small electronic invoice as XML text for tests, with the seller's and buyer's names
 * filled in. The template is private to this file, and each call works on a fresh copy, so tests
 * cannot affect one another through it. The same substitution helper is open to tests, which can
 * alter further parts of the finished text by naming the exact piece to exchange.
 */
#include "support/cii_sample.h"

#include <stdexcept>

namespace ridara::testing {
namespace {

// The XML declaration follows the opening parenthesis directly because nothing, not even a line
// break, may stand before it. The amounts agree with each other: one unit at 100.0000 makes a line
// total of 100.00, 23 percent of that is 23.00, and the sum is 123.00, which is also the amount
// due. Whoever changes one figure and wants a consistent invoice has to change those derived from
// it. The seller has a tax registration, while the buyer has only a plain ID written with dashes.
// Each name placeholder occurs once.
constexpr std::string_view kInvoice = R"(<?xml version='1.0' encoding='UTF-8'?>
<rsm:CrossIndustryInvoice xmlns:rsm="urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100" xmlns:ram="urn:un:unece:uncefact:data:standard:ReusableAggregateBusinessInformationEntity:100" xmlns:udt="urn:un:unece:uncefact:data:standard:UnqualifiedDataType:100">
  <rsm:ExchangedDocumentContext>
    <ram:GuidelineSpecifiedDocumentContextParameter>
      <ram:ID>urn:cen.eu:en16931:2017</ram:ID>
    </ram:GuidelineSpecifiedDocumentContextParameter>
  </rsm:ExchangedDocumentContext>
  <rsm:ExchangedDocument>
    <ram:ID>FS 12/2025</ram:ID>
    <ram:TypeCode>380</ram:TypeCode>
    <ram:IssueDateTime>
      <udt:DateTimeString format="102">20250307</udt:DateTimeString>
    </ram:IssueDateTime>
  </rsm:ExchangedDocument>
  <rsm:SupplyChainTradeTransaction>
    <ram:IncludedSupplyChainTradeLineItem>
      <ram:AssociatedDocumentLineDocument>
        <ram:LineID>1</ram:LineID>
      </ram:AssociatedDocumentLineDocument>
      <ram:SpecifiedTradeProduct>
        <ram:SellerAssignedID>P1</ram:SellerAssignedID>
        <ram:Name>Usługa</ram:Name>
      </ram:SpecifiedTradeProduct>
      <ram:SpecifiedLineTradeAgreement>
        <ram:NetPriceProductTradePrice>
          <ram:ChargeAmount>100.0000</ram:ChargeAmount>
        </ram:NetPriceProductTradePrice>
      </ram:SpecifiedLineTradeAgreement>
      <ram:SpecifiedLineTradeDelivery>
        <ram:BilledQuantity unitCode="C62">1.0000</ram:BilledQuantity>
      </ram:SpecifiedLineTradeDelivery>
      <ram:SpecifiedLineTradeSettlement>
        <ram:ApplicableTradeTax>
          <ram:TypeCode>VAT</ram:TypeCode>
          <ram:CategoryCode>S</ram:CategoryCode>
          <ram:RateApplicablePercent>23</ram:RateApplicablePercent>
        </ram:ApplicableTradeTax>
        <ram:SpecifiedTradeSettlementLineMonetarySummation>
          <ram:LineTotalAmount>100.00</ram:LineTotalAmount>
        </ram:SpecifiedTradeSettlementLineMonetarySummation>
      </ram:SpecifiedLineTradeSettlement>
    </ram:IncludedSupplyChainTradeLineItem>
    <ram:ApplicableHeaderTradeAgreement>
      <ram:SellerTradeParty>
        <ram:Name>{SELLER}</ram:Name>
        <ram:PostalTradeAddress>
          <ram:PostcodeCode>00-001</ram:PostcodeCode>
          <ram:LineOne>ul. Prosta 1</ram:LineOne>
          <ram:CityName>Warszawa</ram:CityName>
          <ram:CountryID>PL</ram:CountryID>
        </ram:PostalTradeAddress>
        <ram:SpecifiedTaxRegistration>
          <ram:ID schemeID="VA">PL5260250274</ram:ID>
        </ram:SpecifiedTaxRegistration>
      </ram:SellerTradeParty>
      <ram:BuyerTradeParty>
        <ram:ID>521-301-72-28</ram:ID>
        <ram:Name>{BUYER}</ram:Name>
        <ram:PostalTradeAddress>
          <ram:PostcodeCode>30-001</ram:PostcodeCode>
          <ram:LineOne>ul. Długa 2</ram:LineOne>
          <ram:CityName>Kraków</ram:CityName>
          <ram:CountryID>PL</ram:CountryID>
        </ram:PostalTradeAddress>
      </ram:BuyerTradeParty>
    </ram:ApplicableHeaderTradeAgreement>
    <ram:ApplicableHeaderTradeDelivery>
      <ram:ActualDeliverySupplyChainEvent>
        <ram:OccurrenceDateTime>
          <udt:DateTimeString format="102">20250307</udt:DateTimeString>
        </ram:OccurrenceDateTime>
      </ram:ActualDeliverySupplyChainEvent>
    </ram:ApplicableHeaderTradeDelivery>
    <ram:ApplicableHeaderTradeSettlement>
      <ram:InvoiceCurrencyCode>PLN</ram:InvoiceCurrencyCode>
      <ram:SpecifiedTradeSettlementPaymentMeans>
        <ram:TypeCode>30</ram:TypeCode>
        <ram:PayeePartyCreditorFinancialAccount>
          <ram:IBANID>PL61109010140000071219812874</ram:IBANID>
        </ram:PayeePartyCreditorFinancialAccount>
      </ram:SpecifiedTradeSettlementPaymentMeans>
      <ram:ApplicableTradeTax>
        <ram:CalculatedAmount>23.00</ram:CalculatedAmount>
        <ram:TypeCode>VAT</ram:TypeCode>
        <ram:BasisAmount>100.00</ram:BasisAmount>
        <ram:CategoryCode>S</ram:CategoryCode>
        <ram:RateApplicablePercent>23</ram:RateApplicablePercent>
      </ram:ApplicableTradeTax>
      <ram:SpecifiedTradePaymentTerms>
        <ram:DueDateDateTime>
          <udt:DateTimeString format="102">20250321</udt:DateTimeString>
        </ram:DueDateDateTime>
      </ram:SpecifiedTradePaymentTerms>
      <ram:SpecifiedTradeSettlementHeaderMonetarySummation>
        <ram:LineTotalAmount>100.00</ram:LineTotalAmount>
        <ram:TaxBasisTotalAmount>100.00</ram:TaxBasisTotalAmount>
        <ram:TaxTotalAmount currencyID="PLN">23.00</ram:TaxTotalAmount>
        <ram:GrandTotalAmount>123.00</ram:GrandTotalAmount>
        <ram:DuePayableAmount>123.00</ram:DuePayableAmount>
      </ram:SpecifiedTradeSettlementHeaderMonetarySummation>
    </ram:ApplicableHeaderTradeSettlement>
  </rsm:SupplyChainTradeTransaction>
</rsm:CrossIndustryInvoice>
)";

}  // namespace

// Exchanges only the first occurrence: replacing "-" by "+" in "a-b-c" gives "a+b-c". A short
// `from` can therefore hit an earlier place than intended; in the invoice "100.00" first matches
// inside the unit price 100.0000, so including the surrounding tag makes the choice definite. The
// search is by exact bytes, spaces and line breaks included.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
    std::string s(text);
    const size_t at = s.find(from);
    // A piece that is not found raises an error, since otherwise a test would go on with an
    // unchanged document and might pass for the wrong reason.
    if (at == std::string::npos) throw std::runtime_error("fixture has no " + std::string(from));
    return s.replace(at, from.size(), to);
}

// The names go in as they are, without XML escaping, so a caller who wants an ampersand in a
// well-formed document passes "&amp;". The seller is filled in first and stands earlier in the
// text, so its name must not itself contain "{BUYER}", or the second replacement would land there.
std::string cii_sample(std::string_view seller, std::string_view buyer) {
    // The inner result is a temporary that lives until the end of the statement, long enough for
    // the outer call to copy it.
    return replaced(replaced(kInvoice, "{SELLER}", seller), "{BUYER}", buyer);
}

}  // namespace ridara::testing
