#include "platform/files.h"

#include "support/support.h"

#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
