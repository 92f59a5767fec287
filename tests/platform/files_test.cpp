#include "platform/files.h"

#include "support/support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>

#include <memory>
#else
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;
using ridara::testing::TempDir;
using ridara::testing::write_file;
using ridara::testing::read_file;

namespace {

#ifdef _WIN32
bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// The folder's access list: protected, and exactly one entry, which allows the
// current user everything.
void expect_private(const fs::path& dir) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(dir.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                    nullptr, &sd),
              DWORD(ERROR_SUCCESS));
    std::unique_ptr<void, decltype(&LocalFree)> owner(sd, &LocalFree);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED);
    ASSERT_NE(dacl, nullptr);
    ASSERT_EQ(dacl->AceCount, 1);
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Mask & FILE_ALL_ACCESS, DWORD(FILE_ALL_ACCESS));

    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    unsigned char buffer[512];
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size));
    CloseHandle(token);
    EXPECT_TRUE(EqualSid(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &allowed->SidStart));
}
#else
void expect_private(const fs::path& dir) {
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}
#endif

TEST(PrivateDirectory, IsTheUsersAloneAndNeverTakesAnExistingName) {
    TempDir dest;
    // A name with Polish letters, as destinations often have.
    const fs::path dir = dest.path() / fs::path(u8"praca — Łódź");
    EXPECT_TRUE(ridara::platform::create_private_directory(dir));
    EXPECT_FALSE(ridara::platform::create_private_directory(dir));
    EXPECT_THROW(ridara::platform::create_private_directory(dest.path() / "missing" / "x"), fs::filesystem_error);
#ifdef _WIN32
    // Wine 8 keeps no access list given at creation: it answers with one derived
    // from the Unix mode.
    if (under_wine()) GTEST_SKIP() << "access lists are not kept under Wine";
#endif
    expect_private(dir);
}

TEST(PublishFile, GivesTheNewNameAndNeverReplaces) {
    TempDir dest;
    const fs::path work = dest / "work";
    ASSERT_TRUE(ridara::platform::create_private_directory(work));
    write_file(work / "result.pdf", "new");
    write_file(dest / "taken.pdf", "old");
    EXPECT_THROW(ridara::platform::publish_file(work / "result.pdf", dest / "taken.pdf"), fs::filesystem_error);
    EXPECT_EQ(read_file(dest / "taken.pdf"), "old");

    ridara::platform::publish_file(work / "result.pdf", dest / "out.pdf");
    EXPECT_EQ(read_file(dest / "out.pdf"), "new");
    std::error_code ec;
    fs::remove_all(work, ec);
    EXPECT_EQ(read_file(dest / "out.pdf"), "new");
}

namespace platform = ridara::platform;

// Full paths keep what they stand for: a network share stays one (the standard
// library's absolute() makes a drive path of it), "." and ".." go, and so does a
// trailing separator unless it ends a root.
TEST(FullPath, KeepsSharesAndExtendedFormsAndCleansTheRest) {
    struct Case {
        const char8_t* in;
        const char8_t* out;
    };
#ifdef _WIN32
    const Case cases[] = {
        {u8"\\\\serwer\\faktury\\Łódź\\..\\OUT\\", u8"\\\\serwer\\faktury\\OUT"},
        {u8"\\\\serwer\\faktury\\", u8"\\\\serwer\\faktury\\"},
        {u8"\\\\?\\UNC\\serwer\\faktury\\Łódź", u8"\\\\?\\UNC\\serwer\\faktury\\Łódź"},
        {u8"\\\\?\\C:\\faktury\\OUT", u8"\\\\?\\C:\\faktury\\OUT"},
        {u8"C:\\faktury\\.\\OUT\\", u8"C:\\faktury\\OUT"},
        {u8"C:/faktury/OUT", u8"C:\\faktury\\OUT"},
        {u8"C:\\", u8"C:\\"},
    };
#else
    const Case cases[] = {
        {u8"/faktury/./Łódź/../OUT/", u8"/faktury/OUT"},
        {u8"/", u8"/"},
        {u8"//faktury", u8"/faktury"},
    };
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(reinterpret_cast<const char*>(c.in));
        EXPECT_EQ(platform::full_path(fs::path(c.in)).native(), fs::path(c.out).native());
    }
    EXPECT_EQ(platform::full_path("OUT"), fs::current_path() / "OUT");
}

// A network share is an absolute path (the standard library on Windows takes it for
// a relative one, and the window would refuse it as a destination).
TEST(AbsolutePath, TakesSharesAndExtendedFormsAndNothingRelative) {
    struct Case {
        const char* path;
        bool absolute;
    };
#ifdef _WIN32
    const Case cases[] = {{"\\\\serwer\\faktury\\OUT", true}, {"\\\\serwer\\faktury", true}, {"\\\\serwer", false},
                          {"\\\\?\\UNC\\serwer\\faktury", true}, {"\\\\?\\C:\\OUT", true}, {"C:\\OUT", true},
                          {"C:OUT", false}, {"\\\\OUT", false}, {"\\OUT", false}, {"OUT", false}};
#else
    const Case cases[] = {{"/faktury/OUT", true}, {"faktury/OUT", false}, {"", false}};
#endif
    for (const auto& c : cases) EXPECT_EQ(platform::is_absolute_path(c.path), c.absolute) << c.path;
}

