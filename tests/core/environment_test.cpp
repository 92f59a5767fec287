// The Polish texts of the machine's own failures, and the room check before writing.
#include "core/environment.h"

#include "core/failure.h"
#include "core/tempfolder.h"
#include "support/checks.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>

namespace ridara {
namespace {

using ridara::testing::message_of;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds the standard library's own exception with one path and a portable std::errc code, so the
// table can vary the cause and the place without touching a disk.
fs::filesystem_error fs_error(std::errc code, const char* path) {
    return fs::filesystem_error("cannot write", fs::path(path), std::make_error_code(code));
}

// Each row feeds one exception through environment_text and compares the Polish text. Where the
// exception holds or quotes a path, the text names that path; otherwise it falls back on the
// result folder. A null expectation means the function must return nullopt, which leaves the
// failure's own text in force.
TEST(EnvironmentText, NamesTheCauseAndThePlaceOrLeavesTheTextAlone) {
    // Stands in for the place when a failure carries no path: "cannot fwrite: No space left on
    // device" becomes "Brak miejsca na dysku: /wyniki/łódź". The u8 literal fixes the encoding of
    // the Polish letters, whatever the platform's narrow encoding is.
    const fs::path dest = fs::path(u8"/wyniki/łódź");
    struct Case {
        const char* what;
        // A factory returning a pointer keeps the dynamic type, which separates the
        // RequirementFailure row from a plain Failure; storing std::exception by value would slice
        // it away.
        std::function<std::unique_ptr<std::exception>()> make;
        const char* expected;  // null: the failure keeps its own text
    } cases[] = {
        {"full disk", [] { return std::make_unique<fs::filesystem_error>(fs_error(std::errc::no_space_on_device, "/wyniki/LOG/a.xml")); },
         "Brak miejsca na dysku: /wyniki/LOG/a.xml"},
        {"full disk, our own writer", [] { return std::make_unique<platform::NoSpace>("cannot write file", fs::path("/wyniki/LOG/b.xml"), std::make_error_code(std::errc::no_space_on_device)); },
         "Brak miejsca na dysku: /wyniki/LOG/b.xml"},
        {"too long", [] { return std::make_unique<fs::filesystem_error>(fs_error(std::errc::filename_too_long, "/wyniki/aaa")); },
         "Zbyt długa ścieżka: /wyniki/aaa"},
        {"vanished", [] { return std::make_unique<fs::filesystem_error>(fs_error(std::errc::no_such_file_or_directory, "/w/x.pdf")); },
         "Plik zniknął w trakcie pracy: /w/x.pdf"},
        {"a printout that vanished", [] { return std::make_unique<Failure>("cannot open PDF /we/FS 1.pdf: no such file"); },
         "Plik zniknął w trakcie pracy: /we/FS 1.pdf"},
        {"MuPDF's write", [] { return std::make_unique<Failure>("cannot fwrite: No space left on device"); },
         "Brak miejsca na dysku: /wyniki/łódź"},
        {"a quota", [] { return std::make_unique<Failure>("cannot write: Disk quota exceeded"); },
         "Brak miejsca na dysku: /wyniki/łódź"},
        {"Windows", [] { return std::make_unique<Failure>("There is not enough space on the disk."); },
         "Brak miejsca na dysku: /wyniki/łódź"},
        {"memory", [] { return std::make_unique<std::bad_alloc>(); },
         "Zabrakło pamięci operacyjnej w katalogu wyniku /wyniki/łódź"},
        {"a refusal keeps its fixed text", [] { return std::make_unique<RequirementFailure>("No space left on device"); }, nullptr},
        {"already ours", [] { return std::make_unique<Failure>("Brak miejsca na dysku: nie zapisano /w/a"); }, nullptr},
        {"no permission", [] { return std::make_unique<fs::filesystem_error>(fs_error(std::errc::permission_denied, "/w")); }, nullptr},
        {"anything else", [] { return std::make_unique<Failure>("Zmiana linków"); }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The exception lives until the end of this statement, and the text is compared after it
        // is gone.
        const auto text = environment_text(*c.make(), dest);
        // Comparing whole optionals reports a missing text as a failed check instead of
        // dereferencing an empty value.
        if (c.expected) EXPECT_EQ(text, std::optional<std::string>(c.expected));
        else EXPECT_EQ(text, std::nullopt);
    }
}

// Seconds are written without needless decimals and with a decimal comma: 120s gives "120 s",
// 1500ms gives "1,5 s".
TEST(EnvironmentText, ToolTextsNameTheFile) {
    EXPECT_EQ(time_out_text("veraPDF", "/x/FS 1.pdf", 120s), "veraPDF nie skończył sprawdzania pliku /x/FS 1.pdf w ciągu 120 s");
    EXPECT_EQ(time_out_text("veraPDF", "/x/a.pdf", 1500ms), "veraPDF nie skończył sprawdzania pliku /x/a.pdf w ciągu 1,5 s");
    EXPECT_EQ(out_of_memory_text("veraPDF", "/x/a.pdf"), "veraPDF: zabrakło pamięci przy sprawdzaniu pliku /x/a.pdf");
    // The bare "Java heap space" must be recognised as well as the full exception line, while an
    // ordinary validation sentence must not be.
    EXPECT_TRUE(says_out_of_memory("Exception in thread \"main\" java.lang.OutOfMemoryError: Java heap space"));
    EXPECT_TRUE(says_out_of_memory("Java heap space"));
    EXPECT_FALSE(says_out_of_memory("The font programs shall be embedded"));
}

TEST(RequireRoom, RefusesWhenTheDiskHasLessThanAsked) {
    testing::TempDir dir;
    require_room(dir.path(), 1);
    // Half of the largest uintmax_t, 2^63 - 1 bytes where the type has 64 bits, is more than a
    // disk offers. The line before asks for one byte and has to return without throwing.
    const std::string message = message_of<Failure>([&] { require_room(dir.path(), ~std::uintmax_t(0) / 2); });
    // Just the beginning is compared, since the figures that follow depend on the machine.
    EXPECT_TRUE(message.starts_with("Brak miejsca na dysku: " + dir.path().string() + " (potrzeba "))
        << message;
}

TEST(TempFolderTest, PrivateAndRemovedWithItsContents) {
    testing::TempDir parent;
    fs::path kept;
    {
        TempFolder folder(parent.path(), "cli");
        kept = folder.path();
        EXPECT_EQ(kept.parent_path(), parent.path());
        EXPECT_TRUE(kept.filename().string().starts_with("cli"));
        // Three characters of the "cli" prefix plus eight more make 11.
        EXPECT_EQ(kept.filename().string().size(), 11u);
#ifndef _WIN32
        // The mask drops special bits outside the rwx sets, such as an inherited set-group-ID bit,
        // so the check is for exactly 0700.
        EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
        // Nested content means the destructor has to remove recursively; a plain remove fails on a
        // folder that is not empty.
        fs::create_directories(kept / "a" / "b");
        testing::write_file(kept / "a" / "b" / "c.txt", "x");
    }
    // The inner scope has ended, so the destructor has run; kept is a separate copy of the path
    // and still usable.
    EXPECT_FALSE(fs::exists(kept));
}

}  // namespace
}  // namespace ridara
