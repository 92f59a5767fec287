/*
 * Searches a lower-cased copy of the text for two fixed phrases, coding a hit as 1 and a miss as
 * 2. The reverse charge is coded from the caller's flag alone.
 */
#include "invoice/annotations.h"

#include "core/text.h"

#include <string>

namespace ridara {

Annotations read_annotations(std::string_view document_text, bool reverse_charge) {
    const std::string text = lower(document_text);
    auto printed = [&](std::string_view words) { return text.find(words) != std::string::npos ? 1 : 2; };
    Annotations a;
    a.cash_accounting = printed("metoda kasowa");
    a.split_payment = printed("mechanizm podzielonej płatności");
    a.reverse_charge = reverse_charge ? 1 : 2;
    return a;
}

}  // namespace ridara
