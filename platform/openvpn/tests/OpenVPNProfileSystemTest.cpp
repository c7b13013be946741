// Profiles sent straight to the network-extension service by a freshly made
// unprivileged user, as any local user could send them: each that would make
// openvpn load code, read or write a file is refused by name before anything
// runs, no payload's constructor runs and no target is opened.

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <thread>

#include "ProfileAttacks.h"
#include "ProviderProfiles.h"
#include "Scramble.h"
#include "openvpn/EngineError.h"
#include "openvpn/OpenVPNProfile.h"
#include "support/vpnlab/ScrambleMirror.h"
#include "foundation/KeyedArchiver.h"
#include "netext/TunnelClient.h"
#include "support/vpnlab/LabService.h"
#include "support/vpnlab/VpnLab.h"
#include "support/vpnlab/VpnLabEnvironment.h"
#include "xpc/testing/AsNobody.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const auto* labEnvironment = ::testing::AddGlobalTestEnvironment(new support::VpnLabEnvironment);

// As the fresh user: starts a tunnel with each profile file of the folder, one
// connection each, and prints "<file> <domain> <code> <description>" per answer.
int clientMain(const std::string& socket, const std::string& folder) {
    auto credentials = foundation::KeyedArchiver::archivedData(
        foundation::ArchiveDictionary{{"username", "alice"}, {"password", "pw"}});
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::string profile{std::istreambuf_iterator<char>(in), {}};
        // A user holds few connections at once; a closed one frees its slot a moment later.
        auto client = netext::TunnelClient::connect(socket);
        for (int attempt = 0; !client && attempt < 100; ++attempt) {
            std::this_thread::sleep_for(100ms);
            client = netext::TunnelClient::connect(socket);
        }
        if (!client) return 3;
        foundation::Dictionary configuration = {
            {"ovpn", foundation::Data(profile.begin(), profile.end())}, {"AppGroup", "group.korvex.test"},
            {"credentials", *credentials}, {"server", "10.231.0.1"}, {"port", 1194}, {"protocol", "udp"}};
        std::promise<std::optional<foundation::Error>> answer;
        (*client)->startTunnel("KelvoPacketTunnelProvider", {"com.korvex.KorvexPacketTunnel", "10.231.0.1", configuration},
                               {}, [&](std::optional<foundation::Error> e) { answer.set_value(e); });
        auto future = answer.get_future();
        if (future.wait_for(30s) != std::future_status::ready) return 4;
        auto error = future.get();
        std::printf("%s %s %lld %s\n", file.filename().c_str(), error ? error->domain.c_str() : "-",
                    error ? static_cast<long long>(error->code) : 0LL, error ? error->localizedDescription().c_str() : "");
        std::fflush(stdout);
        (*client)->close();
    }
    return 0;
}

