#pragma once
// The CII invoice writer: the reconciled invoice as EN 16931 Cross Industry Invoice XML.
#include "invoice/reconcile.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace ridara {

// The three namespaces of the document, declared on its root in this order.
inline constexpr std::string_view kRsmNamespace = "urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100";
inline constexpr std::string_view kRamNamespace =
    "urn:un:unece:uncefact:data:standard:ReusableAggregateBusinessInformationEntity:100";
inline constexpr std::string_view kUdtNamespace = "urn:un:unece:uncefact:data:standard:UnqualifiedDataType:100";

// The exact bytes of result.xml (builds the whole tree; makes the PLN VAT test).
std::string cii_xml(const Invoice& invoice);
// Writes result.xml into the work folder in one go.
void write_cii(const Invoice& invoice, const std::filesystem::path& work);

}  // namespace ridara
