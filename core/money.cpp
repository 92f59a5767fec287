#include "core/money.h"

namespace ridara {

// Decimal::fixed writes a value that rounds to zero without a sign.
std::string money(const Decimal& value) { return value.fixed(2); }

std::string money(std::string_view text) { return money(Decimal::parse(text)); }

}  // namespace ridara
