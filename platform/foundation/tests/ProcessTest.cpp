/*
 * Runs real system programs as child processes and checks what comes back: output, exit status,
 * ending signal, environment, descriptors and launch errors. The tests either use the one-call
 * `run`, or build a `Process`, set its input, handlers, environment or descriptors, launch it,
 * wait, and only then read the results. With `launch` the handlers may run on another thread, so
 * state shared with them is atomic or locked; with `launchAndWait` they run on the caller's thread
 * and plain variables do. Failures to start are returned as POSIX error codes, while a child that
 * started and ended badly is still a successful result.
 */
#include "foundation/Process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <string>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

using namespace foundation;
using namespace std::chrono_literals;

// One MiB is far more than a pipe holds (64 KiB by default on Linux). A parent that wrote all the
// input before reading would block, because `cat` stops reading once its own output pipe is full.
TEST(Process, CapturesOutputLargerThanAPipeInBothDirections) {
    std::string input(1 << 20, '\0');
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>('a' + i % 26);
    auto echoed = Process::run("/bin/cat", {}, input);
    ASSERT_TRUE(echoed) << echoed.error().localizedDescription();
    EXPECT_EQ(echoed->status, 0);
    EXPECT_EQ(echoed->standardOutput.size(), input.size());
    // Compared inside EXPECT_TRUE so that a failure does not print two strings of a megabyte each.
    EXPECT_TRUE(echoed->standardOutput == input);

    // The shell fills stdout first and stderr second, keeping both open. A parent that read one
    // stream to its end before touching the other would hang here, so both must be drained
    // together.
    auto both = Process::run("/bin/sh", {"-c", "head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2"});
    ASSERT_TRUE(both);
    EXPECT_EQ(both->standardOutput.size(), 1u << 20);
    EXPECT_EQ(both->standardError.size(), 1u << 20);
}

TEST(Process, ReportsExitStatusAndSignals) {
    struct Case {
        std::vector<std::string> script;
        // Holds the exit code when `signalled` is false and the signal number when it is true, as
        // `kill -9 $$` shows with SIGKILL.
        int status;
        bool signalled;
        std::string error;
    };
    for (const auto& c : std::vector<Case>{{{"-c", "exit 0"}, 0, false, ""},
                                           {{"-c", "echo problem >&2; exit 3"}, 3, false, "problem\n"},
                                           {{"-c", "exit 255"}, 255, false, ""},
                                           {{"-c", "kill -9 $$"}, SIGKILL, true, ""}}) {
        auto result = Process::run("/bin/sh", c.script);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status) << c.script[1];
        EXPECT_EQ(result->uncaughtSignal, c.signalled) << c.script[1];
        EXPECT_EQ(result->standardError, c.error) << c.script[1];
    }
}

TEST(Process, MissingOrRelativeProgramIsAnErrorNotALaunch) {
    // A failed exec comes back as the call's own error, not as a child with exit status 127, which
    // is how a shell would report it.
    auto missing = Process::run("/nonexistent/korvex-no-such-program", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().domain, POSIXErrorDomain);
    EXPECT_EQ(missing.error().code, ENOENT);

    // `sh` would be found through PATH, yet it is refused with EINVAL: the program must be given
    // as a path and is not searched for.
    auto relative = Process::run("sh", {"-c", "true"});
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error().code, EINVAL);
}

TEST(Process, ArgumentsReachTheProgramVerbatimWithoutAShell) {
    // printf reuses its format until the arguments run out, so each of the eight strings gets its
    // own brackets. The empty string must survive as `[]`, and the shell syntax must come out
    // unexpanded.
    std::vector<std::string> arguments{"$(id)", "a;b", "*", "`uname`", "x > y", "'q'", "", "--"};
    auto result = Process::run("/usr/bin/printf", [&] {
        std::vector<std::string> all{"[%s]"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return all;
    }());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->standardOutput, "[$(id)][a;b][*][`uname`][x > y]['q'][][--]");
}

