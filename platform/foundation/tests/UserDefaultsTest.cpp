/*
 * Checks a settings store kept in one property list file: typed reads, registered fallbacks,
 * removal, and agreement between instances, threads and processes that share the file. Most tests
 * write through a store and then either read through another one or decode the file directly, to
 * tell what is stored from what is merely answered. The later tests use forked children and a lock
 * file to show that writers exclude each other, that readers do not wait for them, and that a
 * killed writer leaves a complete file.
 */
#include "foundation/UserDefaults.h"

#include <atomic>
#include <csignal>
#include <future>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "foundation/FileUtilities.h"
#include "foundation/PropertyList.h"
#include "TemporaryDirectory.h"

using namespace foundation;

namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
    // Declared before the file path, which is built from it. The subdirectories do not exist yet,
    // so the first write has to create them.
    test::TemporaryDirectory folder_;
    std::filesystem::path file_ = folder_ / "config/KorvexVPN/domain.plist";
};

// A missing file reads as empty, while content that does not decode gives a marker entry, so
// damage cannot pass for an empty store.
Dictionary storedDictionary(const std::filesystem::path& file) {
    auto bytes = readFile(file);
    if (!bytes) return {};
    auto value = PropertyList::decode(*bytes);
    if (!value || !value->toDictionary()) return {{"undecodable", true}};
    return *value->toDictionary();
}

