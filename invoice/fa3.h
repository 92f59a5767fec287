#pragma once
// The FA(3) writer: the reconciled invoice as Poland's structured e-invoice (the
// KSeF form FA (3), schema 1-0E), proven against the official schema. The file is
// for the user to upload with their own KSeF tool; nothing is sent anywhere.
#include "invoice/reconcile.h"
#include "invoice/settings.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace ridara {

inline constexpr std::string_view kFa3Namespace = "http://crd.gov.pl/wzor/2025/06/25/13775/";
// Inside the application directory's fa3/ folder; it includes the other three by relative path.
inline constexpr std::string_view kFa3SchemaFile = "schemat_FA(3)_v1-0E.xsd";
inline constexpr std::string_view kFa3Invalid = "Faktura FA(3) niezgodna ze schematem";

// What a reverse-charge (AE) supply is in FA(3), by the buyer's country: a Polish
// buyer is the domestic reverse charge ("oo", P_13_10), a buyer in another member
// state an EU service ("np II", P_13_9), any other buyer a supply outside Poland
// ("np I", P_13_8).
enum class ReverseCharge { domestic, eu_service, outside };
// From the header's buyer country code, or the prefix of the buyer's VAT
// identifier when that field is empty; EL counts as Greece.
ReverseCharge reverse_charge_kind(std::string_view buyer_country, std::string_view buyer_vat);

// DataWytworzeniaFa: the UTC time as YYYY-MM-DDThh:mm:ssZ.
std::string fa3_time(std::chrono::system_clock::time_point time);

// The exact bytes of the FA(3) XML, created at `created` (see fa3_time).
std::string fa3_xml(const Invoice& invoice, const SellerMarkers& markers, std::string_view created);
// Validates the bytes against the schema in `schema_dir`; the first error raises a
// Failure: kFa3Invalid, the line and libxml2's text.
void check_fa3(std::string_view bytes, const std::filesystem::path& schema_dir);
// Writes, proves and keeps the FA(3) XML in the work folder (WorkFiles::fa3_xml).
void write_fa3(const Invoice& invoice, const SellerMarkers& markers, const std::filesystem::path& schema_dir,
               const std::filesystem::path& work);

}  // namespace ridara
