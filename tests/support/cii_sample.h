#pragma once
// A CII invoice for the tests of the PDF stages.
#include <string>
#include <string_view>

namespace ridara::testing {

// A small EN 16931 invoice (S, 23 %, PLN, FS 12/2025 of 7 March 2025) laid out as
// the CII writer lays it out: valid against the Factur-X schema and breaking no
// Schematron rule. The document's ram:ID stands on line 9. The names are put in
// as they are, so a name with & or < must come escaped.
std::string cii_sample(std::string_view seller = "Alfa", std::string_view buyer = "Beta");

// `text` with the first `from` replaced by `to`; throws when `text` has no `from`.
std::string replaced(std::string_view text, std::string_view from, std::string_view to);

}  // namespace ridara::testing