void waitForChild(pid_t pid) {
    int status = 0;
    // A signal can interrupt the wait; it is repeated so the child is really gone on return.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

TEST_F(UserDefaultsTest, TypedReadsTellAbsentFromWrongType) {
    UserDefaults defaults(file_);
    ASSERT_TRUE(defaults.set("text", "hello"));
    ASSERT_TRUE(defaults.set("count", 3));
    ASSERT_TRUE(defaults.set("flag", true));
    ASSERT_TRUE(defaults.set("blob", Data{1, 2}));

    EXPECT_EQ(defaults.lookup<std::string>("text"), "hello");
    EXPECT_EQ(defaults.lookup<std::string>("count").error(), LookupError::wrongType);
    EXPECT_EQ(defaults.lookup<std::string>("missing").error(), LookupError::absent);
    EXPECT_EQ(defaults.lookup<bool>("count").error(), LookupError::wrongType);
    EXPECT_EQ(defaults.lookup<double>("count"), 3.0);  // integers widen
    // A boolean is not accepted as an integer, nor an integer as a boolean, though integers do
    // widen to double.
    EXPECT_EQ(defaults.lookup<std::int64_t>("flag").error(), LookupError::wrongType);
    EXPECT_EQ(defaults.lookup<Data>("text").error(), LookupError::wrongType);
    EXPECT_EQ(defaults.data("blob"), (Data{1, 2}));
    // The optional getters give nullopt both for an absent key and for a wrong type; `lookup` is
    // needed to tell them apart.
    EXPECT_EQ(defaults.string("count"), std::nullopt);
    EXPECT_EQ(defaults.integer("count"), 3);
    EXPECT_EQ(defaults.boolean("text"), std::nullopt);

    // These getters do not report a problem but fall back to false or 0. They are also looser: the
    // stored 3 counts as true here, although the typed lookup of a boolean refuses it.
    EXPECT_FALSE(defaults.boolForKey("missing"));
    EXPECT_FALSE(defaults.boolForKey("text"));
    EXPECT_TRUE(defaults.boolForKey("flag"));
    EXPECT_TRUE(defaults.boolForKey("count"));
    EXPECT_EQ(defaults.integerForKey("missing"), 0);
    EXPECT_EQ(defaults.integerForKey("count"), 3);
}

TEST_F(UserDefaultsTest, RegisteredValuesAnswerButAreNeverWritten) {
    UserDefaults defaults(file_);
    // Registered values lie beneath stored ones: `port` answers 443, then 1194 once set, then 443
    // again after the removal.
    defaults.registerDefaults({{"launch", true}, {"port", 443}});
    EXPECT_EQ(defaults.boolean("launch"), true);
    ASSERT_TRUE(defaults.set("port", 1194));
    EXPECT_EQ(defaults.integer("port"), 1194);
    ASSERT_TRUE(defaults.remove("port"));
    EXPECT_EQ(defaults.integer("port"), 443);
    ASSERT_TRUE(defaults.set("other", "x"));
    // Only the value that was set is in the file, while the representation below merges it with
    // the registered ones.
    EXPECT_EQ(storedDictionary(file_), (Dictionary{{"other", "x"}}));
    EXPECT_EQ(defaults.dictionaryRepresentation(),
              (Dictionary{{"launch", true}, {"other", "x"}, {"port", 443}}));
}

TEST_F(UserDefaultsTest, NullRemovesAndRemovingNothingWritesNothing) {
    UserDefaults defaults(file_);
    // Removing an absent key succeeds without creating the file.
    ASSERT_TRUE(defaults.remove("never"));
    EXPECT_FALSE(std::filesystem::exists(file_));
    ASSERT_TRUE(defaults.set("key", "value"));
    ASSERT_TRUE(defaults.set("key", Value()));
    EXPECT_EQ(defaults.object("key"), std::nullopt);
    EXPECT_TRUE(storedDictionary(file_).empty());
}

TEST_F(UserDefaultsTest, TheFileIsPrivateAndAnUnreadableOneCountsAsEmpty) {
    ASSERT_TRUE(createDirectories(file_.parent_path()));
    // Writes junk before the store is opened, which is why the directory is made by hand.
    ASSERT_TRUE(writeFileAtomically(file_, std::string_view("not a property list")));
    UserDefaults defaults(file_);
    EXPECT_TRUE(defaults.dictionaryRepresentation().empty());
    // The first write replaces the unreadable content as if the store had been empty, and the
    // resulting file is open to its owner alone.
    ASSERT_TRUE(defaults.set("key", 1));
    EXPECT_EQ(storedDictionary(file_), (Dictionary{{"key", 1}}));
    EXPECT_EQ(std::filesystem::status(file_).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(UserDefaultsTest, InstancesAndProcessesOnOneFileAgree) {
    UserDefaults first(file_);
    auto second = std::make_unique<UserDefaults>(file_);
    ASSERT_TRUE(first.set("a", 1));
    EXPECT_EQ(second->integer("a"), 1);
    // Dropping one instance must not disturb the other, which goes on to see the child's write.
    second.reset();

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        UserDefaults other(file_);
        // `_exit` skips destructors, so the child does not delete the temporary folder that the
        // parent still uses. Its exit code is its only report, since test failures recorded in the
        // child would be lost.
        _exit(other.set("b", 2) && other.integer("a") == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The instance opened before the fork sees the other process's write without being reopened.
    EXPECT_EQ(first.integer("b"), 2);
    EXPECT_EQ(UserDefaults(file_).integer("b"), 2);
}

TEST_F(UserDefaultsTest, ConcurrentWritersLoseNothing) {
    constexpr int threads = 6;
    constexpr int writes = 40;
    // Forked before any worker starts: a child gets only the calling thread, and a lock held by
    // another thread at that moment would stay locked in it.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        UserDefaults other(file_);
        bool ok = true;
        for (int i = 0; i < writes; ++i) ok = ok && other.set("process." + std::to_string(i), i);
        _exit(ok ? 0 : 1);
    }
    UserDefaults shared(file_);
    std::vector<std::thread> workers;
    std::atomic<int> failures = 0;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            UserDefaults own(file_);
            // Even workers use one shared instance and odd ones their own, so writers meet both
            // inside an instance and between instances.
            UserDefaults& target = t % 2 ? own : shared;
            for (int i = 0; i < writes; ++i) {
                if (!target.set(fmt::format("thread{}.{}", t, i), i)) ++failures;
                (void)target.integer("thread0.0");
            }
        });
    for (auto& worker : workers) worker.join();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(failures, 0);

    auto stored = storedDictionary(file_);
    // Six threads and the child write 40 different keys each, 280 in all. A writer that saved over
    // another's change would leave fewer.
    EXPECT_EQ(stored.size(), static_cast<std::size_t>((threads + 1) * writes));
    EXPECT_EQ(UserDefaults(file_).integer(fmt::format("thread{}.{}", threads - 1, writes - 1)),
              writes - 1);
}

// A writer waiting for the file (here another process's lock on it, standing
// for a slow disk) holds no lock that readers of the same store take.
TEST_F(UserDefaultsTest, ReadersNeverWaitForAWriter) {
    UserDefaults defaults(file_);
    ASSERT_TRUE(defaults.set("first", 1));
    // For `domain.plist` this is `.domain.plist.lock` in the same directory. The open below does
    // not create it, so the earlier write must have done so.
    const auto lockFile = file_.parent_path() / ("." + file_.filename().string() + ".lock");
    int held = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // This lock belongs to the open file, not to the process, so it blocks the store's own lock
    // even within this program.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    auto writer = std::async(std::launch::async, [&] { return defaults.set("second", 2); });
    // Running into the timeout shows that the writer is really waiting before the reader starts.
    EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);

    auto reader = std::async(std::launch::async, [&] { return UserDefaults(file_).integer("first"); });
    // The answer is only noted here and asserted after the lock is released. Leaving the test with
    // the lock held would hang, because the futures wait for their tasks when destroyed.
    const bool answered = reader.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    ::close(held);
    ASSERT_TRUE(answered) << "a read waited for the writer";
    EXPECT_EQ(reader.get(), 1);
    EXPECT_TRUE(writer.get());
    EXPECT_EQ(defaults.integer("second"), 2);
    EXPECT_EQ(storedDictionary(file_).size(), 2u);
}

