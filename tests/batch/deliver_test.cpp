// Putting an invoice in place: LOG copies whole or absent, never through a link.
#include "batch/deliver.h"
#include "core/failure.h"
#include "platform/files.h"
#include "support/checks.h"
#include "support/support.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <fstream>

namespace fs = std::filesystem;
using namespace ridara;
using ridara::testing::read_file;
using ridara::testing::TempDir;
using ridara::testing::write_file;

namespace {

using ridara::testing::message_of;

// Longer than 6000 bytes on purpose: it must exceed both the 4096 bytes that the failing writer
// gets through and the 4 KiB file system used further down.
const std::string kXml = "<?xml version=\"1.0\"?>\n<rsm:CrossIndustryInvoice>" + std::string(6000, 'x') +
                         "</rsm:CrossIndustryInvoice>\n";

// A work folder with the three files that delivery takes.
struct Work {
    // Declared before `work`, since members are initialised in this order and the work path is
    // built from the destination.
    TempDir dest;
    fs::path work;
    Work() : work(dest / "tmpabcdefgh") {
        fs::create_directory(work);
        write_file(work / "result.xml", kXml);
        write_file(work / "veraPDF.xml", "<report isCompliant=\"true\"/>");
        write_file(work / "result.pdf", "%PDF-1.7 hybrid");
    }
};

// A symbolic link, or false where none can be made (Windows without the right to,
// Wine 8).
bool make_link(const fs::path& target, const fs::path& link, bool folder = false) {
#ifdef _WIN32
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
    return CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) != 0;
#else
    (void)folder;
    // This form throws when the link cannot be made, so only the Windows branch can return false
    // and cause a skip.
    fs::create_symlink(target, link);
    return true;
#endif
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting lets the tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(Deliver, PlantedLinksInLogAreReplacedAndWhatTheyPointToIsUntouched) {
    Work w;
    TempDir outside;
    write_file(outside / "victim.txt", "precious");
    fs::create_directory(w.dest / "LOG");
    if (!make_link(outside / "victim.txt", w.dest / "LOG" / "FS_1_ZUGFeRD.xml")) GTEST_SKIP() << "no links here";
    // Writing through a dangling link would create the file it points to, so this link catches a
    // writer that only checks whether the target exists.
    ASSERT_TRUE(make_link(outside / "created-by-link", w.dest / "LOG" / "FS_1_ZUGFeRD_veraPDF.xml"));  // dangling

    deliver(w.dest.path(), w.work, "FS_1_ZUGFeRD");

    EXPECT_EQ(read_file(outside / "victim.txt"), "precious");
    EXPECT_FALSE(fs::exists(outside / "created-by-link"));
    // symlink_status looks at the entry itself. A plain is_regular_file on the path would follow a
    // link and accept one that was left in place.
    for (const char* name : {"FS_1_ZUGFeRD.xml", "FS_1_ZUGFeRD_veraPDF.xml"})
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(w.dest / "LOG" / name))) << name;
    EXPECT_EQ(read_file(w.dest / "LOG" / "FS_1_ZUGFeRD.xml"), kXml);
    // The exact list also proves that no temporary file stays in LOG.
    EXPECT_EQ(names_in(w.dest / "LOG"), (std::vector<std::string>{"FS_1_ZUGFeRD.xml", "FS_1_ZUGFeRD_veraPDF.xml"}));
    EXPECT_EQ(read_file(w.dest / "FS_1_ZUGFeRD.pdf"), "%PDF-1.7 hybrid");
}

TEST(Deliver, ALogFolderThatIsALinkIsRefusedAndNothingIsWritten) {
    // The dangling case matters because an existence check follows the link and would report that
    // LOG is absent.
    for (bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "dangling" : "to a folder");
        Work w;
        TempDir outside;
        fs::path target = dangling ? outside / "missing" : outside.path();
        // Wine 8 makes the link but shows it as the folder it leads to.
        if (!make_link(target, w.dest / "LOG", true) || !platform::is_link(w.dest / "LOG"))
            GTEST_SKIP() << "no folder links that show as links here";
        const std::string message = message_of<Failure>([&] { deliver(w.dest.path(), w.work, "FS_1_ZUGFeRD"); });
        EXPECT_EQ(message, std::string(kLogIsLink) + (w.dest / "LOG").string());
        // The refusal has to come before the invoice itself is published, not just before the LOG
        // copies.
        EXPECT_FALSE(fs::exists(w.dest / "FS_1_ZUGFeRD.pdf"));
        // Whichever way the link points, nothing may appear behind it: no new folder at the
        // missing target, no file in the existing one.
        if (dangling) EXPECT_FALSE(fs::exists(target));
        else EXPECT_TRUE(fs::is_empty(outside.path()));
    }
}

