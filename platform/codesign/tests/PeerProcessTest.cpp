// The pin of a client process and what a hardened runtime would refuse, on
// real child processes of this test.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "codesign/PeerProcess.h"
#include "codesign/Status.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using codesign::PeerProcess;
using codesign::Status;

// PeerProcess reports failures as plain int, which a scoped enum does not convert to by itself.
int code(Status s) { return static_cast<int>(s); }

// The status of a failed step, 0 when it succeeded.
template <class T>
int failureOf(const std::expected<T, int>& result) {
    // Since the named failures are negative, the 0 of a step that unexpectedly succeeded cannot
    // equal any of them.
    return result ? 0 : result.error();
}

// A child that stays until the test ends it.
class Child final {
public:
    // Runs `body` in a fork, then waits.
    template <class F>
    static Child fork(F body) {
        // The pipe reports when the child is ready: the parent blocks in read until body() is
        // done, so what the body loaded is in place when this function returns.
        int ready[2];
        if (::pipe(ready) != 0) return Child(-1);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            // If the body ends the child, its write end closes with it and the parent's read
            // returns 0 instead of blocking.
            body();
            [[maybe_unused]] auto n = ::write(ready[1], "x", 1);
            // The child must not return from here, or it would go on running the tests as a second
            // copy.
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char c;
        [[maybe_unused]] auto n = ::read(ready[0], &c, 1);
        ::close(ready[0]);
        return Child(pid);
    }
    // The first argument must be a full path, since posix_spawn does not search PATH. The child
    // gets exactly the environment passed, which by default is empty and not the test's own.
    static Child spawn(std::vector<std::string> args, std::vector<std::string> env = {}) {
        std::vector<char*> argv, envp;
        // The pointers lead into the by-value strings, which live until the spawn has returned;
        // both arrays need a closing null.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) pid = -1;
        return Child(pid);
    }
    // The source gives up its pid, so one object alone kills and reaps the child.
    Child(Child&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
    ~Child() { stop(); }
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            // Makes a second stop() do nothing. The destructor calls it again after a test has,
            // when the number may already belong to another process.
            pid_ = -1;
        }
    }
    pid_t pid() const { return pid_; }

private:
    explicit Child(pid_t pid) : pid_(pid) {}
    pid_t pid_;
};

TEST(PeerProcessTest, EnvironmentPreloadIsReadEntryByEntry) {
    using namespace std::string_view_literals;
    struct Row {
        std::string_view environ;
        bool preloads;
    };
    // The sv suffix keeps the embedded zero bytes that separate entries; a plain literal would end
    // at the first. A variable counts only when its name starts an entry and matches whole, and a
    // value of just blanks and colons names no library.
    const Row rows[] = {
        {"PATH=/bin\0HOME=/\0"sv, false},
        {"LD_PRELOAD=/tmp/x.so\0"sv, true},
        {"HOME=/\0LD_AUDIT=/tmp/a.so"sv, true},
        {"LD_PRELOAD=\0"sv, false},
        {"LD_PRELOAD= : \0"sv, false},
        {"XLD_PRELOAD=/tmp/x.so\0"sv, false},
        {"MY_LD_PRELOAD=/tmp/x.so\0NOTE=LD_PRELOAD=/tmp/x.so\0"sv, false},
        {"LD_PRELOADX=/tmp/x.so\0"sv, false},
        {"LD_LIBRARY_PATH=/tmp\0"sv, false},
        {""sv, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.environ));
        EXPECT_EQ(codesign::environmentPreloads(row.environ), row.preloads);
    }
}

