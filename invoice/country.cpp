/*
 * Decides which EU country a supply goes to and builds the note that names it. Each delivery label
 * in the printout text is matched, and the text after it, up to the next label, is reduced to
 * candidate words that are looked up as country codes or names. A label must yield exactly one
 * country and all labels must agree; otherwise the invoice is refused rather than guessed at. Only
 * a text without labels falls back to the buyer's country. Both routes end in the same check,
 * which refuses PL and codes outside the EU table.
 */
#include "invoice/country.h"

#include "core/failure.h"
#include "core/pattern.h"
#include "core/text.h"

#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace ridara {

namespace {

struct Country {
    std::string_view code, name;
};

// The member states of the European Union with their Polish names. Greece is GR.
constexpr std::array<Country, 27> EU{{
    {"AT", "Austria"},   {"BE", "Belgia"},     {"BG", "Bułgaria"},  {"HR", "Chorwacja"}, {"CY", "Cypr"},
    {"CZ", "Czechy"},    {"DK", "Dania"},      {"EE", "Estonia"},   {"FI", "Finlandia"}, {"FR", "Francja"},
    {"GR", "Grecja"},    {"ES", "Hiszpania"},  {"NL", "Holandia"},  {"IE", "Irlandia"},  {"LT", "Litwa"},
    {"LU", "Luksemburg"}, {"LV", "Łotwa"},     {"MT", "Malta"},     {"DE", "Niemcy"},    {"PL", "Polska"},
    {"PT", "Portugalia"}, {"RO", "Rumunia"},   {"SK", "Słowacja"},  {"SI", "Słowenia"},  {"SE", "Szwecja"},
    {"HU", "Węgry"},     {"IT", "Włochy"},
}};

// Country names in other languages that printouts use, already case-folded.
constexpr std::array<Country, 13> kOtherNames{{
    {"DE", "deutschland"}, {"DE", "germany"},     {"PL", "poland"},  {"PL", "polen"},   {"CZ", "czechia"},
    {"CZ", "tschechien"},  {"AT", "österreich"},  {"NL", "niderlandy"}, {"NL", "netherlands"}, {"FR", "france"},
    {"BE", "belgium"},     {"IT", "italy"},       {"ES", "spain"},
}};

// Case-folded country name -> code.
const std::map<std::string, std::string>& NAMES() {
    // Lookup goes word by word, so only single-word names can ever match; a name with a space in
    // it would need a change in candidates() too.
    static const std::map<std::string, std::string> names = [] {
        std::map<std::string, std::string> m;
        for (const auto& c : EU) m.emplace(casefold(c.name), std::string(c.code));
        for (const auto& c : kOtherNames) m.emplace(std::string(c.name), std::string(c.code));
        return m;
    }();
    return names;
}

// The alternatives are tried in this order, so "ship to country" wins over "ship to".
constexpr std::string_view kLabel =
    "\\b(kraj dostawy|państwo dostawy|adres dostawy|miejsce dostawy|kraj wysyłki do|lieferland|lieferadresse|"
    "ship to country|ship to|delivery country|delivery address)\\b";

constexpr std::string_view kStopWords =
    "\\b(?:NIP|VATIN|Nabywca|Sprzedawca|Faktura|Płatność|Razem|Tabela VAT|LP|Odbiorca|Data wystawienia)\\b";

// A word is a maximal run of letters.
constexpr std::string_view kWord = "[^\\W\\d_]+";

// Labels that introduce a whole address; every other label introduces a country name or code.
const std::set<std::string> kAddressLabels{"adres dostawy", "miejsce dostawy", "lieferadresse", "ship to",
                                           "delivery address"};

constexpr std::string_view kUnclear = "Nie można jednoznacznie ustalić kraju dostawy z PDF";
// Raised when each label is clear by itself but they differ, such as DE after one and FR after
// another; two labels both giving DE pass.
constexpr std::string_view kConflict = "Sprzeczne kraje dostawy w PDF";
constexpr std::string_view kNotEu = "Brak prawidłowego zagranicznego kraju UE dla WDT";

struct Patterns {
    Pattern label{kLabel, true};
    Pattern stop{kStopWords, true};
    Pattern word{kWord};
};

const Patterns& patterns() {
    static const Patterns p;  // compiled patterns are read-only and safe to share
    return p;
}

// Leading spaces, colons, en dashes and hyphen-minus removed.
std::string_view trim_tail(std::string_view tail) {
    // The en dash takes several bytes in UTF-8, so it is compared and removed as a string, not as
    // one char.
    constexpr std::string_view en_dash = "\u2013";
    for (;;) {
        if (!tail.empty() && (tail.front() == ' ' || tail.front() == ':' || tail.front() == '-')) {
            tail.remove_prefix(1);
        } else if (tail.starts_with(en_dash)) {
            tail.remove_prefix(en_dash.size());
        } else {
            return tail;
        }
    }
}

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    for (const auto& m : patterns().word.find_all(text)) out.emplace_back(text.substr(m.begin, m.end - m.begin));
    return out;
}