TEST(Process, TimeoutEndsTheChildAndFails) {
    // The limit of 0.2 s is far below the 30 s sleep. The caller gets ETIMEDOUT rather than a
    // result that describes a killed child.
    auto result = Process::run("/bin/sleep", {"30"}, {}, 0.2s);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ETIMEDOUT);
}

TEST(Process, EnvironmentIsExactlyTheOneGiven) {
    Process process("/usr/bin/env", {});
    // The given map replaces the parent's environment instead of adding to it; one inherited
    // variable would add a line and break the exact comparison.
    process.setEnvironment({{"KORVEX_A", "1"}, {"KORVEX_B", "two words"}});
    ASSERT_TRUE(process.launch());
    process.waitUntilExit();
    EXPECT_EQ(process.standardOutput(), "KORVEX_A=1\nKORVEX_B=two words\n");

    // To extend the parent's environment a caller starts from this copy, adds to it and passes the
    // whole map on.
    auto inherited = Process::inheritedEnvironment();
    ASSERT_TRUE(inherited.contains("PATH"));
    inherited["KORVEX_ADDED"] = "yes";
    Process merged("/usr/bin/env", {});
    merged.setEnvironment(inherited);
    ASSERT_TRUE(merged.launch());
    merged.waitUntilExit();
    // The leading newline ties the match to the whole name, so a variable such as MANPATH cannot
    // satisfy it.
    EXPECT_NE(merged.standardOutput().find("\nPATH=" + inherited["PATH"] + "\n"), std::string::npos);
    EXPECT_NE(merged.standardOutput().find("KORVEX_ADDED=yes\n"), std::string::npos);
}

TEST(Process, ChildInheritsOnlyTheDescriptorsPassedToIt) {
    int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // F_DUPFD returns the lowest free number from 40 up and leaves close-on-exec off, so a plain
    // exec would pass it on. The high number keeps it apart from the 0 to 4 expected in the
    // listing.
    int leaked = ::fcntl(devNull, F_DUPFD, 40);  // deliberately without close-on-exec
    ::close(devNull);
    ASSERT_GE(leaked, 40);
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);

    Process process("/bin/sh", {"-c", "echo handed >&3; ls /proc/self/fd"});
    // Returns the number the descriptor will have in the child, the first after the three standard
    // ones. The script's `>&3` depends on it.
    EXPECT_EQ(process.passDescriptor(pipeFds[1]), 3);
    ASSERT_TRUE(process.launch());
    ::close(pipeFds[1]);
    process.waitUntilExit();
    char buffer[64] = {};
    // The test's own write end has to be closed before this read; while it stayed open, a child
    // that wrote nothing would leave the read waiting forever.
    auto n = ::read(pipeFds[0], buffer, sizeof buffer - 1);
    ::close(pipeFds[0]);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "handed\n");
    // ls sees its own directory descriptor (4) beside 0-3; the leaked one is gone.
    EXPECT_EQ(process.standardOutput(), "0\n1\n2\n3\n4\n");
    ::close(leaked);
}

TEST(Process, TerminationHandlerRunsOnceOnABackgroundThreadAfterTerminate) {
    // Atomic because the handler writes these from another thread while the test's thread owns
    // them.
    std::atomic<int> calls{0};
    std::atomic<bool> onOtherThread{false};
    auto caller = std::this_thread::get_id();
    Process process("/bin/sleep", {"30"});
    process.setTerminationHandler([&](Process& p) {
        ++calls;
        onOtherThread = std::this_thread::get_id() != caller;
        EXPECT_EQ(p.terminationReason(), Process::TerminationReason::uncaughtSignal);
    });
    ASSERT_TRUE(process.launch());
    EXPECT_GT(process.pid(), 0);
    EXPECT_TRUE(process.isRunning());
    process.terminate();
    // Must not return before the termination handler has finished, since `calls` and
    // `onOtherThread` are checked straight after it.
    process.waitUntilExit();
    EXPECT_FALSE(process.isRunning());
    EXPECT_EQ(process.terminationStatus(), SIGTERM);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(onOtherThread);
    // Asking an already ended process to terminate has to be harmless.
    process.terminate();
}

