#pragma once
// The CII invoice writer: the reconciled invoice as EN 16931 Cross Industry Invoice XML.
#include "reconcile.h"

#include <filesystem>
#include <string>

namespace ridara {

// The exact bytes of result.xml (builds the whole tree; makes the PLN VAT test).
std::string cii_xml(const Invoice& invoice);
// Writes result.xml into the work folder in one go.
void write_cii(const Invoice& invoice, const std::filesystem::path& work);

}  // namespace ridara