// The words a label offers as country names or codes.
std::vector<std::string> candidates(bool address, std::string_view tail) {
    if (address) {
        std::string block = first_chars(tail, 165);
        // Cutting at the stop word keeps later codes out: "Berlin, Niemcy NIP PL123" leaves Berlin
        // and Niemcy, while an uncut PL would be a second country and fail the label.
        if (auto stop = patterns().stop.search(block)) block.resize(stop->begin);
        return words(block);
    }
    std::vector<std::string> found = words(first_chars(tail, 50));
    if (found.empty()) return {};
    std::string word = found.front();
    // Only here is a two-letter word raised to upper case, so "de" counts as DE. In an address it
    // stays as printed, so the "de" of a street name is not taken for Germany.
    if (length(word) == 2) word = upper(word);
    return {word};
}

// Codes match only in upper case, names in any case; an empty result means the word is neither.
std::string code_of(const std::string& word) {
    if (is_eu_code(word)) return word;
    auto it = NAMES().find(casefold(word));
    return it == NAMES().end() ? std::string() : it->second;
}

}  // namespace

// Case-sensitive, and true for PL, so a caller that needs a foreign country must exclude PL
// itself.
bool is_eu_code(std::string_view code) {
    for (const auto& c : EU)
        if (c.code == code) return true;
    return false;
}


Delivery delivery(std::string_view document_text, std::string_view buyer_country) {
    auto marks = patterns().label.find_all(document_text);
    std::set<std::string> found;
    for (size_t i = 0; i < marks.size(); ++i) {
        // Ending at the next label keeps that label's country from being counted for this one.
        size_t end = i + 1 < marks.size() ? marks[i + 1].begin : document_text.size();
        std::string_view tail = trim_tail(document_text.substr(marks[i].end, end - marks[i].end));
        bool address = kAddressLabels.contains(casefold(document_text.substr(marks[i].begin, marks[i].end - marks[i].begin)));
        // A set, so "DE" and "Niemcy" in one address count as a single country.
        std::set<std::string> codes;
        for (const auto& word : candidates(address, tail))
            if (auto code = code_of(word); !code.empty()) codes.insert(code);
        require(codes.size() == 1, kUnclear);
        found.insert(*codes.begin());
    }
    require(found.size() <= 1, kConflict);
    // With labels present, found holds exactly one code here, since each label either added its
    // code or failed above.
    std::string country = marks.empty() ? upper(strip(buyer_country)) : *found.begin();
    require(is_eu_code(country) && country != "PL", kNotEu);
    std::string source = marks.empty() ? "przyjęto kraj nabywcy z EPP" : "PDF";
    return {country, " \u00B7 WDT " + country + " (" + source + ")"};
}

}  // namespace ridara
