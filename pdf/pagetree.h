#pragma once
// The page tree as it is, not as its /Count entries claim: MuPDF numbers pages
// by the /Count of each node, so a tree whose counts lie, or which lists one
// object in two places, shows other pages than it holds.
#include "core/mupdf.h"

#include <string_view>

namespace ridara::pagetree {

inline constexpr std::string_view kListedTwice = "Drzewo stron PDF wymienia ten sam obiekt więcej niż raz";
inline constexpr std::string_view kCountWrong = "Liczba stron PDF niezgodna z wpisem /Count drzewa stron";

// Refuses a document whose page tree lists one object (page or node) twice, or
// has a node whose /Count differs from the number of pages below it.
void require_sound(const mupdf::Document& doc);

}  // namespace ridara::pagetree
