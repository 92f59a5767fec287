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
    int next_run = 7;
    const auto numbers = ridara::printed_numbers(cell, next_run);
    // Every reading lies in a run handed out by this call, within its groups.
    for (const auto& number : numbers)
        if (number.run < 7 || number.run >= next_run || number.first < 0 || number.first > number.last) std::abort();
    (void)ridara::has_word(cell, U"np");
    return 0;
}