// A local account made for this run and removed after it; accounts of earlier runs whose process is gone go first.
class FreshUser final {
public:
    FreshUser() {
        for (const passwd* p; (p = ::getpwent());) {
            std::string_view name = p->pw_name;
            if (name.starts_with("kvxp") && name.size() > 4 && ::kill(std::atoi(p->pw_name + 4), 0) != 0)
                stale_.push_back(p->pw_name);
        }
        ::endpwent();
        for (const auto& name : stale_) support::runCommand("/usr/sbin/userdel", {name});
        name_ = "kvxp" + std::to_string(::getpid());
        auto made = support::runCommand("/usr/sbin/useradd", {"--system", "--no-create-home", "--user-group",
                                                              "--shell", "/usr/sbin/nologin", name_});
        if (const passwd* p = made.ok() ? ::getpwnam(name_.c_str()) : nullptr) uid_ = p->pw_uid, gid_ = p->pw_gid;
    }
    ~FreshUser() {
        if (uid_) support::runCommand("/usr/sbin/userdel", {name_});
    }
    bool made() const { return uid_ != 0; }
    // Runs the program as this user alone, no groups but its own; returns its output and status.
    std::pair<std::string, int> run(const std::vector<std::string>& args) const {
        int out[2];
        if (::pipe(out) != 0) return {"", -1};
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], 1);
            std::vector<char*> argv;
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            char path[] = "PATH=/usr/bin:/bin";
            char* envp[] = {path, nullptr};
            if (::setgroups(0, nullptr) != 0 || ::setresgid(gid_, gid_, gid_) != 0 || ::setresuid(uid_, uid_, uid_) != 0)
                ::_exit(126);
            ::execve(argv[0], argv.data(), envp);
            ::_exit(127);
        }
        ::close(out[1]);
        std::string output;
        char chunk[4096];
        for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) output.append(chunk, static_cast<std::size_t>(n));
        ::close(out[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    }

private:
    std::vector<std::string> stale_;
    std::string name_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

TEST(OpenVPNProfileSystemTest, AFreshUsersHostileProfilesAreRefusedBeforeAnythingRunsOrOpens) {
    KORVEX_REQUIRE_VPN_LAB();
    auto* lab = support::VpnLabEnvironment::lab();
    FreshUser user;
    ASSERT_TRUE(user.made());
    std::string pattern = (fs::temp_directory_path() / "kvx-profile-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    struct Removed {
        fs::path path;
        ~Removed() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } removed{folder};
    for (const auto* sub : {"bin", "targets", "profiles", "run"}) fs::create_directories(folder / sub);
    for (const auto& p : {folder, folder / "bin", folder / "targets", folder / "profiles"}) ::chmod(p.c_str(), 0755);

    // The client: a signed copy of this program. The targets: a library that marks its
    // loading, a script that marks its running, a file to read.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const auto client = folder / "bin" / "client";
    fs::copy_file(self, client);
    fs::copy_file(self.string() + ".sig", client.string() + ".sig");
    const auto targets = folder / "targets";
    fs::copy_file(KORVEX_PROFILE_PAYLOAD, targets / "payload.so");
    std::ofstream(targets / "script") << "#!/bin/sh\ntouch " << (targets / "script.ran").string() << "\n";
    ::chmod((targets / "script").c_str(), 0755);
    std::ofstream(targets / "target") << "secret\n";

    // A slice of the lexer's table: each directive once, in a form of its own.
    const auto attacks = testing::profileAttacks();
    const auto forms = testing::profileForms();
    // Those the reading drops (scripts) are written without them, which the unit test shows.
    std::map<std::string, std::pair<std::string, bool>> expected;  // file -> directive, named
    for (std::size_t i = 0; i < attacks.size(); ++i) {
        const auto& attack = attacks[i];
        const auto& form = forms[i % forms.size()];
        auto line = testing::replaceFolder(attack.name + (attack.arguments.empty() ? "" : " " + attack.arguments),
                                           targets.string());
        char file[32];
        std::snprintf(file, sizeof file, "%03zu", i);
        auto profile = form.make(line, attack.name);
        if (OpenVPNProfile::parse(profile).has_value()) continue;
        std::ofstream(folder / "profiles" / file) << profile;
        expected[file] = {attack.name, form.namesDirective};
    }

    support::LabService service(*lab, folder / "run");
    ASSERT_TRUE(service.start());
    int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, targets.c_str(), IN_OPEN | IN_ACCESS | IN_CREATE | IN_MODIFY), 0);

    auto [output, status] = user.run({client.string(), "client", (service.runtime() / "netext.sock").string(),
                                      (folder / "profiles").string()});
    EXPECT_EQ(status, 0) << output;
    std::istringstream lines(output);
    std::size_t answered = 0;
    for (std::string file, domain, code; lines >> file >> domain >> code;) {
        std::string description;
        std::getline(lines, description);
        SCOPED_TRACE(file + ": " + expected[file].first + description);
        ++answered;
        EXPECT_EQ(domain, "KorvexOpenVPNEngineErrorDomain");
        EXPECT_EQ(code, "8");
        if (expected[file].second) EXPECT_NE(description.find("\"" + expected[file].first + "\""), std::string::npos);
        else EXPECT_NE(description.find("longer than 255 bytes"), std::string::npos);
    }
    EXPECT_EQ(answered, expected.size());
    EXPECT_GT(answered, attacks.size() / 2);

    char events[4096];
    auto read = ::read(watch, events, sizeof events);
    EXPECT_LE(read, 0) << "a target was opened or made";
    ::close(watch);
    EXPECT_FALSE(fs::exists(targets / "payload.so.ran"));
    EXPECT_FALSE(fs::exists(targets / "script.ran"));
    EXPECT_TRUE(service.stop());
}

