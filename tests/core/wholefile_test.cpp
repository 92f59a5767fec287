// The whole-file reader and writer: exact bytes, a file replaced as a name, and one
// message form naming the path for every failure.
#include "core/failure.h"
#include "core/wholefile.h"
#include "platform/files.h"

#include "support/checks.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace ridara {
namespace {

namespace fs = std::filesystem;
using testing::contains;
using testing::message_of;

TEST(WholeFile, WritesAndReadsTheExactBytesReplacingALongerFile) {
    testing::TempDir dir;
    // The length is explicit because a zero byte inside would end the string early. It counts the
    // 12 bytes written out plus the literal's closing zero, so the data also ends in a zero byte.
    const std::string bytes("<a>\0\r\n\xC5\x82</a>", 13);
    // The old file is longer, so anything left of its tail would show in the comparison.
    testing::write_file(dir / "result.xml", std::string(5000, 'x'));
    write_whole_file(dir / "result.xml", bytes);
    EXPECT_EQ(read_whole_file(dir / "result.xml"), bytes);
    // Empty content is valid and makes an empty file that reads back as empty.
    write_whole_file(dir / "empty.xml", "");
    EXPECT_EQ(read_whole_file(dir / "empty.xml"), "");
}

// Each row fails in its own way, but the message has one form: the read or write prefix, the path,
// a colon and the reason.
TEST(WholeFile, EveryFailureNamesThePathAndWhy) {
    testing::TempDir dir;
    testing::write_file(dir / "big.xml", "12345");
    fs::create_directory(dir / "folder");
    struct Case {
        const char* what;
        fs::path path;
        bool write;
        std::string why;
    } cases[] = {
        {"a missing file", dir / "missing.xml", false, "No such file or directory"},
        {"a missing folder", dir / "gone" / "result.xml", true, "No such file or directory"},
        {"a folder to read", dir / "folder", false, std::string(platform::kNotRegularFile)},
        {"a file past the limit", dir / "big.xml", false, std::string(platform::kFileTooLarge)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The limit of 4 is below the five bytes of big.xml, so that row fails on size; the other
        // read rows fail before size matters.
        const std::string message = message_of<Failure>([&] {
            if (c.write) write_whole_file(c.path, "x");
            else read_whole_file(c.path, 4);
        });
        EXPECT_EQ(message, std::string(c.write ? kCannotWrite : kCannotRead) + c.path.string() + ": " + c.why);
    }
    // A folder in the way of a write stays, and so does what it holds.
    testing::write_file(dir / "folder" / "kept", "k");
    // The reason after the colon is left out of the check because it comes from the system and can
    // differ between platforms.
    EXPECT_TRUE(message_of<Failure>([&] { write_whole_file(dir / "folder", "x"); })
                    .starts_with(std::string(kCannotWrite) + (dir / "folder").string() + ": "));
    EXPECT_EQ(testing::read_file(dir / "folder" / "kept"), "k");
}

#ifndef _WIN32
TEST(WholeFile, ALinkIsReplacedAndAPipeNeverWaitedFor) {
    testing::TempDir dir;
    // The target has its own content, so a write that followed the link would be noticed in it.
    testing::write_file(dir / "target", "keep");
    fs::create_symlink(dir / "target", dir / "veraPDF.xml");
    write_whole_file(dir / "veraPDF.xml", "report");
    // is_symlink looks at the name itself without following it, so this shows that the link gave
    // way to a plain file.
    EXPECT_FALSE(fs::is_symlink(dir / "veraPDF.xml"));
    EXPECT_EQ(testing::read_file(dir / "veraPDF.xml"), "report");
    EXPECT_EQ(testing::read_file(dir / "target"), "keep") << "written through the link";

    // The pipe has no writer, and an ordinary blocking open for reading would wait for one; a
    // regression would show as a hanging test. ASSERT stops here if the pipe cannot be made.
    ASSERT_EQ(mkfifo((dir / "pipe.xml").c_str(), 0600), 0);
    EXPECT_TRUE(contains(message_of<Failure>([&] { read_whole_file(dir / "pipe.xml"); }), platform::kNotRegularFile));
}
#endif

// The file failures are Failures, and read as the standard library's file-system
// errors do.
TEST(WholeFile, FileFailuresKeepThePathTheCodeAndTheSystemText) {
    const fs::path path = "/wyniki/LOG/a.xml";
    const auto code = std::make_error_code(std::errc::no_space_on_device);
    const platform::NoSpace full("cannot write file", path, code);
    // Binding to the base shows that a handler for Failure also catches this type, and what() is
    // read through that base.
    const Failure& failure = full;
    // The expected text comes from the library itself because the layout of filesystem_error's
    // message is left to the implementation.
    EXPECT_STREQ(failure.what(), fs::filesystem_error("cannot write file", path, code).what());
    EXPECT_EQ(full.path1(), path);
    EXPECT_EQ(full.code(), code);
    EXPECT_EQ(full.reason(), platform::kNoSpaceReason);
}

}  // namespace
}  // namespace ridara
