/*
 * Runs the real korvex-supervise program on a socket in a temporary folder, with a shell command
 * as the service. The service appends its process id to a log, and that log is how the test counts
 * starts and finds the process to kill. Both the socket and the log are polled with a time limit,
 * since the supervisor works in a process of its own.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Process.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The pids of the instances started so far, as each wrote its own down.
std::vector<pid_t> instances(const fs::path& log) {
    // A log that does not exist yet fails the first read and gives an empty list, which is the
    // state before any start.
    std::vector<pid_t> pids;
    std::ifstream in(log);
    for (long pid; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
    return pids;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so one that comes true during the last sleep
    // still counts.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// As a unit with Restart=on-failure: the first instance starts for a client; one
// that is killed is started again at once, with no client waiting, so a service
// mends at its start what its death left behind.
TEST(SuperviseTest, AKilledInstanceIsStartedAgainWithoutAClient) {
    char pattern[] = "/tmp/korvex-supervise-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    const auto socket = dir / "service.sock";
    const auto log = dir / "instances";
    const char* bin = std::getenv("KORVEX_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    // exec keeps the shell's process id for sleep, so the number in the log is the supervisor's
    // direct child and killing it is what the supervisor notices.
    foundation::Process supervisor(fs::path(bin) / "korvex-supervise",
                                   {socket.string(), "--", "/bin/sh", "-c", "echo $$ >> '" + log.string() + "'; exec sleep 60"});
    supervisor.setStandardOutputHandler([](std::string_view) {});
    supervisor.setStandardErrorHandler([](std::string_view) {});
    ASSERT_TRUE(supervisor.launch());
    // The supervisor renames the socket into place only once it listens, so its appearance is
    // enough to connect.
    ASSERT_TRUE(waitFor([&] { return fs::exists(socket); }, 5s));
    EXPECT_TRUE(instances(log).empty()) << "nothing runs before a client comes";

    int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(client);
    ASSERT_TRUE(waitFor([&] { return instances(log).size() == 1; }, 5s)) << "a client starts the first instance";

    const pid_t first = instances(log).front();
    ASSERT_GT(first, 0);
    // Death by signal counts as a failure, and a first failure stays below the limit of three
    // quick ones, so the restart is immediate.
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    ASSERT_TRUE(waitFor([&] { return instances(log).size() == 2; }, 5s)) << "the killed instance is started again";
    EXPECT_NE(instances(log).back(), first);

    supervisor.terminate();
    EXPECT_TRUE(supervisor.waitUntilExit(5s));
    // Signal 0 delivers nothing and only tests whether the process exists.
    EXPECT_TRUE(waitFor([&] { return ::kill(instances(log).back(), 0) != 0; }, 5s)) << "the instance ends with it";
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
