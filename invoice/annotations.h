#pragma once
// The annotations that the law makes a seller print on the invoice and that the
// export does not hold, read from the printout's document text.
#include <string_view>

namespace ridara {

// FA(3) choice values: 1 yes, 2 no.
struct Annotations {
    int cash_accounting = 2;   // P_16, "metoda kasowa"
    int reverse_charge = 2;    // P_18, "odwrotne obciążenie"
    int split_payment = 2;     // P_18A, "mechanizm podzielonej płatności"
};

// Words are looked for in the lower-cased text, so "Mechanizm podzielonej
// płatności" in a heading counts too. The reverse charge comes from the VAT
// category (the reconciliation has already required its words for AE).
Annotations read_annotations(std::string_view document_text, bool reverse_charge);

}  // namespace ridara
