#include "notify/NotifyCenter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

namespace notify {
namespace {

class NotifyCenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/korvex-notify-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        std::filesystem::create_directory(dir_ + "/notify");
        ::chmod((dir_ + "/notify").c_str(), 01777);
        ::setenv("KORVEX_RUNTIME_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("KORVEX_RUNTIME_DIR");
        std::filesystem::remove_all(dir_);
    }

    struct Inbox {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> names;
        void add(const std::string& name) {
            std::lock_guard lock(mutex);
            names.push_back(name);
            changed.notify_all();
        }
        bool waitFor(std::size_t count) {
            std::unique_lock lock(mutex);
            return changed.wait_for(lock, std::chrono::seconds(5), [&] { return names.size() >= count; });
        }
    };

    std::string dir_;
};

TEST_F(NotifyCenterTest, EveryObserverOfTheNameHearsAPost) {
    Inbox first, second;
    NotifyCenter a, b;
    ASSERT_TRUE(a.observe("RESUMED", [&](const std::string& n) { first.add(n); }));
    ASSERT_TRUE(b.observe("RESUMED", [&](const std::string& n) { second.add(n); }));
    ASSERT_TRUE(b.observe("OTHER", [&](const std::string& n) { second.add(n); }));
    EXPECT_EQ(NotifyCenter::post("UNWATCHED"), 2);
    EXPECT_EQ(NotifyCenter::post("RESUMED"), 2);
    ASSERT_TRUE(first.waitFor(1));
    ASSERT_TRUE(second.waitFor(1));
    EXPECT_EQ(first.names, std::vector<std::string>{"RESUMED"});
    EXPECT_EQ(second.names, std::vector<std::string>{"RESUMED"});
}

TEST_F(NotifyCenterTest, StoppedOrGoneObserversHearNothing) {
    Inbox inbox;
    {
        NotifyCenter gone;
        ASSERT_TRUE(gone.observe("RESUMED", [&](const std::string& n) { inbox.add(n); }));
    }
    EXPECT_EQ(NotifyCenter::post("RESUMED"), 0) << "a closed observer leaves no socket behind";
    NotifyCenter stopped;
    ASSERT_TRUE(stopped.observe("RESUMED", [&](const std::string& n) { inbox.add(n); }));
    stopped.stopObserving("RESUMED");
    ASSERT_TRUE(stopped.observe("SENTINEL", [&](const std::string& n) { inbox.add(n); }));
    NotifyCenter::post("RESUMED");
    NotifyCenter::post("SENTINEL");
    ASSERT_TRUE(inbox.waitFor(1));
    EXPECT_EQ(inbox.names, std::vector<std::string>{"SENTINEL"});
}

TEST_F(NotifyCenterTest, NamesWithControlCharactersOrTooLongAreRefused) {
    NotifyCenter center;
    EXPECT_FALSE(center.observe("bad\nname", [](const std::string&) {}));
    EXPECT_FALSE(center.observe(std::string(300, 'x'), [](const std::string&) {}));
    EXPECT_EQ(NotifyCenter::post(""), 0);
}

}  // namespace
}  // namespace notify
