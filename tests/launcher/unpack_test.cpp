// The payload installation on archives made here: what lands where, what a second
// start leaves alone, hostile names, damaged archives and launchers racing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "archive.h"
#include "launcher/localpath.h"
#include "launcher/unpack.h"
#include "launcher/zip.h"
#include "support/checks.h"
#include "support/support.h"

namespace fs = std::filesystem;
using namespace ridara::launcher;
using ridara::testing::app_files;
using ridara::testing::listing;
using ridara::testing::make_archive;
using ridara::testing::patch_central;
using ridara::testing::read_file;
using ridara::testing::TempDir;
using ridara::testing::temporaries;
using ridara::testing::TestFile;
using ridara::testing::write_file;

namespace {

// A view, not a copy: the string must live as long as the span is used. A temporary, as in
// bytes("abc"), lasts until the end of the full expression.
std::span<const unsigned char> bytes(const std::string& archive) {
    return {reinterpret_cast<const unsigned char*>(archive.data()), archive.size()};
}

// The failure text of unpacking `archive` into `base`, or "" when it succeeded.
std::string failure(const fs::path& base, const std::string& archive) {
    // An exception with an empty text would look like success here.
    return ridara::testing::raised([&] { unpack(base, bytes(archive)); }).value_or("");
}

// lstat reports on a link itself. The mask drops the file type but keeps the set-id and sticky
// bits, so a stray one of those fails a comparison too. A path that cannot be read fails the test
// and gives 0.
unsigned mode(const fs::path& path) {
    struct stat st{};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A whole-second-resolution clock would hide a create-and-remove: compare nanoseconds.
std::int64_t changed(const fs::path& path) {
    // The modification time of a folder moves when an entry is added or removed in it. A missing
    // path gives 0, without a failure.
    struct stat st{};
    lstat(path.c_str(), &st);
    return std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// The names directly in the folder.
std::vector<std::string> top_level(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    // directory_iterator promises no order, so the names are sorted to make them comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// Takes the list by value, so the caller's own stays as it was. The additions go last and
// duplicates are kept, which the test of a name used twice needs.
std::vector<TestFile> with(std::vector<TestFile> files, const std::vector<TestFile>& more) {
    files.insert(files.end(), more.begin(), more.end());
    return files;
}

// Every test gets a new fixture and so a new, empty base folder, which is why the tests can demand
// that nothing at all is left in it.
class UnpackTest : public ::testing::Test {
protected:
    TempDir base;
};

TEST(VersionName, IsTheFirstElevenHexDigitsOfTheSha256) {
    // SHA-256("abc") = ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad
    EXPECT_EQ(version_name(bytes("abc")), "0.4-ba7816bf8f0");
}

TEST_F(UnpackTest, InstallsOnceAndASecondStartWritesNothing) {
    // The additions bring nested folders, an empty file and two modes that are wider than the
    // installation may keep.
    auto files = with(app_files(), {{"tcl/tk8.6/ttk/button.tcl", "button"},
                                    {"tools/run.sh", "#!/bin/sh\n", 0100777},
                                    {"notes/empty.txt", ""},
                                    {"notes/grupa.txt", "zapis", 0100666}});
    std::string archive = make_archive(files);

    fs::path install = unpack(base.path(), bytes(archive));
    EXPECT_EQ(install, base.path() / version_name(bytes(archive)));
    // The install directory must be the only thing in the base folder, so the temporary folder has
    // to be gone or renamed by now.
    EXPECT_EQ(top_level(base.path()), std::vector<std::string>{install.filename().string()});
    for (const auto& file : files) EXPECT_EQ(read_file(install / file.name), file.data) << file.name;
    EXPECT_TRUE(temporaries(base.path()).empty());

    // Owner only; executables keep their recorded mode without write for others.
    EXPECT_EQ(mode(install), 0700u);
    EXPECT_EQ(mode(install / "tcl" / "tk8.6" / "ttk"), 0700u);
    // Recorded as 0666 without an execute bit, so it is reduced to the owner's 0600; the script
    // recorded as 0777 keeps its execute bits and loses only the write bits of others, giving
    // 0755.
    EXPECT_EQ(mode(install / "notes" / "grupa.txt"), 0600u);
    EXPECT_EQ(mode(install / "Zelvo_Ridara.ico"), 0600u);
    EXPECT_EQ(mode(install / "tools" / "run.sh"), 0755u);
    EXPECT_EQ(mode(install / required_files().front()), 0755u);

    auto before = listing(base.path());
    // The listing alone would miss a folder that was made and removed again, but the folder's time
    // would not.
    auto base_changed = changed(base.path()), install_changed = changed(install);
    EXPECT_EQ(unpack(base.path(), bytes(archive)), install);
    EXPECT_EQ(listing(base.path()), before);
    EXPECT_EQ(changed(base.path()), base_changed) << "no temporary folder came and went";
    EXPECT_EQ(changed(install), install_changed);
}

TEST_F(UnpackTest, AChangedPayloadInstallsBesideTheOldOne) {
    auto files = with(app_files(), {{"notes.txt", "0.4"}});
    std::string first = make_archive(files);
    // The last entry is the added notes.txt. One changed character gives another digest and so
    // another directory name.
    files.back().data = "0.5";
    std::string second = make_archive(files);

    fs::path old_install = unpack(base.path(), bytes(first));
    fs::path new_install = unpack(base.path(), bytes(second));
    EXPECT_NE(old_install, new_install);
    // Which digest sorts first is not known beforehand, so the expected names are sorted as
    // top_level sorts its own.
    std::vector<std::string> both{old_install.filename().string(), new_install.filename().string()};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(top_level(base.path()), both);
    EXPECT_EQ(read_file(old_install / "notes.txt"), "0.4");
    EXPECT_EQ(read_file(new_install / "notes.txt"), "0.5");
}

TEST_F(UnpackTest, DotElementsLandInsideTheInstallDirectory) {
    // Dots are resolved as text: "a/./b.txt" becomes "a/b.txt" and "a/../b.txt" becomes "b.txt".
    // Neither climbs above the install directory, so both are accepted.
    std::string archive = make_archive(with(app_files(), {{"a/./b.txt", "first"}, {"a/../b.txt", "second"}}));
    fs::path install = unpack(base.path(), bytes(archive));
    EXPECT_EQ(read_file(install / "a" / "b.txt"), "first");
    EXPECT_EQ(read_file(install / "b.txt"), "second");
}

TEST_F(UnpackTest, HostileEntriesEndTheInstallationAndLeaveNothing) {
    struct Case {
        std::string name;
        std::uint32_t mode;
    };
    // Backslashes, drive letters and Windows device names are refused on every system, and so is
    // the superscript digit in "Lpt\xC2\xB9". The last four names are harmless: they are refused
    // for the file type in their mode, being a link, a pipe, a device and a socket.
    const Case cases[] = {
        {"../x", 0100644},          {"x/../../y", 0100644},   {"/x", 0100644},       {"\\x", 0100644},
        {"C:x", 0100644},           {"a\\..\\..\\x", 0100644}, {"NUL", 0100644},      {"dir/com1/x", 0100644},
        {"com1", 0100644},          {"Lpt\xC2\xB9", 0100644}, {"conout$", 0100644},   {"link", 0120777},
        {"fifo", 0010644},          {"device", 0020644},      {"sock", 0140644},
    };
    for (const auto& c : cases) {
        // A good file first, so that the temporary folder has something in it.
        std::string archive = make_archive(with(app_files(), {{c.name, "data", c.mode}}));
        EXPECT_EQ(failure(base.path(), archive), "Nieprawidlowa sciezka: " + c.name);
        EXPECT_TRUE(listing(base.path()).empty()) << c.name;
    }
}

TEST(LocalPath, ReservedNamesWithAnExtensionAskTheSystem) {
    auto device = [](std::string_view) { return true; };
    auto file = [](std::string_view) { return false; };
    struct Case {
        std::string element;
        bool as_device, as_file;
    };
    // Three groups: bare device names, in any case, are reserved whatever the system says; names
    // with an extension or a trailing space follow its answer; near misses such as COM0, COM10 or
    // NULL are not reserved even when it says yes.
    const Case cases[] = {
        {"CON", true, true},      {"nul", true, true},       {"Com9", true, true},   {"COM\xC2\xB3", true, true},
        {"CONIN$", true, true},   {"NUL.txt", true, false},  {"nul ", true, false},  {"aux.tar.gz", true, false},
        {"COM0", false, false},   {"COM10", false, false},   {"CONX", false, false}, {"NULL", false, false},
        {"xnul", false, false},   {"COM\xC2\xB4", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_reserved_element(c.element, device), c.as_device) << c.element;
        EXPECT_EQ(is_reserved_element(c.element, file), c.as_file) << c.element;
    }
    // Every element counts, not just the last: the same path changes with the answer for its
    // middle part.
    EXPECT_TRUE(is_local("a/nul.txt/b", file));
    EXPECT_FALSE(is_local("a/nul.txt/b", device));
    // Only an element that is exactly ".." climbs; "..b" and "c.." are ordinary names. Below,
    // "a/../.." goes down one level and up two, so it ends outside.
    EXPECT_TRUE(is_local("a/..b/c..", file));
    EXPECT_FALSE(is_local("", file));
    EXPECT_FALSE(is_local("a/../..", file));
}

TEST(EntryType, FollowsTheMakingSystemAndTheAttributes) {
    struct Case {
        std::string name;
        std::uint16_t system;
        std::uint32_t external;
        EntryType type;
    };
    // Systems 3 and 19 carry a Unix mode in the upper 16 bits; 0, 11 and 14 use the attribute 0x10
    // for a folder. System 10 gets neither reading and is regular. A name that ends in a slash is
    // a directory even when the mode says link.
    const Case cases[] = {
        {"d", 3, 0040755u << 16, EntryType::directory},   {"l", 3, 0120777u << 16, EntryType::symlink},
        {"p", 19, 0010644u << 16, EntryType::pipe},       {"c", 3, 0020644u << 16, EntryType::char_device},
        {"b", 3, 0060644u << 16, EntryType::block_device}, {"s", 3, 0140644u << 16, EntryType::socket},
        {"f", 3, 0100644u << 16, EntryType::regular},     {"z", 3, 0, EntryType::regular},
        {"d", 0, 0x10, EntryType::directory},             {"d", 11, 0x10, EntryType::directory},
        {"d", 14, 0x10, EntryType::directory},            {"f", 14, 0x20, EntryType::regular},
        {"f", 10, 0x10, EntryType::regular},              {"f", 10, 0120777u << 16, EntryType::regular},
        {"e/", 3, 0120777u << 16, EntryType::directory},  {"e/", 0, 0, EntryType::directory},
    };
    for (const auto& c : cases) {
        ZipEntry entry;
        entry.name = c.name;
        // The system goes in the high byte: system 3 gives 3 * 256 + 20 = 788.
        entry.made_by = std::uint16_t(c.system << 8 | 20);
        entry.external = c.external;
        EXPECT_EQ(entry.type(), c.type) << c.name << " made by " << c.system;
    }
}

// A damaged installation is not repaired. The payload is unpacked again into a temporary folder,
// whose rename fails because the damaged directory is in the way, and the temporary folder is then
// removed.
TEST_F(UnpackTest, ADeletedOrEmptiedRequiredFileFailsWithTheRenamesFailure) {
    std::string archive = make_archive(app_files());
    const fs::path install = base.path() / version_name(bytes(archive));
    for (const auto& name : required_files()) {
        for (bool empty : {false, true}) {
            // The damage of the round before would block this unpacking, so the directory is
            // removed first.
            fs::remove_all(install);
            ASSERT_EQ(unpack(base.path(), bytes(archive)), install);
            // A required file of zero length counts as missing.
            if (empty) write_file(install / name, "");
            else fs::remove(install / name);
            std::string text = failure(base.path(), archive);
            EXPECT_TRUE(text.starts_with("rename " + base.path().string() + "/inst-")) << text;
            EXPECT_TRUE(text.ends_with(" " + install.string() + ": File exists")) << text;
            // The listing of the base holds the install directory itself and everything in it,
            // hence the one more.
            EXPECT_EQ(listing(base.path()).size(), listing(install).size() + 1) << "nothing new beside it";
            EXPECT_TRUE(temporaries(base.path()).empty());
        }
    }
}

TEST_F(UnpackTest, TheFilesTheWindowOpensAtStartAreRequired) {
    std::string archive = make_archive(app_files());
    const fs::path install = unpack(base.path(), bytes(archive));
    for (const char* name : {"logo.png", "Zelvo_Ridara.png", "Zelvo_Ridara.ico", "tcl/tcl8.6/init.tcl",
                             "tcl/tk8.6/tk.tcl"}) {
        // Kept in the same base folder, so that both renames stay within one file system.
        fs::path saved = base.path() / "saved";
        fs::rename(install / name, saved);
        EXPECT_FALSE(complete(install)) << "complete without " << name;
        // Put back each time, so that every check lacks exactly one file and the last one finds
        // the installation whole again.
        fs::rename(saved, install / name);
    }
    EXPECT_TRUE(complete(install));
}

TEST_F(UnpackTest, APayloadWithoutARequiredFileIsIncompleteAndThenBlocked) {
    auto files = app_files();
    // Takes out the fourth file, which is one of the required ones.
    files.erase(files.begin() + 3);
    std::string archive = make_archive(files);
    const fs::path install = base.path() / version_name(bytes(archive));
    // The completeness test comes after the rename, so the incomplete directory stays in its
    // place. The next start finds it incomplete, unpacks again and fails at the rename instead.
    EXPECT_EQ(failure(base.path(), archive), "Brakuje plikow w " + install.string());
    EXPECT_TRUE(fs::is_directory(install));
    EXPECT_TRUE(failure(base.path(), archive).starts_with("rename "));
    EXPECT_TRUE(temporaries(base.path()).empty());
}

TEST_F(UnpackTest, DamagedArchivesFailWithTheReadersTextAndInstallNothing) {
    // A big, varied entry last, so that its data and its headers are easy to reach.
    std::string data;
    // The numbers are the same in every run, starting "0", "7919 5831 3743", with a new line after
    // every third. The text is long enough that the offsets changed below lie inside the data,
    // compressed or not.
    for (int i = 0; i < 20000; ++i) data += std::to_string(i * 7919 % 10007) + (i % 3 ? " " : "\n");
    auto archive_with = [&](std::uint16_t method, std::size_t* data_offset) {
        ridara::launcher::ZipWriter zip;
        for (const auto& f : app_files()) {
            ridara::launcher::ZipWriter::Header h;
            // The Unix mode belongs in the upper half of the external attributes.
            h.external = f.mode << 16;
            zip.add_file(f.name, f.data, h);
        }
        ridara::launcher::ZipWriter::Header h;
        h.method = method;
        zip.add_file("data.txt", data, h, true);
        *data_offset = zip.last_data_offset();
        return zip.finish();
    };
    const std::size_t index = app_files().size();  // the central header of data.txt

    struct Case {
        const char* what;
        std::uint16_t method;
        // Gets the archive to change in place and the position of the first data byte of data.txt;
        // the cases that alter headers ignore the position.
        std::function<void(std::string&, std::size_t)> damage;
        std::vector<std::string> texts;  // any of these
    };
    // The numbers given to patch_central are offsets in the ZIP central header: 16 is the CRC, 20
    // the compressed size, 24 the full size and 42 the position of the local header. The end
    // record is 22 bytes long, and its byte 19 is the highest of the directory's offset, so 0x7f
    // there points about two gigabytes ahead.
    const std::vector<Case> cases = {
        {"a stored byte changed", 0, [](std::string& a, std::size_t at) { a[at + 5000] ^= 0x20; }, {kChecksum}},
        {"a deflated byte changed", 8, [](std::string& a, std::size_t at) { a[at + 3000] ^= 0x55; },
         {kChecksum, "flate: *", kNotZip, kUnexpectedEof}},
        {"the recorded CRC wrong", 8, [&](std::string& a, std::size_t) { patch_central(a, index, 16, 12345); }, {kChecksum}},
        {"a size larger than the data", 0,
         [&](std::string& a, std::size_t) { patch_central(a, index, 24, std::uint32_t(data.size() + 1)); }, {kUnexpectedEof}},
        {"a size smaller than the data", 8,
         [&](std::string& a, std::size_t) { patch_central(a, index, 24, std::uint32_t(data.size() - 1)); }, {kNotZip}},
        {"compressed data cut short", 8,
         [&](std::string& a, std::size_t) { patch_central(a, index, 20, 100); }, {kUnexpectedEof}},
        {"an unsupported method", 12, [](std::string&, std::size_t) {}, {kUnsupported}},
        {"a local header moved", 0, [&](std::string& a, std::size_t) { patch_central(a, index, 42, 7); }, {kNotZip}},
        {"the central directory beyond the end", 0,
         [](std::string& a, std::size_t) { a[a.size() - 22 + 19] = char(0x7f); }, {kNotZip}},
        {"no end record", 0, [](std::string& a, std::size_t) { a.resize(a.size() - 3); }, {kNotZip}},
    };
    for (const auto& c : cases) {
        std::size_t at = 0;
        // Built anew for every case, because the damage is done in place.
        std::string archive = archive_with(c.method, &at);
        c.damage(archive, at);
        std::string text = failure(base.path(), archive);
        bool known = false;
        // A text that ends in "*" matches by its beginning: "flate: *" accepts whatever starts
        // with "flate: ". A changed compressed byte can break the data in several ways, so that
        // case lists several texts.
        for (const auto& t : c.texts)
            known = known || text == t || (t.ends_with("*") && text.starts_with(t.substr(0, t.size() - 1)));
        EXPECT_TRUE(known) << c.what << ": " << text;
        EXPECT_TRUE(listing(base.path()).empty()) << c.what;
    }
    EXPECT_EQ(failure(base.path(), "no archive at all, just some text long enough"), kNotZip);
    EXPECT_TRUE(listing(base.path()).empty());
}

TEST_F(UnpackTest, AFileNamedTwiceFailsAtTheSecond) {
    std::string archive = make_archive(with(app_files(), {{"twice.txt", "1"}, {"twice.txt", "2"}}));
    std::string text = failure(base.path(), archive);
    // The temporary folder's name varies after "inst-", so only the two ends of the message are
    // compared.
    EXPECT_TRUE(text.starts_with("open " + (base.path() / "inst-").string())) << text;
    EXPECT_TRUE(text.ends_with("/twice.txt: File exists")) << text;
    EXPECT_TRUE(listing(base.path()).empty());
}

TEST_F(UnpackTest, NamesWithANulByteFailInsteadOfLandingUnderAShorterName) {
    // The system's calls end a name at its first NUL: "a\0b.txt" would become "a".
    struct Case {
        std::string name, operation;
    };
    // The lengths are given because a string made from the literal alone would stop at the NUL. In
    // the first name it is in the file's part, so opening fails; in the second it is in a folder,
    // so mkdir fails.
    const Case cases[] = {{std::string("a\0b.txt", 7), "open "}, {std::string("d\0x/f.txt", 9), "mkdir "}};
    for (const auto& c : cases) {
        std::string text = failure(base.path(), make_archive(with(app_files(), {{c.name, "data"}})));
        EXPECT_TRUE(text.starts_with(c.operation + (base.path() / "inst-").string())) << text;
        EXPECT_TRUE(text.ends_with(": Invalid argument")) << text;
        // Looks for the two characters backslash and zero, not for a NUL byte.
        EXPECT_NE(text.find("\\0"), std::string::npos) << "the NUL shown, not cutting the text: " << text;
        EXPECT_TRUE(listing(base.path()).empty()) << text;
    }
}

TEST_F(UnpackTest, FailuresMidwayNameTheirOperationAndLeaveNoTemporaryFolder) {
    // Without folder entries: 32000 of them would make a gigabyte of names.
    std::string deep;
    for (int i = 0; i < 32000; ++i) deep += "a/";
    ZipWriter deep_archive;
    // The name is 64001 bytes long, which still fits the 16-bit length field of a ZIP header.
    deep_archive.add_file(deep + "f", "x");
    struct Case {
        const char* what;
        int resource;
        rlim_t limit;
        std::string archive;
        std::string operation, tail;
    };
    const Case cases[] = {
        // The write of the big entry fails after its first megabyte.
        {"a file-size limit", RLIMIT_FSIZE, 1 << 20, make_archive(with(app_files(), {{"big.dat", std::string(3 << 20, 'x')}})),
         "write ", "/big.dat: File too large"},
        // Folders made level by level, not with a path object per level (gigabytes here).
        {"a name of 32000 levels", RLIMIT_AS, rlim_t(1) << 30, deep_archive.finish(), "mkdir ", "/a: File name too long"},
    };
    for (const auto& c : cases) {
        // Each limit is set in a child process, since it would otherwise stay in force for the
        // tests that follow.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Exceeding the file-size limit sends a signal that ends the process by default; when
            // it is ignored, the write fails with an error that can be reported.
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{c.limit, c.limit};
            setrlimit(c.resource, &limit);
            std::string text = failure(base.path(), c.archive);
            bool named = text.starts_with(c.operation + (base.path() / "inst-").string()) && text.ends_with(c.tail);
            // A gtest failure recorded in the child would not reach the parent, so the text goes
            // to stderr and the result into the exit status.
            if (!named) std::fprintf(stderr, "%s: %.300s\n", c.what, text.c_str());
            // _exit skips the destructors and exit handlers; otherwise the child could remove the
            // base folder that the parent is about to inspect.
            _exit(named ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what;
        EXPECT_TRUE(listing(base.path()).empty()) << c.what;
    }
}

TEST_F(UnpackTest, TwentyLaunchersAtOnceShareOneInstallation) {
    // Enough files that the unpacking takes a while and the launchers overlap.
    auto files = app_files();
    for (int i = 0; i < 300; ++i) files.push_back({"lib/part" + std::to_string(i) + ".dat", std::string(20000, char('a' + i % 26))});
    std::string archive = make_archive(files);

    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < 20; ++i) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A read reports the end only when no process holds the writing end open, so every
            // child must close its inherited copy or all of them would wait forever.
            close(gate[1]);
            char c;
            (void)!read(gate[0], &c, 1);  // returns when the parent closes its end: all start together
            // Every launcher has to succeed, including those that find the directory already put
            // in place by another.
            _exit(failure(base.path(), archive).empty() ? 0 : 1);
        }
        children.push_back(pid);
    }
    close(gate[0]);
    // Nothing is ever written to the pipe: closing the last writing end is the signal to start.
    close(gate[1]);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto top = top_level(base.path());
    // A single name also shows that no launcher left its temporary folder behind.
    EXPECT_EQ(top, std::vector<std::string>{version_name(bytes(archive))});
    EXPECT_TRUE(complete(base.path() / top.front()));
}

}  // namespace
