// libFuzzer target: reconciliation's reader of printed numbers over arbitrary text.
// The input's first line is the export figure looked for (read as `money`, as the
// reconciliation forms it), the rest the printout's text. A crash, a sanitizer
// report, an exception or a broken invariant is a fault.
//
//   mkdir printed-corpus && cp tests/fuzz/printed-seeds/* printed-corpus/
//   build-fuzz/tests/fuzz/fuzz_printed -max_total_time=600 printed-corpus
#include "core/failure.h"
#include "core/money.h"
#include "core/text.h"
#include "invoice/printed.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// The figure as the printout writes it: a `money` text with a decimal comma.
std::string printed_figure(std::string_view line) {
    try {
        std::string figure = ridara::money(line);
        std::replace(figure.begin(), figure.end(), '.', ',');
        return figure;
    } catch (const ridara::Failure&) {
        return "0,00";
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const size_t cut = std::min(bytes.find('\n'), bytes.size());
    const std::string figure = printed_figure(bytes.substr(0, cut));
    const std::string_view text = bytes.substr(std::min(cut + 1, bytes.size()));

    (void)ridara::amount_printed(text, figure, {"", "PLN", "zł"});
    const std::u32string cell = ridara::decode_utf8(text);
    // Every word lies inside the cell, after the one before it, and a number's
    // value has the decimals it was read with.
    size_t end = 0;
    for (const auto& token : ridara::printed_tokens(cell)) {
        if (token.begin < end || token.begin >= token.end || token.end > cell.size()) std::abort();
        if (token.number && token.value.scale() != token.decimals) std::abort();
        end = token.end;
        (void)ridara::reverse_charge_mark(std::u32string_view(cell).substr(token.begin, token.end - token.begin));
    }
    return 0;
}