TEST_F(UserDefaultsTest, AWriterKilledMidWriteLeavesAWholeFile) {
    // Large values make each write take long enough to be caught in the middle.
    const std::string a(512 * 1024, 'a');
    const std::string b(512 * 1024, 'b');
    for (int round = 0; round < 5; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            UserDefaults writer(file_);
            // Never ends by itself. Alternating the two payloads makes each write change the file.
            for (long i = 0;; ++i) (void)writer.set("payload", i % 2 ? a : b);
        }
        while (!std::filesystem::exists(file_)) std::this_thread::yield();
        // Waits 5 to 25 ms, a little longer each round, so the kill lands at different points of a
        // write.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 * (round + 1)));
        ::kill(child, SIGKILL);
        // The child must be gone before the file is read, or it could still be replacing it.
        waitForChild(child);

        auto stored = storedDictionary(file_);
        ASSERT_EQ(stored.size(), 1u) << "round " << round;
        const std::string* payload = stored.begin()->second.toText();
        ASSERT_NE(payload, nullptr);
        // Either payload is acceptable, but it must be complete; a mixture or a shortened one
        // would mean a partial write became visible.
        EXPECT_TRUE(*payload == a || *payload == b);
        EXPECT_EQ(UserDefaults(file_).string("payload"), *payload);
    }
}

TEST(UserDefaultsLocation, StandardFileFollowsTheConfigurationHome) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied because changing the environment may invalidate the pointer. The pointer is later
    // tested only for null, to tell an unset variable from an empty one.
    std::string previous = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", "/tmp/korvex-config-home", 1);
    auto file = UserDefaults::standardFile();
    EXPECT_EQ(file.parent_path(), std::filesystem::path("/tmp/korvex-config-home/KorvexVPN"));
    EXPECT_EQ(file.extension(), ".plist");
    if (saved)
        ::setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

TEST(UserDefaultsLocation, SetStandardInstallsTheProcessInstance) {
    test::TemporaryDirectory folder;
    auto installed = std::make_shared<UserDefaults>(folder / "standard.plist");
    UserDefaults::setStandard(installed);
    // Compares addresses: the process-wide store must be the installed object itself, not a second
    // one on the same file.
    EXPECT_EQ(&UserDefaults::standard(), installed.get());
    ASSERT_TRUE(UserDefaults::standard().set("k", "v"));
    EXPECT_EQ(installed->string("k"), "v");
}
