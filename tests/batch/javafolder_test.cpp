// The Java helpers' folder of a batch: in the user's cache folder, never in the
// destination, private, gone with the batch; folders that killed batches left
// there are swept at the next start, those of running batches are not.
#include "batch/workfolder.h"
#include "platform/files.h"
#include "support/fake_program.h"
#include "support/support.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using ridara::testing::ScopedEnv;
using ridara::testing::TempDir;

#ifdef _WIN32
constexpr const char* kCacheVariable = "LocalAppData";
#else
constexpr const char* kCacheVariable = "XDG_CACHE_HOME";
#endif

TEST(JavaWorkFolder, LivesInTheCacheFolderAndSweepsWhatKilledBatchesLeft) {
    TempDir cache;
    ScopedEnv variable(kCacheVariable, cache.path().string());
    const fs::path root = cache / "Zelvo" / "Ridara" / "java";
    ridara::java_work_folder();  // makes the folders on the way
#ifndef _WIN32
    EXPECT_EQ(fs::status(root).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
    fs::create_directories(root / "tmpabandon1");
    ridara::testing::write_file(root / "tmpabandon1" / "lock", "");  // nobody holds it
    fs::create_directories(root / "tmpinuse0001");
    fs::create_directories(root / "tmprunning1");
    ridara::platform::FileLock running(root / "tmprunning1" / "lock");

    fs::path made;
    {
        const auto folder = ridara::java_work_folder();
        made = folder->path();
        EXPECT_EQ(made.parent_path(), root);
        EXPECT_FALSE(fs::exists(root / "tmpabandon1"));
        EXPECT_TRUE(fs::exists(root / "tmprunning1"));
        EXPECT_TRUE(fs::exists(root / "tmpinuse0001"));  // not one of ours: no lock file
#ifndef _WIN32
        EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
    }
    EXPECT_FALSE(fs::exists(made));
}

TEST(JavaWorkFolder, WithoutACacheFolderTheSystemsTemporaryFolderServes) {
#ifdef _WIN32
    ScopedEnv variable(kCacheVariable, "");
#else
    ScopedEnv variable(kCacheVariable, "relative/is/ignored");
    ScopedEnv home("HOME", "");
#endif
    const auto folder = ridara::java_work_folder();
    EXPECT_EQ((folder->path().parent_path() / "").lexically_normal(), (fs::temp_directory_path() / "").lexically_normal());
}

}  // namespace
