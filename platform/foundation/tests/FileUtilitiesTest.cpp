/*
 * Checks whole-file writes, reads, folder creation and owner-checked reads against real files.
 * Each test works in a temporary folder of its own, writes through the code under test and looks
 * at the result through it or through plain system calls. Failed reads, writes and folder creation
 * are judged by their POSIX code, while a refused owner-checked read shows as an empty optional.
 */
#include "foundation/FileUtilities.h"

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TemporaryDirectory.h"

using namespace foundation;

TEST(FileUtilities, ReplacesWholeFilesWithTheAskedModeAndLeavesNoTemporaries) {
    test::TemporaryDirectory folder;
    auto file = folder / "rules.conf";
    ASSERT_TRUE(writeFileAtomically(file, std::string_view("first"), 0600));
    // Asking for another mode on the second write shows that the mode comes from the latest call
    // and not from the file being replaced.
    ASSERT_TRUE(writeFileAtomically(file, Data{'s', 'e', 'c', 'o', 'n', 'd'}, 0640));
    EXPECT_EQ(readFile(file), (Data{'s', 'e', 'c', 'o', 'n', 'd'}));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file type bits, which st_mode holds beside the permissions.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    ASSERT_TRUE(writeFileAtomically(file, std::string_view()));
    EXPECT_EQ(readFile(file), Data{});
    // The one entry is the file itself, so a temporary left by one of the three writes would raise
    // the count to two or more.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(FileUtilities, FailuresCarryThePosixCode) {
    test::TemporaryDirectory folder;
    auto missing = readFile(folder / "absent");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().domain, POSIXErrorDomain);
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_EQ(readFile(folder.path()).error().code, EISDIR);

    auto noFolder = writeFileAtomically(folder / "no/such/folder/file", std::string_view("x"));
    ASSERT_FALSE(noFolder);
    EXPECT_EQ(noFolder.error().code, ENOENT);

    ASSERT_TRUE(createDirectories(folder / "a/b/c", 0700));
    EXPECT_TRUE(std::filesystem::is_directory(folder / "a/b/c"));
    ASSERT_TRUE(writeFileAtomically(folder / "plain", std::string_view("x")));
    // The path exists but is a regular file, so creation must not pass it off as an existing
    // folder.
    EXPECT_EQ(createDirectories(folder / "plain").error().code, ENOTDIR);
}

// What another program may have left in place of its file: a link, a FIFO
// (which would block a plain open), someone else's file, one grown too large.
TEST(FileUtilities, ReadsAnOwnedFileOnlyWhenItIsARegularFileOfThatOwnerAndSize) {
    test::TemporaryDirectory folder;
    ASSERT_TRUE(writeFileAtomically(folder / "resolv.conf", std::string_view("nameserver 10.0.0.1\n")));
    // One byte more than the limit of 64 that the rows below are read with.
    ASSERT_TRUE(writeFileAtomically(folder / "large", std::string(65, 'x')));
    std::filesystem::create_symlink(folder / "resolv.conf", folder / "link");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    struct Row {
        const char* what;
        std::string name;
        // This process creates the files, so geteuid() matches their owner and geteuid() + 1 does
        // not.
        uid_t owner;
        std::optional<std::string> read;
    };
    for (const auto& row : std::vector<Row>{
             {"the owner's regular file", "resolv.conf", ::geteuid(), "nameserver 10.0.0.1\n"},
             {"another owner's", "resolv.conf", ::geteuid() + 1, std::nullopt},
             {"a link to it", "link", ::geteuid(), std::nullopt},
             {"a FIFO", "fifo", ::geteuid(), std::nullopt},
             {"over the limit", "large", ::geteuid(), std::nullopt},
             {"missing", "absent", ::geteuid(), std::nullopt},
         }) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(readOwnedFile(folder / row.name, row.owner, 64), row.read);
    }
}
