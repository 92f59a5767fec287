#include "core/money.h"

namespace ridara {

std::string money(const Decimal& value) {
    std::string s = value.fixed(2);
    if (s == "-0.00") s = "0.00";  // a negative value that rounds to zero has no sign
    return s;
}

std::string money(std::string_view text) { return money(Decimal::parse(text)); }

}  // namespace ridara
