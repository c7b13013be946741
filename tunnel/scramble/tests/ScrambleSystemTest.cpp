/*
 * Each run starts the mirror, has the hooks rewrite the profile and start the relay, launches
 * openvpn on the result, and waits for its log to report a finished connection. It then pings
 * through the tunnel and examines the first packet the mirror saw on the wire. Runs share the same
 * config, log and pid paths, so they must follow one another.
 */
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ScrambleEngineHooks.h"
#include "support/vpnlab/ScrambleMirror.h"
#include "support/vpnlab/VpnLab.h"
#include "support/vpnlab/VpnLabEnvironment.h"

// A real openvpn 2.6 client and server in two network namespaces. The client
// gets the profile through the engine hooks and talks to the client relay;
// on the server side the lab's mirror undoes the scramble in front of the
// server, the way a scrambling server would.

namespace korvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Registered by a static initialiser so that it happens before the tests run; googletest owns the
// object and deletes it.
const auto* labEnvironment = ::testing::AddGlobalTestEnvironment(new support::VpnLabEnvironment);

int sh(const std::string& command) { return std::system(command.c_str()); }

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Moves only the calling thread, so it belongs on a thread that ends soon after. The thread stays
// in the namespace once the descriptor is closed.
void enterNamespace(const std::string& ns) {
    int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << ns;
    ASSERT_EQ(::setns(fd, CLONE_NEWNET), 0);
    ::close(fd);
}

class ScrambleSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Stands first because the lines after it use the lab.
        KORVEX_REQUIRE_VPN_LAB();
        std::ofstream(lab()->work() / "auth.txt") << support::VpnLab::Username << "\n"
                                                  << support::VpnLab::Password << "\n";
    }
    static support::VpnLab* lab() { return support::VpnLabEnvironment::lab(); }
    static std::string work() { return lab()->work().string(); }

    std::string profile(bool tcp, const std::string& scrambleLine) const {
        // The port is the mirror's, not the server's, so the relay's upstream is the mirror. The
        // short retry and handshake limits let a failed attempt be repeated within the wait for
        // the connection.
        return lab()->clientProfile(tcp ? "tcp" : "udp", support::ScrambleMirror::Port) + scrambleLine + "\nauth-user-pass " +
               work() + "/auth.txt\nconnect-retry 1\nhand-window 20\n";
    }

    // Starts openvpn on the rendered profile inside the client namespace,
    // with the client relay living in that namespace too.
    void connectAndPing(const std::string& scrambleLine, const Scramble& scramble, bool tcp, bool dropFirstReply) {
        SCOPED_TRACE(scrambleLine + (tcp ? " tcp" : " udp"));
        // Must be listening before openvpn starts, or the first packets would find nobody.
        support::ScrambleMirror mirror(lab()->name() + "s", scramble, tcp, dropFirstReply);
        ASSERT_TRUE(mirror.listening());
        // openvpn runs as root here, which the relay admits.
        auto hooks = makeScrambleEngineHooks(std::nullopt);
        std::string rendered;
        // A socket belongs to the namespace of the thread that creates it and stays there after
        // that thread ends, so the relay is set up on a short-lived thread and the test's own
        // thread never moves.
        std::thread([&] {
            enterNamespace(lab()->clientNamespace());
            auto transformed = hooks.transformProfile(profile(tcp, scrambleLine));
            ASSERT_TRUE(transformed.has_value());
            rendered = *transformed;
            ASSERT_TRUE(hooks.startRelay().has_value());
        }).join();
        ASSERT_EQ(rendered.find("scramble"), std::string::npos);
        ASSERT_NE(rendered.find("remote 127.0.0.1 "), std::string::npos);

        const std::string config = work() + "/client.conf", log = work() + "/client.log", pid = work() + "/client.pid";
        std::ofstream(config) << rendered;
        // A log left by the previous method would already hold the completion line and end the
        // wait at once.
        fs::remove(log);
        ASSERT_EQ(sh("ip netns exec " + lab()->clientNamespace() + " openvpn --config " + config + " --log " + log + " --writepid " + pid +
                     " --daemon kvxs-client"),
                  0);
        bool up = false;
        // Up to 300 waits of 100 ms, about 30 seconds.
        for (int i = 0; i < 300 && !up; ++i) {
            up = readFile(log).find("Initialization Sequence Completed") != std::string::npos;
            if (!up) std::this_thread::sleep_for(100ms);
        }
        EXPECT_TRUE(up) << readFile(log);
        if (up) {
            EXPECT_TRUE(lab()->ping(support::VpnLab::serverTunnelAddress(tcp ? "tcp" : "udp")));
        }
        auto first = mirror.firstWirePacket();
        ASSERT_TRUE(first.has_value());
        Bytes plain = *first;
        // Undoes the scramble the way a receiver does; the result must differ from the wire bytes,
        // which proves the packet was not sent plain.
        scrambleBuffer(plain, scramble, true);
        EXPECT_NE(plain, *first);
        ASSERT_FALSE(plain.empty());
        // The opcode is the upper five bits of the first byte, the key id the lower three: 0x38
        // gives 7 and 0x50 gives 10, the two forms of a client's opening reset packet.
        int opcode = plain[0] >> 3;
        EXPECT_TRUE(opcode == 7 || opcode == 10) << opcode;
        if (dropFirstReply) {
            EXPECT_EQ(mirror.droppedReplies(), 1);
        }

        auto openvpnPid = readFile(pid);
        if (!openvpnPid.empty()) ::kill(std::stoi(openvpnPid), SIGTERM);
        // The daemon is no child of this process and cannot be waited for, so signal 0 asks
        // whether it still exists, for about five seconds before SIGKILL. The relay stops only
        // after that.
        for (int i = 0; i < 50 && !openvpnPid.empty() && ::kill(std::stoi(openvpnPid), 0) == 0; ++i)
            std::this_thread::sleep_for(100ms);
        if (!openvpnPid.empty()) ::kill(std::stoi(openvpnPid), SIGKILL);
        hooks.stopRelay();
    }
};

struct Method {
    std::string line;
    Scramble scramble;
};

// The expected values are written out by hand, so a parser mistake cannot hide in them. The quotes
// matter: a bare # could start a comment, and a bare blank would split the mask.
const std::vector<Method> methods = {
    {"scramble xormask 'k#y'", {1, 3, "k#y"}},
    {"scramble xorptrpos", {2, 0, ""}},
    {"scramble reverse", {3, 0, ""}},
    {"scramble obfuscate \"korvex mask\"", {4, 11, "korvex mask"}},
};

// On UDP openvpn has to resend by itself, so a dropped reply tests that a repeated packet gets
// through as well.
TEST_F(ScrambleSystemTest, UdpWithEachMethodSurvivesALostFirstReply) {
    for (const auto& m : methods) connectAndPing(m.line, m.scramble, false, true);
}

TEST_F(ScrambleSystemTest, TcpWithEachMethod) {
    for (const auto& m : methods) connectAndPing(m.line, m.scramble, true, false);
}

}  // namespace
}  // namespace korvex