TEST(Process, OutputHandlerStreamsInsteadOfKeeping) {
    std::string streamed;
    std::mutex mutex;
    Process process("/bin/sh", {"-c", "echo one; echo two"});
    // Output may arrive split at any point, so chunks are appended and only the joined text is
    // compared.
    process.setStandardOutputHandler([&](std::string_view chunk) {
        std::lock_guard lock(mutex);
        streamed.append(chunk);
    });
    ASSERT_TRUE(process.launch());
    process.waitUntilExit();
    std::lock_guard lock(mutex);
    EXPECT_EQ(streamed, "one\ntwo\n");
    EXPECT_EQ(process.standardOutput(), "");
}

// Process::run without a timeout goes this way too, so the cases above hold for it.
TEST(Process, LaunchAndWaitRunsEverythingOnTheCallersThreadAndCanBeEndedFromAnother) {
    const auto caller = std::this_thread::get_id();
    std::string streamed;
    int calls = 0;
    bool handlersOnCaller = true;
    // `cat` ends only at end of input, so this also needs the child's stdin to be closed once
    // "fed" is written.
    Process process("/bin/sh", {"-c", "cat; echo err >&2; exit 4"});
    process.setStandardInput("fed\n");
    process.setStandardOutputHandler([&](std::string_view chunk) {
        handlersOnCaller = handlersOnCaller && std::this_thread::get_id() == caller;
        streamed.append(chunk);
    });
    process.setTerminationHandler([&](Process& ended) {
        ++calls;
        handlersOnCaller = handlersOnCaller && std::this_thread::get_id() == caller;
        // The process already counts as ended when its handler is called.
        EXPECT_FALSE(ended.isRunning());
    });
    ASSERT_TRUE(process.launchAndWait());
    EXPECT_EQ(streamed, "fed\n");
    EXPECT_EQ(process.standardError(), "err\n");
    EXPECT_EQ(process.terminationStatus(), 4);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(handlersOnCaller);
    // Waiting again after the end returns at once, but the object cannot be launched a second
    // time.
    process.waitUntilExit();
    EXPECT_FALSE(process.launchAndWait());

    // The "up" line proves the child is running before it is ended, and `exec` puts sleep in the
    // shell's own process, so the signal reaches the sleeper itself.
    Process sleeper("/bin/sh", {"-c", "echo up; exec sleep 30"});
    std::thread ender;
    sleeper.setStandardOutputHandler([&](std::string_view) {
        // The guard keeps a second chunk from assigning over a joinable thread, which would end
        // the whole test program.
        if (!ender.joinable()) ender = std::thread([&] { sleeper.terminate(); });
    });
    ASSERT_TRUE(sleeper.launchAndWait());
    ASSERT_TRUE(ender.joinable());
    ender.join();
    EXPECT_EQ(sleeper.terminationReason(), Process::TerminationReason::uncaughtSignal);
    EXPECT_EQ(sleeper.terminationStatus(), SIGTERM);

    // A child that reads nothing: our writes fail with SIGPIPE held back, and the
    // calling thread gets its signal mask back with nothing left pending.
    Process deaf("/bin/true", {});
    // Four MiB cannot fit in the pipe, so writing is still going on when the child exits.
    deaf.setStandardInput(std::string(4 << 20, 'x'));
    ASSERT_TRUE(deaf.launchAndWait());
    sigset_t mask, pending;
    // With a null set this call only reads the mask and changes nothing.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &mask), 0);
    ASSERT_EQ(sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&mask, SIGPIPE), 0);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);

    auto missing = Process("/nonexistent/korvex-no-such-program", {}).launchAndWait();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
}
