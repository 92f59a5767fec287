#pragma once
// A bound on how much drawing a printout may hold. An invoice's pages are a few
// dozen kilobytes of content each; a printout with megabytes of it (millions of
// invisible path operators, say) costs veraPDF gigabytes of memory and minutes, and
// is refused before it gets there.
#include "core/mupdf.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace ridara {

// Decoded content that a printout may hold at most: its pages' content streams,
// the form XObjects, tiling patterns and Type 3 glyphs they use and the normal
// appearances of their annotations, each stream counted once. Measured: the bundled
// printouts hold 13–16 kB a page (bench_content_sizes), so this is over 250 times
// the largest. veraPDF ran out of its 512 MiB heap on twice this much drawing; just
// below the bound it passes, slowly (bench_hostile_printouts with 290000 paths).
inline constexpr std::uint64_t kMaxContentBytes = 4u << 20;

// Followed by the printout's path.
inline constexpr std::string_view kTooMuchContent =
    "Wydruk zawiera więcej treści, niż może mieć faktura (ponad 4 MiB poleceń rysowania): ";

// The decoded content of the document as above, reading no further than just past
// `stop_after` bytes (so a compressed bomb costs no more than that).
std::uint64_t content_bytes(const mupdf::Document& doc, std::uint64_t stop_after);

// Refuses (RequirementFailure, kTooMuchContent and the path) a printout with more
// content than kMaxContentBytes.
void require_bounded_content(const mupdf::Document& doc);

}  // namespace ridara