TEST(Deliver, AWriterOutOfRoomLeavesNoCutFileAndTheOldCopyWhole) {
    Work w;
    fs::create_directory(w.dest / "LOG");
    write_file(w.dest / "LOG" / "FS_1_ZUGFeRD.xml", "old whole copy");
    // Writes the first 4096 bytes, then fails as a full disk does.
    FileWriter full = [](const fs::path& path, std::string_view bytes) {
        // The writer creates and then removes the very path it is given. The old copy can
        // therefore survive only if delivery hands it a temporary name instead of the final one.
        write_file(path, bytes.substr(0, 4096));
        fs::remove(path);  // the real writer removes what it could not finish
        throw platform::NoSpace("cannot write file", path, std::make_error_code(std::errc::no_space_on_device));
    };
    const std::string message = message_of<Failure>([&] { deliver(w.dest.path(), w.work, "FS_1_ZUGFeRD", full); });
    // The message names the final LOG file, which the user can recognise, whatever path the writer
    // was working on.
    EXPECT_EQ(message, std::string(kNoSpace) + (w.dest / "LOG" / "FS_1_ZUGFeRD.xml").string());
    EXPECT_EQ(names_in(w.dest / "LOG"), (std::vector<std::string>{"FS_1_ZUGFeRD.xml"}));
    EXPECT_EQ(read_file(w.dest / "LOG" / "FS_1_ZUGFeRD.xml"), "old whole copy");
    // A failed LOG copy also holds back the hybrid PDF, so no invoice is published without its
    // records.
    EXPECT_FALSE(fs::exists(w.dest / "FS_1_ZUGFeRD.pdf"));
}

#ifndef _WIN32  // a tiny file system needs a Linux mount namespace
TEST(Deliver, ARealFullFileSystemGivesThePolishMessageAndLeavesNothing) {
    // A 4 KiB tmpfs as the LOG folder, mounted in a mount namespace of a child process.
    Work w;
    fs::create_directory(w.dest / "LOG");
    // The child alone enters the new namespace, so the mount never shows in the test process and
    // goes away when the child ends.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Succeeds directly with the needed privilege. Otherwise a user namespace is tried as
        // well, in which an ordinary user may mount; status 77 reports that neither works.
        if (unshare(CLONE_NEWNS) != 0) {
            // Read before unshare, because inside a new user namespace without a mapping getuid no
            // longer returns the real id.
            uid_t uid = getuid();
            if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(77);
            std::ofstream("/proc/self/setgroups") << "deny";
            // Maps id 0 inside to this one user outside, which makes the child root within its own
            // namespace.
            std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        }
        // Makes the mounts private first; with shared propagation the tmpfs could spread to the
        // parent's namespace.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
        if (mount("none", (w.dest / "LOG").c_str(), "tmpfs", 0, "size=4k") != 0) _exit(77);
        int code = 0;
        try {
            copy_whole(w.work / "result.xml", w.dest / "LOG", "FS_1_ZUGFeRD.xml", platform::write_new_file);
            code = 1;  // it fitted
        } catch (const Failure& f) {
            code = std::string(f.what()) == std::string(kNoSpace) + (w.dest / "LOG" / "FS_1_ZUGFeRD.xml").string() ? 0 : 2;
        } catch (...) {
            code = 3;
        }
        // Checked only after the right message, so an earlier failure code is not overwritten.
        if (code == 0 && !fs::is_empty(w.dest / "LOG")) code = 4;
        // Leaves without running destructors or exit handlers: the child holds a copy of `w`, but
        // the folder still belongs to the parent.
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // Tested before the comparison with 0, so a machine that forbids the mount skips the test and
    // does not fail it.
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no tmpfs can be mounted here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: fitted, 2: other message, 3: other failure, 4: a file was left";
}
#endif

TEST(Deliver, ATakenNameIsRefusedBeforeAnyCopy) {
    Work w;
    write_file(w.dest / "FS_1_ZUGFeRD.pdf", "someone else's");
    EXPECT_THROW(deliver(w.dest.path(), w.work, "FS_1_ZUGFeRD"), RequirementFailure);
    // LOG is created during delivery, so its absence shows that the name check came first.
    EXPECT_FALSE(fs::exists(w.dest / "LOG"));
    EXPECT_EQ(read_file(w.dest / "FS_1_ZUGFeRD.pdf"), "someone else's");
}

// The FA(3) file is a third LOG copy when the work folder has one; a writer that
// fails on it leaves the hybrid invoice undelivered.
TEST(Deliver, TheFa3FileJoinsTheLogCopiesBeforeTheInvoiceIsPublished) {
    Work w;
    write_file(w.work / "fa3.xml", "<Faktura/>\n");
    deliver(w.dest.path(), w.work, "FS_1_ZUGFeRD");
    EXPECT_EQ(names_in(w.dest / "LOG"),
              (std::vector<std::string>{"FS_1_ZUGFeRD.xml", "FS_1_ZUGFeRD_FA3.xml", "FS_1_ZUGFeRD_veraPDF.xml"}));
    EXPECT_EQ(read_file(w.dest / "LOG" / "FS_1_ZUGFeRD_FA3.xml"), "<Faktura/>\n");

    Work full;
    write_file(full.work / "fa3.xml", "<Faktura/>\n");
    auto writer = [](const fs::path& path, std::string_view bytes) {
        // Recognises the FA(3) file by its content, so the check does not depend on the name the
        // writer is given. The other copies go through the real writer.
        if (bytes == "<Faktura/>\n") throw platform::NoSpace("write", path, std::make_error_code(std::errc::no_space_on_device));
        platform::write_new_file(path, bytes);
    };
    EXPECT_THROW(deliver(full.dest.path(), full.work, "FS_1_ZUGFeRD", writer), Failure);
    EXPECT_FALSE(fs::exists(full.dest / "FS_1_ZUGFeRD.pdf"));
    // The two copies that succeeded stay in LOG; a later failure does not roll them back. Only the
    // PDF is withheld.
    EXPECT_EQ(names_in(full.dest / "LOG"), (std::vector<std::string>{"FS_1_ZUGFeRD.xml", "FS_1_ZUGFeRD_veraPDF.xml"}));
}
