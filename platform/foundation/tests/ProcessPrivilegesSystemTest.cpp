/*
 * Runs real children as root and as nobody, and checks the credentials, capabilities, streams and
 * signals they end up with. What a child really has is read from its own output or from /proc, and
 * not from the settings it was given. The tests need root, since changing user and capabilities is
 * reserved for it. The last one uses a separate helper program, because it has to kill the parent
 * of the child it watches.
 */
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "foundation/Process.h"
#include "foundation/testing/Prerequisite.h"

using namespace foundation;
using namespace std::chrono_literals;

namespace {

// CAP_NET_ADMIN is 12, so its mask is 0x1000, laid out like the sets in /proc status. The cast
// comes before the shift because capabilities may lie above bit 31.
constexpr std::uint64_t bit(int capability) { return std::uint64_t(1) << capability; }

const std::vector<int> Hardened = {CAP_SYS_PTRACE, CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};

void requireRoot() {
    if (::geteuid() != 0) KORVEX_PREREQUISITE_MISSING("needs root");
}

// The fields of /proc/<pid>/status, by name.
std::map<std::string, std::string> statusFields(const std::string& text) {
    // Values are trimmed at both ends but keep their inner tabs, so "Uid:", a tab and four
    // tab-separated ids give just the ids. The trailing space that the kernel leaves after the
    // groups goes too. Lines without a colon are skipped.
    std::map<std::string, std::string> fields;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        auto value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
        fields[line.substr(0, colon)] = value;
    }
    return fields;
}

// The kernel prints the sets in hexadecimal without a prefix. An empty text, as from a missing
// field, makes stoull throw.
std::uint64_t capabilitySet(const std::string& hex) { return std::stoull(hex, nullptr, 16); }

// A failed lookup is recorded as a test failure and default privileges are returned, so the caller
// goes on without touching an empty result.
Process::Privileges nobody() {
    auto privileges = Process::privilegesOfUser("nobody");
    EXPECT_TRUE(privileges) << privileges.error().localizedDescription();
    return privileges ? *privileges : Process::Privileges{};
}

}  // namespace

TEST(ProcessPrivileges, TheChildRunsWithExactlyTheCredentialsAndCapabilitiesAsked) {
    requireRoot();
    struct Row {
        const char* what;
        Process::Privileges privileges;
        // Real, effective, saved and file system user ids, separated by tabs as the kernel prints
        // them.
        std::string uid;
        std::string groups;
        std::uint64_t kept;  // CapEff, CapPrm and CapAmb of a child that is not root
        std::string noNewPrivileges;
    };
    auto root = Process::Privileges{};
    root.supplementaryGroups = std::vector<gid_t>{65534};
    root.boundingSetDrops = Hardened;
    auto plain = nobody();
    plain.noNewPrivileges = true;
    plain.boundingSetDrops = Hardened;
    plain.parentDeathSignal = SIGTERM;
    // Copied after the settings above are complete, so this row differs from the plain one by the
    // single capability.
    auto admin = plain;
    admin.capabilities = {CAP_NET_ADMIN};
    for (const auto& row : std::vector<Row>{
             {"root with a smaller bounding set and one more group", root, "0\t0\t0\t0", "65534", 0, "0"},
             {"nobody without capabilities", plain, "65534\t65534\t65534\t65534", "65534", 0, "1"},
             {"nobody keeping CAP_NET_ADMIN", admin, "65534\t65534\t65534\t65534", "65534", bit(CAP_NET_ADMIN), "1"},
         }) {
        SCOPED_TRACE(row.what);
        // /proc/self is the cat process itself, so the output shows the state after exec, when the
        // kernel has worked out the capabilities anew.
        Process process("/bin/cat", {"/proc/self/status"});
        process.setPrivileges(row.privileges);
        auto launched = process.launch();
        ASSERT_TRUE(launched) << launched.error().localizedDescription();
        process.waitUntilExit();
        ASSERT_EQ(process.terminationStatus(), 0) << process.standardError();
        auto status = statusFields(process.standardOutput());
        EXPECT_EQ(status["Uid"], row.uid);
        EXPECT_EQ(status["Groups"], row.groups);
        EXPECT_EQ(status["NoNewPrivs"], row.noNewPrivileges);
        for (int dropped : Hardened) EXPECT_EQ(capabilitySet(status["CapBnd"]) & bit(dropped), 0u) << dropped;
        // Skipped for the root row, which names no user: root regains capabilities at exec from
        // its bounding set, so the zero in that row is not an expectation.
        if (row.privileges.user) {
            EXPECT_EQ(capabilitySet(status["CapEff"]), row.kept);
            EXPECT_EQ(capabilitySet(status["CapPrm"]), row.kept);
            EXPECT_EQ(capabilitySet(status["CapAmb"]), row.kept);
        }
    }
}

