/*
 * Runs several observers and posts in one process against a throwaway runtime folder, so real
 * sockets carry every name. KORVEX_RUNTIME_DIR chooses that folder and is shared by the whole
 * process, so a test that changes it must do so before the observe or post it is meant for.
 * Callbacks arrive on reader threads and collect in an Inbox, on which the test thread waits.
 * Absence is shown without sleeping: a later SENTINEL post has to arrive first in the list.
 */
#include "notify/NotifyCenter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace notify {
namespace {

class NotifyCenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/korvex-notify-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // create_directory applies the umask and sets no sticky bit, so the mode is given
        // separately afterwards.
        std::filesystem::create_directory(dir_ + "/notify");
        ::chmod((dir_ + "/notify").c_str(), 01777);
        ::setenv("KORVEX_RUNTIME_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("KORVEX_RUNTIME_DIR");
        // Removes links themselves and not what they point to, so the link test cleans up like the
        // others.
        std::filesystem::remove_all(dir_);
    }

    // Collects names from reader threads; the mutex guards the list between them and the waiting
    // test.
    struct Inbox {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> names;
        void add(const std::string& name) {
            std::lock_guard lock(mutex);
            names.push_back(name);
            changed.notify_all();
        }
        // Returns as soon as enough names are there, or false after five seconds. It does not wait
        // for surplus names, so a caller that must rule them out needs a sentinel.
        bool waitFor(std::size_t count) {
            std::unique_lock lock(mutex);
            return changed.wait_for(lock, std::chrono::seconds(5), [&] { return names.size() >= count; });
        }
    };

    std::string dir_;
};

TEST_F(NotifyCenterTest, EveryObserverOfTheNameHearsAPost) {
    // Declared before the centers, so destroyed after them: the callbacks hold references to
    // these.
    Inbox first, second;
    NotifyCenter a, b;
    ASSERT_TRUE(a.observe("RESUMED", [&](const std::string& n) { first.add(n); }));
    ASSERT_TRUE(b.observe("RESUMED", [&](const std::string& n) { second.add(n); }));
    ASSERT_TRUE(b.observe("OTHER", [&](const std::string& n) { second.add(n); }));
    // The count is of sockets, not callbacks: b watches two names yet counts once, and a name
    // nobody watches still reaches both.
    EXPECT_EQ(NotifyCenter::post("UNWATCHED", ::getuid()), 2);
    EXPECT_EQ(NotifyCenter::post("RESUMED", ::getuid()), 2);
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
    EXPECT_EQ(NotifyCenter::post("RESUMED", ::getuid()), 0) << "a closed observer leaves no socket behind";
    NotifyCenter stopped;
    ASSERT_TRUE(stopped.observe("RESUMED", [&](const std::string& n) { inbox.add(n); }));
    stopped.stopObserving("RESUMED");
    // Observed before either post, so both datagrams queue on the same socket and RESUMED is dealt
    // with before SENTINEL.
    ASSERT_TRUE(stopped.observe("SENTINEL", [&](const std::string& n) { inbox.add(n); }));
    NotifyCenter::post("RESUMED", ::getuid());
    NotifyCenter::post("SENTINEL", ::getuid());
    ASSERT_TRUE(inbox.waitFor(1));
    EXPECT_EQ(inbox.names, std::vector<std::string>{"SENTINEL"});
}

TEST_F(NotifyCenterTest, NamesWithControlCharactersOrTooLongAreRefused) {
    NotifyCenter center;
    EXPECT_FALSE(center.observe("bad\nname", [](const std::string&) {}));
    EXPECT_FALSE(center.observe(std::string(300, 'x'), [](const std::string&) {}));
    EXPECT_EQ(NotifyCenter::post("", ::getuid()), 0);
}

// The folder is everyone's: a post reaches only the sockets the given user
// owns, and never follows a link put there to a socket elsewhere (a system
// service's, which would then take root's datagram).
TEST_F(NotifyCenterTest, PostsReachOnlyTheOwnersSocketsAndFollowNoLink) {
    Inbox mine, elsewhere;
    NotifyCenter observer;
    ASSERT_TRUE(observer.observe("RESUMED", [&](const std::string& n) { mine.add(n); }));
    ::setenv("KORVEX_RUNTIME_DIR", (dir_ + "/outside").c_str(), 1);
    std::filesystem::create_directories(dir_ + "/outside/notify");
    // Its socket is bound at the first observe, while the variable points to the outside folder.
    NotifyCenter outside;
    ASSERT_TRUE(outside.observe("RESUMED", [&](const std::string& n) { elsewhere.add(n); }));
    ::setenv("KORVEX_RUNTIME_DIR", dir_.c_str(), 1);
    // Expects a single socket there; a second entry would make create_symlink throw, as the link
    // name is fixed.
    for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/outside/notify"))
        std::filesystem::create_symlink(entry.path(), dir_ + "/notify/link.sock");

    EXPECT_EQ(NotifyCenter::post("RESUMED", ::getuid()), 1) << "the link is no observer";
    ASSERT_TRUE(mine.waitFor(1));
    EXPECT_EQ(NotifyCenter::post("RESUMED", ::getuid() + 1), 0) << "nothing of ours for another user";
    // Only root may give files away, so this part is left out for other users.
    if (::geteuid() == 0) {
        for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/notify"))
            if (!entry.is_symlink()) ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
        EXPECT_EQ(NotifyCenter::post("RESUMED", 0), 0) << "a socket handed to another user is theirs";
        EXPECT_EQ(NotifyCenter::post("RESUMED", 65534), 1);
        // The second name: the first came from the post that returned 1 above.
        ASSERT_TRUE(mine.waitFor(2));
    }
    // A post of its own reaches the link's target after anything the posts above sent it.
    ::setenv("KORVEX_RUNTIME_DIR", (dir_ + "/outside").c_str(), 1);
    ASSERT_TRUE(outside.observe("SENTINEL", [&](const std::string& n) { elsewhere.add(n); }));
    // The ownership change touched only the first folder, so this socket still belongs to the
    // current user.
    EXPECT_EQ(NotifyCenter::post("SENTINEL", ::getuid()), 1);
    ::setenv("KORVEX_RUNTIME_DIR", dir_.c_str(), 1);
    ASSERT_TRUE(elsewhere.waitFor(1));
    std::lock_guard lock(elsewhere.mutex);
    EXPECT_EQ(elsewhere.names, std::vector<std::string>{"SENTINEL"}) << "the link's target heard only its own post";
}

}  // namespace
}  // namespace notify
