// The parts of the launcher's platform interface that are the same everywhere.
#include "platform/launch.h"

namespace ridara::platform {

namespace {

// One word as CommandLineToArgvW reads it back: quotes only around words with a
// blank or a tab; backslashes are doubled only where they stand before a quote
// (an escaped one or the closing one).
void append_quoted(std::string& out, std::string_view word) {
    if (word.empty()) {
        out += "\"\"";
        return;
    }
    bool blank = word.find_first_of(" \t") != std::string_view::npos;
    if (blank) out += '"';
    std::size_t backslashes = 0;
    for (char c : word) {
        if (c == '\\') {
            ++backslashes;
        } else {
            if (c == '"') out.append(backslashes + 1, '\\');
            backslashes = 0;
        }
        out += c;
    }
    if (blank) {
        out.append(backslashes, '\\');
        out += '"';
    }
}

}  // namespace

std::string quote_command_line(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words) {
        if (!out.empty()) out += ' ';
        append_quoted(out, word);
    }
    return out;
}

}  // namespace ridara::platform
