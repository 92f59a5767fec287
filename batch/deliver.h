#pragma once
// Putting a converted invoice in place: the name check, the two LOG copies and
// the move of the hybrid invoice into the destination folder.
#include "core/wholefile.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace ridara {

inline constexpr std::string_view kExists = "Plik już istnieje. Zmień katalog wyniku.";
inline constexpr std::string_view kLogIsLink = "Folder LOG jest dowiązaniem, odmowa zapisu: ";
inline constexpr std::string_view kNoSpace = "Brak miejsca na dysku: nie zapisano ";

// Writes new bytes to a file that must not exist yet (see platform::write_new_file).
using FileWriter = std::function<void(const std::filesystem::path& path, std::string_view bytes)>;

// Copies `from` into `folder` as `name`, whole or not at all: the bytes go to a new
// temporary file inside `folder`, which is then renamed over `name`. A file or link
// called `name` is replaced as a name; what a link points to is never written.
// A lack of room fails with kNoSpace and the path; the temporary file is gone on
// every path.
void copy_whole(const std::filesystem::path& from, const std::filesystem::path& folder, const std::string& name,
                const FileWriter& write);

// Steps after a successful conversion: the target `base_name`.pdf must be free in
// `dest`; `result.xml` and `veraPDF.xml` of the work folder are copied into the
// LOG folder (created when missing, refused when it is a link), and so is
// `fa3.xml` as `base_name`_FA3.xml when the work folder has one; `result.pdf`
// gets its name in `dest` without replacing anything.
void deliver(const std::filesystem::path& dest, const std::filesystem::path& work, const std::string& base_name);
// The same with the writer of the LOG copies given, for tests.
void deliver(const std::filesystem::path& dest, const std::filesystem::path& work, const std::string& base_name,
             const FileWriter& write);

}  // namespace ridara