// Input, output, a handed descriptor and the folder take the same road as without privileges; the umask is the one asked.
TEST(ProcessPrivileges, StandardStreamsDescriptorsFolderAndUmaskReachTheChild) {
    requireRoot();
    int pipeFds[2];
    // Close-on-exec keeps both ends out of the child, apart from the one handed over explicitly
    // below.
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    Process process("/bin/sh", {"-c", "cat; pwd; umask; echo handed >&3; echo oops >&2; ls /proc/self/fd"});
    auto privileges = nobody();
    privileges.fileModeMask = 0007;
    process.setPrivileges(privileges);
    process.setStandardInput("from stdin\n");
    process.setCurrentDirectory("/usr");
    // Handed descriptors are numbered after the three standard streams, which is why the script
    // can write to 3.
    EXPECT_EQ(process.passDescriptor(pipeFds[1]), 3);
    auto launched = process.launch();
    ::close(pipeFds[1]);
    ASSERT_TRUE(launched) << launched.error().localizedDescription();
    process.waitUntilExit();
    char buffer[64] = {};
    // The parent's copy of the write end is closed by now, so a child that wrote nothing gives end
    // of file here and not a read that blocks for good.
    auto n = ::read(pipeFds[0], buffer, sizeof buffer - 1);
    ::close(pipeFds[0]);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "handed\n");
    // Descriptor 4 is the folder that ls opens to do the listing. Anything beyond it would be a
    // descriptor leaked into the child.
    EXPECT_EQ(process.standardOutput(), "from stdin\n/usr\n0007\n0\n1\n2\n3\n4\n");
    EXPECT_EQ(process.standardError(), "oops\n");
}

TEST(ProcessPrivileges, AStepThatFailsFailsTheLaunchAndSaysWhich) {
    requireRoot();
    auto unknownCapability = nobody();
    unknownCapability.capabilities = {62};
    auto missingProgram = nobody();
    missingProgram.parentDeathSignal = SIGTERM;
    struct Row {
        const char* what;
        std::string path;
        Process::Privileges privileges;
        int code;
        std::string description;
    };
    for (const auto& row : std::vector<Row>{
             {"a capability the kernel does not know", "/bin/true", unknownCapability, EINVAL,
              "Could not raise ambient capabilities for \"/bin/true\""},
             {"a program that is not there", "/nonexistent/korvex-no-such-program", missingProgram, ENOENT,
              "Could not launch \"/nonexistent/korvex-no-such-program\""},
         }) {
        SCOPED_TRACE(row.what);
        Process process(row.path, {});
        process.setPrivileges(row.privileges);
        auto launched = process.launch();
        ASSERT_FALSE(launched);
        EXPECT_EQ(launched.error().code, row.code);
        // Only the start is compared, since it names the failed step and the program; the whole
        // text is printed if it differs.
        EXPECT_TRUE(launched.error().localizedDescription().starts_with(row.description))
            << launched.error().localizedDescription();
        EXPECT_FALSE(process.isRunning());
    }
    auto missingUser = Process::privilegesOfUser("korvex-no-such-user");
    ASSERT_FALSE(missingUser);
    EXPECT_EQ(missingUser.error().localizedDescription(), "There is no user \"korvex-no-such-user\"");
}

