#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "ScrambleEngineHooks.h"
#include "TcpReframer.h"
#include "support/vpnlab/VpnLab.h"
#include "support/vpnlab/VpnLabEnvironment.h"

// A real openvpn 2.6 client and server in two network namespaces. The client
// gets the profile through the engine hooks and talks to the client relay;
// on the server side a mirror relay undoes the scramble in front of the
// server, the way a scrambling server would.

namespace korvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

const auto* labEnvironment = ::testing::AddGlobalTestEnvironment(new support::VpnLabEnvironment);

const std::string serverAddress(support::VpnLab::ServerAddress);

int sh(const std::string& command) { return std::system(command.c_str()); }

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void enterNamespace(const std::string& ns) {
    int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << ns;
    ASSERT_EQ(::setns(fd, CLONE_NEWNET), 0);
    ::close(fd);
}

sockaddr_in address(const std::string& ip, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return a;
}

// The server side of the scramble, in the server's namespace: it listens on
// the wire port, undoes the scramble towards the server and applies it back.
class MirrorRelay final {
public:
    MirrorRelay(std::string ns, Scramble scramble, bool tcp, bool dropFirstReply)
        : scramble_(std::move(scramble)), tcp_(tcp), dropFirstReply_(dropFirstReply) {
        ::pipe2(wake_, O_CLOEXEC);
        thread_ = std::thread([this, ns] {
            enterNamespace(ns);
            run();
        });
    }
    ~MirrorRelay() {
        (void)!::write(wake_[1], "x", 1);
        thread_.join();
        for (int fd : wake_) ::close(fd);
    }
    std::optional<Bytes> firstWirePacket() {
        std::lock_guard lock(mutex_);
        return first_;
    }
    int droppedReplies() const { return dropped_; }

    static constexpr std::uint16_t port = 2194;

private:
    bool wait(int fd) {
        pollfd p[2] = {{wake_[0], POLLIN, 0}, {fd, POLLIN, 0}};
        return ::poll(p, 2, -1) > 0 && !p[0].revents;
    }
    void keep(const std::uint8_t* data, std::size_t n) {
        std::lock_guard lock(mutex_);
        if (!first_) first_ = Bytes(data, data + n);
    }
    void run() {
        auto wire = address(serverAddress, port), server = address(serverAddress, 1194);
        int listenFd = ::socket(AF_INET, tcp_ ? SOCK_STREAM : SOCK_DGRAM, 0);
        int one = 1;
        ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(listenFd, reinterpret_cast<sockaddr*>(&wire), sizeof wire) != 0) return;
        if (tcp_) {
            ::listen(listenFd, 4);
            while (wait(listenFd)) {
                int client = ::accept(listenFd, nullptr, nullptr);
                int up = ::socket(AF_INET, SOCK_STREAM, 0);
                if (::connect(up, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0) pumpStream(client, up);
                ::close(up);
                ::close(client);
            }
        } else {
            int up = ::socket(AF_INET, SOCK_DGRAM, 0);
            ::connect(up, reinterpret_cast<sockaddr*>(&server), sizeof server);
            sockaddr_in peer{};
            socklen_t peerLength = sizeof peer;
            Bytes buffer(65536);
            for (;;) {
                pollfd p[3] = {{wake_[0], POLLIN, 0}, {listenFd, POLLIN, 0}, {up, POLLIN, 0}};
                if (::poll(p, 3, -1) < 0 || p[0].revents) break;
                if (p[1].revents) {
                    peerLength = sizeof peer;
                    auto n = ::recvfrom(listenFd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&peer), &peerLength);
                    if (n <= 0) continue;
                    keep(buffer.data(), static_cast<std::size_t>(n));
                    scrambleBuffer(std::span(buffer.data(), static_cast<std::size_t>(n)), scramble_, true);
                    ::send(up, buffer.data(), static_cast<std::size_t>(n), 0);
                }
                if (p[2].revents) {
                    auto n = ::recv(up, buffer.data(), buffer.size(), 0);
                    if (n <= 0) continue;
                    if (dropFirstReply_ && dropped_ == 0) {
                        ++dropped_;
                        continue;
                    }
                    scrambleBuffer(std::span(buffer.data(), static_cast<std::size_t>(n)), scramble_, false);
                    ::sendto(listenFd, buffer.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&peer), peerLength);
                }
            }
            ::close(up);
        }
        ::close(listenFd);
    }
    void pumpStream(int client, int up) {
        TcpReframer fromWire(scramble_, true), toWire(scramble_, false);
        Bytes buffer(65536), out;
        for (;;) {
            pollfd p[3] = {{wake_[0], POLLIN, 0}, {client, POLLIN, 0}, {up, POLLIN, 0}};
            if (::poll(p, 3, -1) < 0 || p[0].revents) return;
            if (p[1].revents) {
                auto n = ::recv(client, buffer.data(), buffer.size(), 0);
                if (n <= 0) return;
                if (n > 2) keep(buffer.data() + 2, static_cast<std::size_t>(n) - 2);
                out.clear();
                fromWire.feed(std::span(buffer.data(), static_cast<std::size_t>(n)), out);
                ::send(up, out.data(), out.size(), MSG_NOSIGNAL);
            }
            if (p[2].revents) {
                auto n = ::recv(up, buffer.data(), buffer.size(), 0);
                if (n <= 0) return;
                out.clear();
                toWire.feed(std::span(buffer.data(), static_cast<std::size_t>(n)), out);
                ::send(client, out.data(), out.size(), MSG_NOSIGNAL);
            }
        }
    }

    Scramble scramble_;
    bool tcp_, dropFirstReply_;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::mutex mutex_;
    std::optional<Bytes> first_;
    std::atomic<int> dropped_{0};
};

class ScrambleSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        KORVEX_REQUIRE_VPN_LAB();
        std::ofstream(lab()->work() / "auth.txt") << support::VpnLab::Username << "\n"
                                                  << support::VpnLab::Password << "\n";
    }
    static support::VpnLab* lab() { return support::VpnLabEnvironment::lab(); }
    static std::string work() { return lab()->work().string(); }

    std::string profile(bool tcp, const std::string& scrambleLine) const {
        return lab()->clientProfile(tcp ? "tcp" : "udp", MirrorRelay::port) + scrambleLine + "\nauth-user-pass " +
               work() + "/auth.txt\nconnect-retry 1\nhand-window 20\n";
    }

    // Starts openvpn on the rendered profile inside the client namespace,
    // with the client relay living in that namespace too.
    void connectAndPing(const std::string& scrambleLine, const Scramble& scramble, bool tcp, bool dropFirstReply) {
        SCOPED_TRACE(scrambleLine + (tcp ? " tcp" : " udp"));
        MirrorRelay mirror(lab()->name() + "s", scramble, tcp, dropFirstReply);
        auto hooks = makeScrambleEngineHooks();
        std::string rendered;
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
        fs::remove(log);
        ASSERT_EQ(sh("ip netns exec " + lab()->clientNamespace() + " openvpn --config " + config + " --log " + log + " --writepid " + pid +
                     " --daemon kvxs-client"),
                  0);
        bool up = false;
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
        scrambleBuffer(plain, scramble, true);
        EXPECT_NE(plain, *first);
        ASSERT_FALSE(plain.empty());
        int opcode = plain[0] >> 3;
        EXPECT_TRUE(opcode == 7 || opcode == 10) << opcode;
        if (dropFirstReply) {
            EXPECT_EQ(mirror.droppedReplies(), 1);
        }

        auto openvpnPid = readFile(pid);
        if (!openvpnPid.empty()) ::kill(std::stoi(openvpnPid), SIGTERM);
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

const std::vector<Method> methods = {
    {"scramble xormask 'k#y'", {1, 3, "k#y"}},
    {"scramble xorptrpos", {2, 0, ""}},
    {"scramble reverse", {3, 0, ""}},
    {"scramble obfuscate \"korvex mask\"", {4, 11, "korvex mask"}},
};

TEST_F(ScrambleSystemTest, UdpWithEachMethodSurvivesALostFirstReply) {
    for (const auto& m : methods) connectAndPing(m.line, m.scramble, false, true);
}

TEST_F(ScrambleSystemTest, TcpWithEachMethod) {
    for (const auto& m : methods) connectAndPing(m.line, m.scramble, true, false);
}

}  // namespace
}  // namespace korvex