// The lab's keys, as a provider's profile carries them inline.
testing::ProviderKeys labKeys(const support::VpnLab& lab) {
    auto fingerprint = support::runCommand("/usr/bin/openssl", {"x509", "-in", (lab.pki() / "issued" / "server.crt").string(),
                                                                "-noout", "-fingerprint", "-sha256"})
                           .output;
    fingerprint = fingerprint.substr(fingerprint.find('=') + 1);
    while (!fingerprint.empty() && std::isspace(static_cast<unsigned char>(fingerprint.back()))) fingerprint.pop_back();
    return {support::readTextFile(lab.caFile()), support::readTextFile(lab.work() / "lab" / "tc.key"),
            support::readTextFile(lab.pki() / "issued" / "client.crt"),
            support::readTextFile(lab.pki() / "private" / "client.key"), fingerprint};
}

// A mask of 255 characters; some of them two bytes long when `multibyte`.
std::string mask255(bool multibyte) {
    std::string mask = "k y";
    for (int i = 0; i < 100; ++i) mask += multibyte ? "\xC3\xBC" : "x";
    return mask + std::string(255 - 3 - 100, 'm');
}

// The lab's profile as providers ship theirs: each connects through the service,
// and what it asks for besides is done (a network outside the tunnel) or inert
// (values for scripts); a second factor and key files are refused with texts of
// their own before any openvpn runs.
TEST(OpenVPNProfileSystemTest, ProviderShapedProfilesConnectToTheLab) {
    KORVEX_REQUIRE_VPN_LAB();
    auto* lab = support::VpnLabEnvironment::lab();
    auto crlf = [](const std::string& text) {
        std::string out;
        for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out;
    };
    auto route = [&](const std::string& to) { return lab->ipInClient({"route", "get", to}).output; };
    const auto profile = lab->clientProfile();
    struct Case {
        std::string what;
        std::string text;
        std::function<void(const support::LabService&)> check;
        std::optional<Scramble> scramble;  // the server side's, in front of the server
    };
    std::vector<Case> corpus = {
        {"CR/LF after a byte-order mark", "\xEF\xBB\xBF" + crlf("proto udp\nremote vpn.example.com 1194\n" + profile), {}, {}},
        {"setenv opt, pull filters and server blocks",
         "setenv opt block-outside-dns\nsetenv opt tls-version-min 1.2\npull-filter ignore \"dhcp-option DOMAIN\"\n"
         "data-ciphers AES-256-GCM:AES-128-GCM\nping 10\n<connection>\nremote 192.0.2.2 9 tcp\n</connection>\n" + profile,
         {}, {}},
        {"a network kept outside a full tunnel",
         "redirect-gateway def1\nroute " + std::string(support::VpnLab::BeyondTunnelsAddress) + " 255.255.255.255 net_gateway\n" +
             profile,
         [&](const support::LabService&) {
             auto outside = route(std::string(support::VpnLab::BeyondTunnelsAddress));
             EXPECT_NE(outside.find("via " + std::string(support::VpnLab::ClientGateway)), std::string::npos) << outside;
             EXPECT_EQ(outside.find("kvov"), std::string::npos) << outside;
             EXPECT_NE(route("10.238.0.2").find("kvov"), std::string::npos) << "the rest goes through the tunnel";
         },
         {}},
        {"values for scripts that root would read", testing::smuggledSettings() + profile,
         [&](const support::LabService& service) {
             EXPECT_EQ(lab->ipInClient({"route", "show", "table", "all"}).output.find("198.51.100."), std::string::npos);
             EXPECT_EQ(lab->ipInClient({"-6", "addr"}).output.find("fd00:66"), std::string::npos);
             EXPECT_EQ(lab->ipInClient({"-6", "route", "show", "table", "all"}).output.find("fd00:66"), std::string::npos);
             auto resolver = support::readTextFile(service.resolver());
             EXPECT_EQ(resolver.find("smuggled.test"), std::string::npos) << resolver;
             EXPECT_EQ(resolver.find("192.0.2.53"), std::string::npos) << resolver;
         },
         {}},
    };
    for (auto& shaped : testing::providerProfiles(labKeys(*lab))) corpus.push_back({shaped.what, shaped.text, {}, {}});
    for (bool multibyte : {false, true}) {
        const auto mask = mask255(multibyte);
        const std::string method = multibyte ? "obfuscate" : "xormask";
        corpus.push_back({"scramble " + method + " with a mask of 255 characters",
                          "scramble " + method + " \"" + mask + "\"\n" + profile, {},
                          Scramble{multibyte ? 4 : 1, mask.size(), mask}});
    }

    std::string pattern = (fs::temp_directory_path() / "kvx-corpus-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    support::LabService service(*lab, fs::path(pattern) / "run");
    ASSERT_TRUE(service.start());
    auto credentials = foundation::KeyedArchiver::archivedData(foundation::ArchiveDictionary{
        {"username", std::string(support::VpnLab::Username)}, {"password", std::string(support::VpnLab::Password)}});
    // The tunnel's answer to a start with the profile, at the port given.
    auto start = [&](const std::string& text, int port, auto&& whileUp) {
        auto client = netext::TunnelClient::connect();
        ASSERT_TRUE(client) << client.error().localizedDescription();
        foundation::Dictionary configuration = {
            {"ovpn", foundation::Data(text.begin(), text.end())}, {"AppGroup", "group.korvex.test"},
            {"credentials", *credentials}, {"server", std::string(support::VpnLab::ServerAddress)},
            {"port", port}, {"protocol", "udp"}};
        std::promise<std::optional<foundation::Error>> answer;
        (*client)->startTunnel("KelvoPacketTunnelProvider",
                               {"com.korvex.KorvexPacketTunnel", std::string(support::VpnLab::ServerAddress), configuration},
                               {}, [&](std::optional<foundation::Error> e) { answer.set_value(e); });
        auto future = answer.get_future();
        ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
        whileUp(future.get());
        std::promise<void> stopped;
        (*client)->stopTunnel([&] { stopped.set_value(); });
        EXPECT_EQ(stopped.get_future().wait_for(20s), std::future_status::ready);
        (*client)->close();
        EXPECT_TRUE(support::eventually([&] { return !lab->hasOpenVPNDevice(); }, 20s));
    };
    for (const auto& c : corpus) {
        SCOPED_TRACE(c.what);
        std::optional<support::ScrambleMirror> mirror;
        if (c.scramble) {
            mirror.emplace(lab->name() + "s", *c.scramble, false);
            ASSERT_TRUE(mirror->listening());
        }
        start(c.text, c.scramble ? support::ScrambleMirror::Port : support::VpnLab::Port,
              [&](const std::optional<foundation::Error>& error) {
                  EXPECT_FALSE(error) << error->localizedDescription();
                  if (error) return;
                  EXPECT_TRUE(lab->ping(support::VpnLab::serverTunnelAddress("udp")));
                  if (c.check) c.check(service);
                  if (mirror) {
                      EXPECT_TRUE(mirror->firstWirePacket()) << "the packets passed the server's scramble";
                  }
              });
    }

    const std::vector<std::pair<std::string, std::string>> refused = {
        {"client\nstatic-challenge \"Enter your one-time code\" 1\n" + profile,
         "the directive \"static-challenge\" asks for a one-time code at every connect, which KorvexVPN has no prompt for"},
        {"client\ndev tun\nproto udp\nremote my-server-1 1194\nca ca.crt\ncert client.crt\nkey client.key\n",
         "the directive \"ca\" names a file; certificates and keys must be inline in the profile, as a <ca> block"},
    };
    for (const auto& [text, reason] : refused) {
        SCOPED_TRACE(reason);
        start(text, support::VpnLab::Port, [&](const std::optional<foundation::Error>& error) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain, "KorvexOpenVPNEngineErrorDomain");
            EXPECT_EQ(error->code, static_cast<int>(EngineErrorCode::profileRefused));
            EXPECT_NE(error->localizedDescription().find(reason), std::string::npos) << error->localizedDescription();
        });
    }
    EXPECT_TRUE(service.stop());
    std::error_code ec;
    fs::remove_all(pattern, ec);
}

}  // namespace
}  // namespace korvex

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "client") return korvex::clientMain(argv[2], argv[3]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
