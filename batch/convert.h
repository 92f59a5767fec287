#pragma once
// The per-invoice pipeline: reconcile, prepare, write the CII XML, package,
// prove. The first failure of any stage ends it.
#include "invoice/epp.h"
#include "invoice/index.h"
#include "invoice/reconcile.h"
#include "invoice/settings.h"

#include <filesystem>
#include <string>

namespace ridara {

struct Validators;

struct Converted {
    std::string base_name;  // output base name, e.g. FS_12_2024_ZUGFeRD
    std::string info;       // info text, e.g. "S · 1230.00 PLN"
};

// Safe to run for several invoices at once, each on its own thread and in its own
// work folder; `home` is the application directory (its Factur-X and FA(3)
// resources). An invoice that is no test document also gets its FA(3) file in the
// work folder, unless the settings turn it off.
Converted convert(const EppContents& epp, const FsDocument& document, const PdfIndex& index,
                  const std::filesystem::path& work, const Validators& validators,
                  const std::filesystem::path& home, const Settings& settings = Settings{});

// "TEST_" for a test document, the invoice number with every character that is
// no Unicode letter or number nor "_", "." or "-" replaced by "_", and "_ZUGFeRD".
std::string output_base_name(const Invoice& invoice);
// Category, " · ", gross total, " ", currency, and the country note.
std::string info_text(const Invoice& invoice);

}  // namespace ridara
