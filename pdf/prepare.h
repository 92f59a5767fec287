#pragma once
// PDF preparation: the printout as a PDF/A-3b base for packaging.
#include "core/mupdf.h"

#include <filesystem>
#include <string_view>

namespace ridara {

// The marking of a test document's pages, drawn in red (DeviceRGB 0.78 0 0).
inline constexpr std::string_view kTestMarking = "TEST / MUSTER - NIE WYSYLAC - KEINE RECHNUNG";

// Works on the open printout (never on its file) and writes base.pdf.
void prepare(mupdf::Document& printout, bool test, const std::filesystem::path& base_pdf);

}  // namespace ridara
