/*
 * Takes one invoice from the parsed export to a checked hybrid PDF in its work folder, and builds
 * the file name and info text reported for it. The stages of convert() share one Invoice and the
 * files of that folder, so their order matters: the prepared printout and the XML must exist
 * before generate_from_file() joins them, and the conformance check comes after that. A stage that
 * throws leaves convert() at once, so no Converted is returned for it.
 */
#include "batch/convert.h"

#include "batch/stop.h"
#include "core/environment.h"
#include "core/money.h"
#include "core/text.h"
#include "core/workfiles.h"
#include "invoice/cii.h"
#include "invoice/fa3.h"
#include "pdf/conformance.h"
#include "pdf/contentbound.h"
#include "pdf/facturx.h"
#include "pdf/prepare.h"

namespace ridara {
namespace fs = std::filesystem;

namespace {

// What an invoice writes into the destination at most, with a margin: the prepared
// printout and the hybrid invoice in its work folder (each about the printout's
// size) and the two LOG copies.
std::uintmax_t room_needed(const fs::path& printout) {
    std::error_code ec;
    const auto size = fs::file_size(printout, ec);
    // On an error file_size() returns the largest uintmax_t, so the size is used only without one.
    // A 3 MiB printout asks for 7 MiB, an unreadable one for the 1 MiB margin alone.
    return (1u << 20) + (ec ? 0 : 2 * size);
}

}  // namespace

std::string output_base_name(const Invoice& invoice) {
    std::string name = invoice.confirmation ? "TEST_" : "";
    // Goes by code points, so a rejected character gives one "_" however many bytes it has. "1/2"
    // and "1_2" end up with the same name.
    for (char32_t c : decode_utf8(invoice.number)) {
        if (is_letter_or_number(c) || c == U'_' || c == U'.' || c == U'-') append_utf8(name, c);
        else name.push_back('_');
    }
    return name + "_ZUGFeRD";
}

std::string info_text(const Invoice& invoice) {
    return std::string(category_code(invoice.category)) + " \u00B7 " + money(invoice.gross_total) + " " + invoice.currency +
           invoice.ship_to_note;
}

Converted convert(const EppContents& epp, const FsDocument& document, const PdfIndex& index, const fs::path& work,
                  const Validators& validators, const fs::path& home, const Settings& settings) {
    Invoice invoice = reconcile(epp.info, epp.goods, epp.buyers, document, index);
    require_bounded_content(invoice.printout);
    require_room(work.parent_path(), room_needed(invoice.pdf));
    stop_point();
    const WorkFiles files(work);
    prepare(invoice.printout, invoice.confirmation, files.base_pdf());
    invoice.printout = mupdf::Document();  // the printout stays open only for preparation
    stop_point();
    write_cii(invoice, work);
    stop_point();
    if (settings.fa3 && !invoice.confirmation)
        write_fa3(invoice, settings.markers(std::string(invoice.seller().nip())), home / "fa3", work);
    stop_point();
    generate_from_file(files.base_pdf(), files.result_xml(), files.result_pdf(), "pl-PL", "alternative",
                       home / "facturx");
    stop_point();
    check_conformance(validators, work, invoice.pdf, invoice.confirmation);
    stop_point();
    return {output_base_name(invoice), info_text(invoice)};
}

}  // namespace ridara
