#pragma once
// Amounts as the engine writes them: exactly two decimals, halves away from zero.
#include "core/decimal.h"

#include <string>
#include <string_view>

namespace ridara {

std::string money(const Decimal& value);
// Reads the text as an exact decimal first; text that is no decimal raises a Failure.
std::string money(std::string_view text);

}  // namespace ridara