// From kLongPath characters on, Windows paths take the extended form, which
// ordinary_path takes off again; shorter ones, and every path elsewhere, stay.
TEST(LongPath, TakesTheExtendedFormFromTheLimitAndGivesItBack) {
    const std::string tail(platform::kLongPath, 'x');
    struct Case {
        std::string in;
        std::string extended;
    };
#ifdef _WIN32
    const Case cases[] = {
        {"C:\\faktury\\OUT", "C:\\faktury\\OUT"},
        {"C:\\" + tail, "\\\\?\\C:\\" + tail},
        {"C:/" + tail, "\\\\?\\C:\\" + tail},
        {"\\\\serwer\\faktury\\" + tail, "\\\\?\\UNC\\serwer\\faktury\\" + tail},
        {"\\\\?\\C:\\" + tail, "\\\\?\\C:\\" + tail},
    };
#else
    const Case cases[] = {{"/faktury/OUT", "/faktury/OUT"}, {"/" + tail, "/" + tail}};
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        const fs::path extended = platform::long_path(fs::path(c.in));
        EXPECT_EQ(extended, fs::path(c.extended));
        EXPECT_EQ(platform::ordinary_path(extended), platform::ordinary_path(platform::full_path(fs::path(c.in))));
    }
}

// Folders past the classic limit of 260 characters are made, listed and removed.
TEST(LongPath, FoldersPastTheClassicLimitAreMadeListedAndRemoved) {
    TempDir dest;
    const fs::path top = dest.path() / "t";
    fs::path path = top;
    while (path.native().size() < 320) path /= fs::path(u8"folder_Łódź_0123456789_abcdefghij");
    const fs::path deep = platform::long_path(path);
    std::error_code ec;
    platform::create_directories(deep, ec);
    ASSERT_FALSE(ec) << ec.message();
    platform::write_new_file(deep / "result.xml", "x");
    const auto entries = platform::list_folder(deep, ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].filename(), "result.xml");
    EXPECT_TRUE(platform::is_folder(deep));
    EXPECT_FALSE(platform::is_folder(entries[0]));
    // Removed from the bottom up with the system's own calls.
    EXPECT_TRUE(platform::remove(entries[0], ec)) << ec.message();
    for (fs::path p = deep;; p = p.parent_path()) {
        EXPECT_TRUE(platform::remove(p, ec)) << ec.message();
        if (ec || platform::ordinary_path(p) == top) break;
    }
    EXPECT_FALSE(platform::is_folder(top));
    EXPECT_FALSE(platform::remove(top, ec));  // already gone: no error
    EXPECT_FALSE(ec);
}

#ifdef _WIN32
// Another program's handle that does not share removal: a short hold is waited
// out, one that lasts is reported as the file being in use.
TEST(Removal, WaitsOutAShortHoldAndNamesALastingOne) {
    TempDir dest;
    auto hold = [](const fs::path& path) {
        return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    };
    write_file(dest / "short.xml", "x");
    HANDLE brief = hold(dest / "short.xml");
    ASSERT_NE(brief, INVALID_HANDLE_VALUE);
    std::thread release([brief] {
        Sleep(30);
        CloseHandle(brief);
    });
    std::error_code ec;
    EXPECT_TRUE(platform::remove(dest / "short.xml", ec)) << ec.message();
    release.join();

    write_file(dest / "lasting.xml", "x");
    write_file(dest / "new.xml", "y");
    HANDLE lasting = hold(dest / "lasting.xml");
    ASSERT_NE(lasting, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(platform::remove(dest / "lasting.xml", ec));
    EXPECT_TRUE(platform::in_use(ec)) << ec.message();
    platform::rename(dest / "new.xml", dest / "lasting.xml", ec);
    ASSERT_TRUE(ec);
    EXPECT_TRUE(platform::in_use(platform::failure_cause(dest / "lasting.xml", ec))) << ec.message();
    EXPECT_TRUE(platform::held_open(dest / "lasting.xml", false));
    EXPECT_FALSE(platform::held_open(dest / "lasting.xml", true));  // it shares reading
    CloseHandle(lasting);
    EXPECT_FALSE(platform::held_open(dest / "lasting.xml", false));
    platform::rename(dest / "new.xml", dest / "lasting.xml", ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(read_file(dest / "lasting.xml"), "y");
}
#endif

TEST(Removal, RemovesFilesAndEmptyFoldersAndTakesAMissingNameAsGone) {
    TempDir dest;
    write_file(dest / "a.xml", "x");
    fs::create_directory(dest / "empty");
    std::error_code ec;
    EXPECT_TRUE(platform::remove(dest / "a.xml", ec));
    EXPECT_TRUE(platform::remove(dest / "empty", ec));
    EXPECT_FALSE(platform::remove(dest / "missing", ec));
    EXPECT_FALSE(ec);
    EXPECT_FALSE(platform::in_use(std::make_error_code(std::errc::permission_denied)));
    EXPECT_TRUE(fs::is_empty(dest.path()));
}

}  // namespace
