/*
 * Checks the parts of the WireGuard dialer that need no lab: key pairs and their storage, parsing
 * of the peer route's answer, the error codes of dials that cannot start, and the probe for the
 * service. An in-memory keychain stands in for the system's, and temporary directories named after
 * the process id hold the service socket's path, so runs side by side do not meet. The key test
 * compares with the wg program when it is installed, and the probe test expects a different
 * outcome depending on the installed programs.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>

#include "foundation/Process.h"
#include "keychain/Keychain.h"
#include "keychain/testing/MemoryStore.h"
#include "kelvosdk/ExtensionManager.h"
#include "kelvosdk/WireGuardDialer.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kelvosdk {
namespace {

TEST(WireGuardKeyPairTest, PublicKeysAgreeWithWgAndTheKeyIsKeptInTheKeychain) {
    auto pair = WireGuardKeyPair::generate();
    ASSERT_TRUE(pair);
    // A 32-byte key in base64 takes 44 characters: 11 groups of 4, the last one padded.
    EXPECT_EQ(pair->privateKey.size(), 44u);
    if (std::filesystem::exists("/usr/bin/wg")) {
        // The pubkey command reads the private key from standard input and prints the public key
        // followed by a newline, hence the newline on both sides.
        auto derived = foundation::Process::run("/usr/bin/wg", {"pubkey"}, pair->privateKey + "\n");
        ASSERT_TRUE(derived);
        EXPECT_EQ(derived->standardOutput, pair->publicKey + "\n") << "the same Curve25519 public key as wg's";
    }
    EXPECT_FALSE(WireGuardKeyPair::publicKeyOf("not a key"));

    auto store = std::make_shared<keychain::MemoryStore>();
    WireGuardDialer::Settings settings;
    settings.keychainStore = store;
    // The dialer shares this store with the Keychain made below, so the test can see what the
    // dialer kept and damage it.
    auto dialer = WireGuardDialer::make(settings);
    auto first = dialer->keyPair();
    ASSERT_TRUE(first);
    auto again = dialer->keyPair();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->privateKey, first->privateKey) << "one key pair for every dial";
    keychain::Keychain keychain({}, store);
    // A missing entry becomes an empty string, which fails the comparison instead of dereferencing
    // an empty optional.
    EXPECT_EQ(keychain.get(WireGuardDialer::KeychainKey)->value_or(""), first->privateKey);

    ASSERT_TRUE(keychain.set(std::string_view("damaged"), WireGuardDialer::KeychainKey));
    // The same dialer notices the damage, so it looks at the stored key again instead of relying
    // on the pair it returned before. The replacement must also be written back, or the next dial
    // would use yet another key.
    auto replaced = dialer->keyPair();
    ASSERT_TRUE(replaced) << "a damaged kept key is replaced";
    EXPECT_NE(replaced->privateKey, first->privateKey);
    EXPECT_EQ(keychain.get(WireGuardDialer::KeychainKey)->value_or(""), replaced->privateKey);
}

TEST(WireGuardPeerTest, ThePeerRoutesAnswerIsChecked) {
    const std::string key = "SxoGzfj58XIs1ox1EQhgthEf9QGhJ7TbzXJ5TF1WGHk=";
    // The port and the address list are inserted as raw JSON text, so a case can change their type
    // as well as their value: 51820 is a number, the same digits in quotes a string.
    auto body = [&](const std::string& serverKey, const std::string& port, const std::string& allowed) {
        return R"({"serverPublicKey":")" + serverKey + R"(","endpointHost":"10.0.0.1","endpointPort":)" + port +
               R"(,"address":"10.1.0.2/32","allowedIPs":)" + allowed + R"(,"dns":["10.9.9.9"]})";
    };
    struct Case {
        const char* what;
        std::string body;
        bool valid;
    };
    // Each failing case spoils one thing in an otherwise whole answer, apart from the last, which
    // is not JSON. Ports 0 and 70000 lie on either side of the valid range of 1 to 65535.
    const Case cases[] = {
        {"a whole answer", body(key, "51820", R"(["0.0.0.0/0"])"), true},
        {"a short key", body("abc=", "51820", R"(["0.0.0.0/0"])"), false},
        {"port zero", body(key, "0", R"(["0.0.0.0/0"])"), false},
        {"port too large", body(key, "70000", R"(["0.0.0.0/0"])"), false},
        {"no allowed addresses", body(key, "51820", "[]"), false},
        {"a port as text", body(key, "\"51820\"", R"(["0.0.0.0/0"])"), false},
        {"not JSON", "<html>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto peer = WireGuardPeer::fromJson(c.body);
        EXPECT_EQ(peer.has_value(), c.valid);
        if (peer) {
            EXPECT_EQ(peer->endpointPort, 51820);
            EXPECT_EQ(peer->dns, std::vector<std::string>{"10.9.9.9"});
        } else {
            // Every kind of bad answer is reported under the one peer route code.
            EXPECT_EQ(peer.error().code, WireGuardDialer::PeerRouteCode);
        }
    }
}

TEST(WireGuardDialerTest, DialsFailWithTheReasonTheUserCanMend) {
    auto runtime = std::filesystem::temp_directory_path() / ("kvx-wg-" + std::to_string(::getpid()));
    std::filesystem::create_directories(runtime);
    WireGuardDialer::Settings settings;
    // Nothing creates this socket, which is what makes the WireGuard case fail with the
    // missing-service code.
    settings.serviceSocket = (runtime / "netext.sock").string();
    settings.keychainStore = std::make_shared<keychain::MemoryStore>();
    settings.peerUrl = "https://127.0.0.1:1/kelvo/wireguard/peer";
    auto dialer = WireGuardDialer::make(settings);
    struct Case {
        const char* what;
        const char* slug;
        std::int64_t code;
    };
    const Case cases[] = {
        {"not WireGuard", "UDP", 5107},
        {"no service", "WireGuard", WireGuardDialer::ServiceMissingCode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DialTarget target;
        target.protocolSlug = c.slug;
        target.serverIp = "10.0.0.1";
        // The result arrives through a callback, so the test blocks on the future until it comes.
        // A promise can be set once, so the callback must run exactly once per dial; a new promise
        // is made for each case.
        std::promise<foundation::Expected<void>> outcome;
        dialer->dial(target, [&](foundation::Expected<void> result) { outcome.set_value(std::move(result)); });
        auto result = outcome.get_future().get();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, c.code);
    }
    std::filesystem::remove_all(runtime);
}

// The probe finds the service through KORVEX_RUNTIME_DIR, so the variable is set before the first
// probe. That probe meets an empty directory, the second a listening socket.
TEST(WireGuardExtensionTest, FollowsTheServicesProbeAndTheInstalledPrograms) {
    auto runtime = std::filesystem::temp_directory_path() / ("kvx-wgx-" + std::to_string(::getpid()));
    std::filesystem::create_directories(runtime);
    ::setenv("KORVEX_RUNTIME_DIR", runtime.c_str(), 1);
    EXPECT_TRUE(std::holds_alternative<ExtensionManager::NotInstalled>(ExtensionManager::probe(false)))
        << "no service answering: not installed";

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    auto path = (runtime / "netext.sock").string();
    // The extra byte copies the terminating null. A Unix socket path has room for 108 bytes on
    // Linux, so the directory name must stay short.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening is enough without accept(): the kernel completes a connection to a Unix stream
    // socket while it waits in the backlog.
    ASSERT_EQ(::listen(fd, 4), 0);
    auto outcome = ExtensionManager::probe(false);
    // With a service answering, the outcome rests on both programs, so the expectation follows the
    // machine the test runs on.
    const bool installed = std::filesystem::exists("/usr/bin/wireguard-go") && std::filesystem::exists("/usr/bin/wg");
    if (installed) {
        EXPECT_TRUE(std::holds_alternative<ExtensionManager::ExtensionManagerResult>(outcome));
    } else {
        ASSERT_TRUE(std::holds_alternative<foundation::Error>(outcome)) << "a missing wireguard-go fails the probe";
    }
    ::close(fd);
    ::unsetenv("KORVEX_RUNTIME_DIR");
    // Closing a bound Unix socket leaves its file behind; this removes it with the directory.
    std::filesystem::remove_all(runtime);
}

}  // namespace
}  // namespace kelvosdk
