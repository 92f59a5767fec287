// ISO 13616 IBAN validation: check digits by ISO 7064 MOD 97-10 and the length
// that the IBAN registry fixes for each country.
#include "invoice/reconcile.h"

#include <string>
#include <string_view>

namespace ridara {

namespace {

struct RegistryEntry {
    char country[3];
    int length;  // whole IBAN, country code and check digits included
};

// Countries of the SWIFT IBAN registry and the length of their IBANs.
constexpr RegistryEntry REGISTRY[] = {
    {"AD", 24}, {"AE", 23}, {"AL", 28}, {"AT", 20}, {"AZ", 28}, {"BA", 20}, {"BE", 16}, {"BG", 22}, {"BH", 22},
    {"BI", 27}, {"BR", 29}, {"BY", 28}, {"CH", 21}, {"CR", 22}, {"CY", 28}, {"CZ", 24}, {"DE", 22}, {"DJ", 27},
    {"DK", 18}, {"DO", 28}, {"EE", 20}, {"EG", 29}, {"ES", 24}, {"FI", 18}, {"FK", 18}, {"FO", 18}, {"FR", 27},
    {"GB", 22}, {"GE", 22}, {"GI", 23}, {"GL", 18}, {"GR", 27}, {"GT", 28}, {"HN", 28}, {"HR", 21}, {"HU", 28},
    {"IE", 22}, {"IL", 23}, {"IQ", 23}, {"IS", 26}, {"IT", 27}, {"JO", 30}, {"KW", 30}, {"KZ", 20}, {"LB", 28},
    {"LC", 32}, {"LI", 21}, {"LT", 20}, {"LU", 20}, {"LV", 21}, {"LY", 25}, {"MC", 27}, {"MD", 24}, {"ME", 22},
    {"MK", 19}, {"MN", 20}, {"MR", 27}, {"MT", 31}, {"MU", 30}, {"NI", 28}, {"NL", 18}, {"NO", 15}, {"OM", 23},
    {"PK", 24}, {"PL", 28}, {"PS", 29}, {"PT", 25}, {"QA", 29}, {"RO", 24}, {"RS", 22}, {"RU", 33}, {"SA", 24},
    {"SC", 31}, {"SD", 18}, {"SE", 24}, {"SI", 19}, {"SK", 24}, {"SM", 27}, {"SO", 23}, {"ST", 25}, {"SV", 28},
    {"TL", 23}, {"TN", 24}, {"TR", 26}, {"UA", 29}, {"VA", 22}, {"VG", 24}, {"XK", 20}, {"YE", 30},
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

int registered_length(std::string_view country) {
    for (const auto& e : REGISTRY)
        if (country == e.country) return e.length;
    return 0;
}

// Spaces, hyphens and points removed, ASCII letters upper-cased.
std::string compact(std::string_view candidate) {
    std::string out;
    for (char c : candidate) {
        if (c == ' ' || c == '-' || c == '.') continue;
        out.push_back(c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c);
    }
    return out;
}

// The IBAN rearranged (first four characters moved to the end, letters as 10..35) modulo 97.
int mod97(std::string_view iban) {
    int rest = 0;
    auto feed = [&](char c) {
        if (is_digit(c)) {
            rest = (rest * 10 + (c - '0')) % 97;
        } else {
            rest = (rest * 100 + (c - 'A' + 10)) % 97;
        }
    };
    for (char c : iban.substr(4)) feed(c);
    for (char c : iban.substr(0, 4)) feed(c);
    return rest;
}

}  // namespace

bool valid_iban(std::string_view candidate) {
    std::string iban = compact(candidate);
    if (iban.size() < 5) return false;
    if (!is_upper(iban[0]) || !is_upper(iban[1]) || !is_digit(iban[2]) || !is_digit(iban[3])) return false;
    for (char c : iban)
        if (!is_digit(c) && !is_upper(c)) return false;
    if (mod97(iban) != 1) return false;
    int expected = registered_length(iban.substr(0, 2));
    if (expected == 0 || int(iban.size()) != expected) return false;
    if (iban.starts_with("PL")) {
        for (char c : iban.substr(4))
            if (!is_digit(c)) return false;
    }
    return true;
}

}  // namespace ridara