TEST(PeerProcessTest, PinnedAtConnectThroughTheSocket) {
    int pair[2];
    // Both ends belong to this process, so the peer found through one of them is the test itself
    // and its pid and uid are known.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    auto peer = PeerProcess::ofSocket(pair[0]);
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ((*peer)->pid(), ::getpid());
    EXPECT_EQ((*peer)->uid(), ::getuid());
    EXPECT_TRUE((*peer)->pinnedAtConnect()) << "this kernel offers SO_PEERPIDFD";
    EXPECT_TRUE((*peer)->unchanged().has_value());
    EXPECT_TRUE((*peer)->sent(::getpid(), -1));
    EXPECT_FALSE((*peer)->sent(::getpid() + 1, -1));
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST(PeerProcessTest, EndedProcessIsNotSenderAndItsPidIsNotPinnedAgain) {
    auto child = Child::spawn({"/usr/bin/sleep", "60"});
    auto peer = PeerProcess::ofPid(child.pid());
    ASSERT_TRUE(peer.has_value());
    // Saved before stop(), which resets the child's own copy to -1.
    pid_t pid = child.pid();
    child.stop();
    EXPECT_FALSE((*peer)->running());
    EXPECT_FALSE((*peer)->sent(pid, -1));
    // The pin was taken while the process lived, yet it must report the end; pinning the same
    // number anew must fail likewise.
    EXPECT_EQ(failureOf((*peer)->unchanged()), code(Status::noSuchCode));
    EXPECT_EQ(failureOf(PeerProcess::ofPid(pid)), code(Status::noSuchCode));
}

TEST(PeerProcessTest, ExecutingAnotherProgramIsSeen) {
    // The shell waits for a line, then becomes sleep under the same pid.
    int line[2];
    ASSERT_EQ(::pipe(line), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The shell's standard input becomes the pipe, so it stays a shell until the test writes a
    // line and the pin can be taken before the exec.
    posix_spawn_file_actions_adddup2(&actions, line[0], 0);
    // Closes the child's copy of the write end, leaving the test as the only writer.
    posix_spawn_file_actions_addclose(&actions, line[1]);
    const char* argv[] = {"/bin/sh", "-c", "read x; exec /usr/bin/sleep 60", nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(line[0]);
    auto pinned = PeerProcess::ofPid(pid);
    ASSERT_TRUE(pinned.has_value());
    auto before = (*pinned)->executable();
    EXPECT_TRUE((*pinned)->unchanged().has_value());

    // Releases the shell's read; its exec then replaces the program but keeps the pid.
    ASSERT_EQ(::write(line[1], "go\n", 3), 3);
    ::close(line[1]);
    // The exec happens some time after the write, so the link to the executable is polled for up
    // to 300 times 10 ms, about three seconds. Running out of tries is not reported here but shows
    // in the expectation below.
    for (int i = 0; i < 300; ++i) {
        std::error_code ec;
        if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == "/usr/bin/sleep") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(failureOf((*pinned)->unchanged()), code(Status::staticCodeChanged));
    EXPECT_EQ((*pinned)->executable(), before) << "the pin keeps what it saw at accept";
    EXPECT_TRUE((*pinned)->sent(pid, -1)) << "still the same process; unchanged() tells the exec";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

TEST(PeerProcessTest, HardenedRuntimeRefusals) {
    auto dir = fs::temp_directory_path() / ("korvex-peer-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path library = "/usr/lib/x86_64-linux-gnu/libz.so.1";
    ASSERT_TRUE(fs::exists(library));
    // Giving a file to a chosen owner needs root's rights, so the test has to run with them. Each
    // copy is the same working library; only owner and mode differ between rows.
    auto copy = [&](const char* name, uid_t owner, fs::perms mode) {
        auto target = dir / name;
        fs::copy_file(library, target, fs::copy_options::overwrite_existing);
        EXPECT_EQ(::chown(target.c_str(), owner, 0), 0);
        fs::permissions(target, mode);
        return target;
    };
    auto rootOwned = copy("root.so", 0, fs::perms(0755));
    auto userOwned = copy("user.so", 65534, fs::perms(0755));
    // 0757 differs from 0755 by the write bit for others, while the owner is still root, so this
    // row isolates the mode.
    auto writable = copy("writable.so", 0, fs::perms(0757));

    struct Row {
        const char* name;
        std::optional<fs::path> loads;
        std::optional<Status> refusal;
    };
    const Row rows[] = {
        {"own program and system libraries", std::nullopt, std::nullopt},
        {"a root-owned library others cannot write", rootOwned, std::nullopt},
        {"a library of another owner", userOwned, Status::foreignCode},
        {"a library others may write", writable, Status::foreignCode},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto child = Child::fork([&] {
            // A library that fails to load ends the child at once, so it never reports ready as
            // though the library were mapped. _exit skips the exit handlers copied from the test.
            if (row.loads && !::dlopen(row.loads->c_str(), RTLD_NOW)) ::_exit(3);
        });
        auto peer = PeerProcess::ofPid(child.pid());
        ASSERT_TRUE(peer.has_value());
        auto intact = (*peer)->runtimeIntact();
        if (row.refusal) EXPECT_EQ(failureOf(intact), code(*row.refusal));
        else EXPECT_TRUE(intact.has_value()) << codesign::errorMessage(intact.error());
    }

    {
        SCOPED_TRACE("preload in the environment");
        // The library is the root-owned one accepted above, so the refusal must stem from the
        // environment and not from the file's owner or mode.
        auto child = Child::spawn({"/usr/bin/sleep", "60"}, {"LD_PRELOAD=" + rootOwned.string()});
        // posix_spawn returns before the new program's environment is in place.
        auto environ = "/proc/" + std::to_string(child.pid()) + "/environ";
        // Waits up to 500 times 2 ms, about a second, until the file yields a first byte; an
        // environment read too early would look empty and so free of a preload.
        for (int i = 0; i < 500; ++i) {
            std::ifstream in(environ);
            if (in.peek() != std::ifstream::traits_type::eof()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        auto peer = PeerProcess::ofPid(child.pid());
        ASSERT_TRUE(peer.has_value());
        EXPECT_EQ(failureOf((*peer)->runtimeIntact()), code(Status::libraryPreloaded));
    }
    {
        SCOPED_TRACE("traced");
        auto child = Child::spawn({"/usr/bin/sleep", "60"});
        auto peer = PeerProcess::ofPid(child.pid());
        ASSERT_TRUE(peer.has_value());
        // Checked before attaching as well, so the failure afterwards is known to come from the
        // tracer.
        EXPECT_TRUE((*peer)->untraced().has_value());
        // Seizing attaches the test as tracer without stopping the child, so being traced is the
        // only thing that changes.
        ASSERT_EQ(::ptrace(PTRACE_SEIZE, child.pid(), nullptr, nullptr), 0);
        EXPECT_EQ(failureOf((*peer)->untraced()), code(Status::processTraced));
        // The full runtime check must report tracing too, with the same status as the single step.
        EXPECT_EQ(failureOf((*peer)->runtimeIntact()), code(Status::processTraced));
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
