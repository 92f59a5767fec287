#pragma once
// PDF preparation: the printout as a PDF/A-3b base for packaging.
#include "core/mupdf.h"

#include <filesystem>

namespace ridara {

// Works on the open printout (never on its file) and writes base.pdf.
void prepare(mupdf::Document& printout, bool test, const std::filesystem::path& base_pdf);

}  // namespace ridara
