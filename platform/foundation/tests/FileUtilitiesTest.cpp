#include "foundation/FileUtilities.h"

#include <cerrno>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "TemporaryDirectory.h"

using namespace foundation;

TEST(FileUtilities, ReplacesWholeFilesWithTheAskedModeAndLeavesNoTemporaries) {
    test::TemporaryDirectory folder;
    auto file = folder / "rules.conf";
    ASSERT_TRUE(writeFileAtomically(file, std::string_view("first"), 0600));
    ASSERT_TRUE(writeFileAtomically(file, Data{'s', 'e', 'c', 'o', 'n', 'd'}, 0640));
    EXPECT_EQ(readFile(file), (Data{'s', 'e', 'c', 'o', 'n', 'd'}));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    ASSERT_TRUE(writeFileAtomically(file, std::string_view()));
    EXPECT_EQ(readFile(file), Data{});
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
    EXPECT_EQ(createDirectories(folder / "plain").error().code, ENOTDIR);
}