// The helper launches its child from a thread that ends at once; the child
// must outlive that thread and end with the helper's process.
TEST(ProcessPrivileges, TheParentDeathSignalFollowsTheProcessNotTheLaunchingThread) {
    requireRoot();
    Process helper(KORVEX_ORPHAN_HELPER, {});
    // Guards the collected text, which the output handler appends to while the loop below reads
    // it.
    std::mutex mutex;
    std::string printed;
    helper.setStandardOutputHandler([&](std::string_view chunk) {
        std::lock_guard lock(mutex);
        printed.append(chunk);
    });
    ASSERT_TRUE(helper.launch());
    pid_t child = 0, thread = 0;
    // Waits up to 5 seconds, 200 times 25 ms. The numbers are parsed only after the newline has
    // arrived, so a chunk that ends in the middle of a pid can't be taken for the whole.
    for (int i = 0; i < 200 && !child; ++i) {
        std::this_thread::sleep_for(25ms);
        std::lock_guard lock(mutex);
        if (printed.find('\n') != std::string::npos) std::sscanf(printed.c_str(), "%d %d", &child, &thread);
    }
    ASSERT_GT(child, 0) << "the helper printed no child";
    // The descriptor stays tied to this one process, so later checks can't hit another that was
    // given the same pid.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    ASSERT_GE(pidfd, 0);
    // Once the launching thread is reaped its exit is over, parent-death signal included.
    const auto task = "/proc/" + std::to_string(helper.pid()) + "/task/" + std::to_string(thread);
    for (int i = 0; i < 400 && std::filesystem::exists(task); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(std::filesystem::exists(task)) << "the launching thread never ended";
    // A SIGKILL sent stays pending until the child is gone: neither may show.
    std::ifstream status("/proc/" + std::to_string(child) + "/status");
    std::string line, state;
    unsigned long long pending = 0;
    while (std::getline(status, line)) {
        if (line.starts_with("State:")) state = line;
        // SigPnd holds signals pending for the thread and ShdPnd those for the whole process. Both
        // labels are seven characters long, and what follows is a hexadecimal mask.
        if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) pending |= std::stoull(line.substr(7), nullptr, 16);
    }
    // Signal 0 delivers nothing and only reports whether the process can still be signalled.
    EXPECT_EQ(::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0), 0) << "the child ended with its launching thread";
    EXPECT_TRUE(state.find('S') != std::string::npos || state.find('R') != std::string::npos) << state;
    // Signal n is bit n - 1 in these masks, so SIGKILL, number 9, is bit 8 or 0x100.
    EXPECT_EQ(pending & (1ull << (SIGKILL - 1)), 0u) << "a kill is on its way";

    // Now the helper's whole process ends, which is the event that must bring the child down.
    helper.sendSignal(SIGKILL);
    helper.waitUntilExit();
    bool ended = false;
    for (int i = 0; i < 200 && !ended; ++i) {
        ended = ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) != 0 && errno == ESRCH;
        if (!ended) {
            // Orphans go to init; one that ended may wait there as a zombie for a moment.
            std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
            std::string line;
            std::getline(stat, line);
            // The program name stands in parentheses and may contain spaces or parentheses itself,
            // so the last one is searched for. The state letter is two places after it: in "123
            // (sleep) Z 1" that is the Z of a zombie.
            auto close = line.rfind(')');
            ended = line.empty() || (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z');
        }
        if (!ended) std::this_thread::sleep_for(25ms);
    }
    // Ends a child that survived, so that a failed test doesn't leave it sleeping for the rest of
    // its minute.
    if (!ended) ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    ::close(pidfd);
    EXPECT_TRUE(ended) << "the child outlived its parent";
}
