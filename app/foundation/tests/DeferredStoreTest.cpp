#include "foundation/DeferredStore.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/UserDefaults.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

class DeferredStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A death test's child process runs the test again; it works in its parent's folder.
        if (const char* parentDir = std::getenv("KORVEX_DEFERRED_TEST_DIR")) {
            dir_ = parentDir;
            return;
        }
        auto pattern = (fs::temp_directory_path() / "korvex-deferred-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        DeferredStore::flush();
        fs::remove_all(dir_);
    }
    std::optional<std::string> stored(const fs::path& file, const std::string& key) {
        return foundation::UserDefaults(file).string(key);
    }
    fs::path dir_;
};

// Quick stores from several threads: after a flush each key holds the last
// value handed over, and a key stored once beside them is not lost.
TEST_F(DeferredStoreTest, LatestValueWinsAndOtherKeysSurvive) {
    const auto file = dir_ / "defaults.plist";
    DeferredStore::set(file, "other", std::string("kept"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) DeferredStore::set(file, "list", "t" + std::to_string(t) + "-" + std::to_string(i));
        });
    for (auto& thread : threads) thread.join();
    DeferredStore::set(file, "list", std::string("last"));
    DeferredStore::flush();
    EXPECT_EQ(stored(file, "list"), "last");
    EXPECT_EQ(stored(file, "other"), "kept");
}

// The process ends right after its stores: they are on disk all the same.
TEST_F(DeferredStoreTest, PendingStoresAreWrittenWhenTheProcessExits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::setenv("KORVEX_DEFERRED_TEST_DIR", dir_.c_str(), 1);
    const auto file = dir_ / "exit.plist";
    EXPECT_EXIT(
        {
            for (int i = 0; i <= 20; ++i) DeferredStore::set(file, "list", "value " + std::to_string(i));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    ::unsetenv("KORVEX_DEFERRED_TEST_DIR");
    EXPECT_EQ(stored(file, "list"), "value 20");
}

// The owner removed the folder meanwhile: nothing recreates it.
TEST_F(DeferredStoreTest, GoneFolderIsNotRecreated) {
    const auto folder = dir_ / "home";
    fs::create_directories(folder);
    fs::remove_all(folder);
    DeferredStore::set(folder / "defaults.plist", "list", std::string("late"));
    DeferredStore::flush();
    EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
}  // namespace korvex
