#pragma once
// Delivery country of an intra-Community supply, from the printout's delivery
// labels or, when it has none, from the buyer's country in the export.
#include <string>
#include <string_view>

namespace ridara {

struct Delivery {
    std::string country;  // two-letter code of an EU member state other than PL
    std::string note;     // " · WDT {country} ({source})"
};

Delivery delivery(std::string_view document_text, std::string_view buyer_country);

// A member state of the European Union by its two-letter code (Greece is GR; PL included).
bool is_eu_code(std::string_view code);

}  // namespace ridara
