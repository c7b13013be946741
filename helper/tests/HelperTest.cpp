/*
 * Runs a korvex::Helper inside the test process and talks to it through real xpc clients, with
 * shell scripts in place of pfctl and launchctl. A request goes from a client to the helper, the
 * helper starts a script, and the script records its arguments and answers from small files under
 * the test's directory. A test then compares the reply, the log lines the client received and the
 * programs that ran. The answer files must be written before the request that leads to their
 * reading. Reading the client's lines or the recorded calls also empties them, so each comparison
 * covers only what happened since the one before.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "EmbeddedPropertyLists.h"
#include "Helper.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/Log.h"
#include "foundation/PropertyList.h"
#include "pf/FirewallPolicy.h"
#include "xpc/HelperClient.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn further down, so that
// the child gets this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;

// A path that cannot be opened gives an empty string and no error. calls() relies on this: when no
// script has run there is no record, and that reads as no lines.
std::string slurp(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream is closed at the end of the statement, so a script started by the next
// statement already sees the whole text.
void put(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// Fake pfctl and launchctl: each records its argument list and answers from
// files the test writes.
constexpr const char* kFakePfctl = R"(#!/bin/sh
d=$(dirname "$0")
printf '%s\n' "pfctl $*" >> "$d/calls"
case "$1" in
  -si) cat "$d/si"; exit 0 ;;
  -sr) cat "$d/sr"; exit 0 ;;
  -d) exit $(cat "$d/d.status") ;;
  -Fa) cp "$3" "$d/loaded"; exit $(cat "$d/load.status") ;;
esac
exit 99
)";
// The tests never make the pfctl script exit with 7, so a 7 in the reply to an unload shows that
// launchctl's own status was passed on.
constexpr const char* kFakeLaunchctl = R"(#!/bin/sh
printf '%s\n' "launchctl $*" >> "$(dirname "$0")/calls"
exit 7
)";

// Each test gets its own scripts, rule directory and running helper. Because the helper lives in
// this process, a test can ask it for readyToQuit() and connectionCount() directly while its
// clients use the normal connection.
class HelperTest : public testing::Test {
protected:
    // Starts from a firewall that is off: -si says Disabled, -sr lists nothing, -d exits with 1
    // and a load exits with 0. The runtime directory goes into the environment before start() and
    // before any client connects, so that both sides meet under this test's directory.
    void SetUp() override {
        // The pid keeps two test processes running at once apart. An earlier process may have had
        // the same pid, hence the removal before anything is created.
        dir_ = fs::temp_directory_path() / ("korvex-helper-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "bin");
        fs::create_directories(dir_ / "run");
        fs::create_directories(dir_ / "anchors");
        put(dir_ / "bin/pfctl", kFakePfctl);
        put(dir_ / "bin/launchctl", kFakeLaunchctl);
        // A file made through std::ofstream has no execute permission, and the helper has to start
        // these two as programs.
        fs::permissions(dir_ / "bin/pfctl", fs::perms(0755));
        fs::permissions(dir_ / "bin/launchctl", fs::perms(0755));
        put(dir_ / "bin/si", "Status: Disabled\n");
        put(dir_ / "bin/sr", "");
        // The script puts this text straight into its exit command, so the file must hold a plain
        // number.
        put(dir_ / "bin/d.status", "1");
        put(dir_ / "bin/load.status", "0");
        ::setenv("KORVEX_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
        // Accepts every connection, so most tests reach the commands without any signature. A test
        // about refusal calls start() again with a check of its own.
        start(korvex::embeddedInfoDictionary(), [](const xpc::Connection&) { return true; });
    }
    // The order runs from user to used: clients go before the helper they talk to, and the
    // directory goes last because it holds the scripts, the rule file and the runtime directory.
    void TearDown() override {
        clients_.clear();
        helper_.reset();
        ::unsetenv("KORVEX_RUNTIME_DIR");
        fs::remove_all(dir_);
    }

    // Replaces the running helper, so a test may call it again with another dictionary or check.
    // It has to return void, because ASSERT_TRUE leaves the function without a value.
    void start(foundation::Dictionary info, korvex::Helper::ClientCheck check) {
        // The old helper is let go first, since the new listener claims the same service name in
        // the same runtime directory.
        helper_.reset();
        korvex::HelperSettings settings;
        settings.pfctl = dir_ / "bin/pfctl";
        settings.launchctl = dir_ / "bin/launchctl";
        // This is the real grep, not a script, so the rows about dots, a leading hyphen and line
        // breaks in an address meet its true matching rules.
        settings.grep = "/usr/bin/grep";
        settings.ruleDirectory = dir_ / "anchors";
        auto listener = xpc::Listener::forMachService("KorvexHelperTool");
        ASSERT_TRUE(listener.has_value());
        helper_ = std::make_shared<korvex::Helper>(std::move(*listener), settings, std::move(info),
                                                   std::move(check));
        helper_->resume();
    }

    // The lines and their mutex sit behind shared pointers because the log callback holds them
    // too. The Client is moved into clients_ after the callback was made, and a line may still
    // arrive once the Client is gone; a mutex held directly could not be moved at all.
    struct Client {
        std::shared_ptr<xpc::HelperClient> client;
        std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
        std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
        // Hands over the lines so far and leaves an empty list, in one step under the lock, so a
        // line arriving meanwhile lands either in this result or in the next, never in neither.
        std::vector<std::string> take() {
            std::lock_guard lock(*mutex);
            return std::exchange(*lines, {});
        }
    };

    Client& connect() {
        Client c;
        xpc::HelperClient::Options options;
        // The helper runs in this same process, so the peer's uid is our own, whichever user runs
        // the tests.
        options.requiredPeerUid = ::getuid();
        options.timeout = 30s;
        options.log = [lines = c.lines, mutex = c.mutex](std::string_view line) {
            std::lock_guard lock(*mutex);
            lines->emplace_back(line);
        };
        auto made = xpc::HelperClient::connect(options);
        EXPECT_TRUE(made.has_value());
        c.client = *made;
        clients_.push_back(std::move(c));
        return clients_.back();
    }

    // Turns a completion callback into a blocking call. The callback must run exactly once, since
    // setting the promise a second time throws. After 20 seconds the test is marked as failed, yet
    // get() goes on waiting: the promise lives on this stack and the callback refers to it, so
    // returning earlier would leave the callback a dangling reference.
    static foundation::Expected<foundation::ArchiveArray> call(
        Client& c, std::function<void(xpc::HelperClient&,
                                      std::function<void(foundation::Expected<foundation::ArchiveArray>)>)>
                       send) {
        std::promise<foundation::Expected<foundation::ArchiveArray>> promise;
        auto future = promise.get_future();
        send(*c.client, [&](auto reply) { promise.set_value(std::move(reply)); });
        EXPECT_EQ(future.wait_for(20s), std::future_status::ready);
        return future.get();
    }
    // A missing reply becomes the text "no reply", which equals no expected reply. The comparison
    // then fails with a readable value and a table-driven test can go on to its next row.
    static foundation::ArchiveArray request(Client& c, std::vector<std::string> words) {
        auto reply = call(c, [&](auto& client, auto done) { client.send(words, done); });
        EXPECT_TRUE(reply.has_value());
        return reply ? *reply : foundation::ArchiveArray{"no reply"};
    }
    // Returns the programs run since the last call, in order, one line each with its arguments.
    // The record is removed afterwards and the next script creates it again by appending; removing
    // one that does not exist is no error.
    std::vector<std::string> calls() {
        std::vector<std::string> out;
        std::istringstream in(slurp(dir_ / "bin/calls"));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        fs::remove(dir_ / "bin/calls");
        return out;
    }
    // The last part of the name is the bundle identifier from the embedded dictionary, so this
    // path holds only for a helper started with that dictionary.
    fs::path ruleFile() const { return dir_ / "anchors/com.iks.rules.KorvexHelperTool"; }

    fs::path dir_;
    std::shared_ptr<korvex::Helper> helper_;
    // connect() returns references into this container and tests hold several at once. Adding at
    // the end of a deque leaves references to its elements valid, whereas a vector could move
    // them.
    std::deque<Client> clients_;
};

// The text for a policy with nothing set, which lets loopback alone through. Tests use it where
// any acceptable text will do.
const std::string kKillSwitch = pf::buildRuleText({});

// All rows share one client and one helper, so the table also shows that a refused or failed
// request does not disturb the one after it.
TEST_F(HelperTest, EveryCommandRepliesAndLogsToItsCaller) {
    const std::string loaded = "pfctl -Fa -f " + ruleFile().string() + " -e";
    // The function in before prepares the script answers and stays empty where the defaults fit.
    // The lines and programs are compared whole and in order, so one extra log line or program run
    // fails the row.
    struct Row {
        const char* name;
        std::vector<std::string> request;
        std::function<void(const fs::path&)> before;
        foundation::ArchiveArray reply;
        std::vector<std::string> lines;
        std::vector<std::string> programs;
    };
    // The returned function copies only the two pointers. That is enough because the arguments are
    // string literals, which last as long as the program.
    auto set = [](const char* file, const char* text) {
        return [=](const fs::path& bin) { put(bin / file, text); };
    };
    // Writes both answers, because an address query goes on to -sr once -si has said Enabled.
    // While the firewall is disabled it stops after -si.
    auto enabled = [](const char* rules) {
        return [=](const fs::path& bin) {
            put(bin / "si", "Status: Enabled\n");
            put(bin / "sr", rules);
        };
    };
    const Row rows[] = {
        {"getVersion", {"getVersion"}, {}, {"1.0.0"},
         {"connectWithPaths - - - getVersion", "connectWithPaths - - - CFBundleShortVersionString "}, {}},
        {"enable loads without switching off first", {"enableFirewall", kKillSwitch}, {}, {0},
         {"connectWithPaths - - - enableFirewall", "enableFirewall", "- - - writeFirewallRules - - - "},
         {loaded}},
        {"enable reports a failed load", {"enableFirewall", kKillSwitch}, set("load.status", "3"), {3},
         {"connectWithPaths - - - enableFirewall", "enableFirewall", "- - - writeFirewallRules - - - "},
         {loaded}},
        {"disable while disabled", {"disableFirewall"}, {}, {1},
         {"connectWithPaths - - - disableFirewall"}, {"pfctl -d"}},
        {"any: disabled", {"isAnyFirewallEnabled"}, {}, {1},
         {"connectWithPaths - - - isAnyFirewallEnabled", "anyFirewallEnabled", "Status: Disabled\n",
          "Any enabled result: 1\n"},
         {"pfctl -si"}},
        {"any: enabled", {"isAnyFirewallEnabled"}, enabled(""), {0},
         {"connectWithPaths - - - isAnyFirewallEnabled", "anyFirewallEnabled", "Status: Enabled\n",
          "Any enabled result: 0\n"},
         {"pfctl -si"}},
        {"vpn: disabled", {"isVPNFirewallEnabled", "10.0.0.1"}, {}, {1},
         {"connectWithPaths - - - isVPNFirewallEnabled", "firewallEnabled", "Status: Disabled\n",
          "Enabled result: 1\n"},
         {"pfctl -si"}},
        {"vpn: address present", {"isVPNFirewallEnabled", "10.0.0.1"},
         enabled("pass out quick inet proto udp from any to 10.0.0.1\n"), {0},
         {"connectWithPaths - - - isVPNFirewallEnabled", "firewallEnabled", "Status: Enabled\n"},
         {"pfctl -si", "pfctl -sr"}},
        {"vpn: a longer address is another address", {"isVPNFirewallEnabled", "10.0.0.1"},
         enabled("pass out quick inet proto udp from any to 10.0.0.10\n"), {1},
         {"connectWithPaths - - - isVPNFirewallEnabled", "firewallEnabled", "Status: Enabled\n",
          "Enabled result: 0\npass out quick inet proto udp from any to 10.0.0.10\n"
          "Address present result: 1"},
         {"pfctl -si", "pfctl -sr"}},
        {"vpn: dots are no wildcards", {"isVPNFirewallEnabled", "10.0.0.1"},
         enabled("pass out from any to 10a0b0c1\n"), {1},
         {"connectWithPaths - - - isVPNFirewallEnabled", "firewallEnabled", "Status: Enabled\n",
          "Enabled result: 0\npass out from any to 10a0b0c1\nAddress present result: 1"},
         {"pfctl -si", "pfctl -sr"}},
        {"vpn: a leading hyphen is text", {"isVPNFirewallEnabled", "-v"}, enabled("pass -v all\n"), {0},
         {"connectWithPaths - - - isVPNFirewallEnabled", "firewallEnabled", "Status: Enabled\n"},
         {"pfctl -si", "pfctl -sr"}},
        {"vpn: empty address refused", {"isVPNFirewallEnabled", ""}, enabled("pass all\n"), {-1},
         {"connectWithPaths - - - isVPNFirewallEnabled"}, {}},
        {"vpn: a line break would add an empty pattern", {"isVPNFirewallEnabled", "10.0.0.9\n"},
         enabled("pass all\n"), {-1}, {"connectWithPaths - - - isVPNFirewallEnabled"}, {}},
        {"unload", {"unloadAndInstallHelper"}, {}, {7},
         {"connectWithPaths - - - unloadAndInstallHelper"},
         {"launchctl unload /Library/LaunchDaemons/KorvexHelperTool.plist"}},
        {"empty request", {}, {}, {-1}, {}, {}},
        {"enable without its argument", {"enableFirewall"}, {}, {-1},
         {"connectWithPaths - - - enableFirewall"}, {}},
        {"vpn without its argument", {"isVPNFirewallEnabled"}, {}, {-1},
         {"connectWithPaths - - - isVPNFirewallEnabled"}, {}},
        {"unknown word", {"GetVersion"}, {}, {-1}, {"connectWithPaths - - - GetVersion"}, {}},
        {"a third element is ignored", {"getVersion", "x", "y"}, {}, {"1.0.0"},
         {"connectWithPaths - - - getVersion", "connectWithPaths - - - CFBundleShortVersionString "}, {}},
    };
    auto& c = connect();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The status and the load result go back to their defaults, while bin/sr keeps the text of
        // the last row that set it. That does no harm, because -sr is run only when the status is
        // Enabled, and enabled() writes both files together.
        put(dir_ / "bin/si", "Status: Disabled\n");
        put(dir_ / "bin/load.status", "0");
        if (row.before) row.before(dir_ / "bin");
        // The reply is awaited first. Comparing the lines straight after it relies on the helper's
        // lines reaching the client before its reply does.
        EXPECT_EQ(request(c, row.request), row.reply);
        EXPECT_EQ(c.take(), row.lines);
        EXPECT_EQ(calls(), row.programs);
    }
}

TEST_F(HelperTest, RuleFileIsReplacedWholeWithMode0644) {
    auto& c = connect();
    ::umask(0077);
    // The mask belongs to the whole process, so it applies to the helper as well. With 0077 in
    // force, a file merely created with 0644 would end up as 0600; the mode checked below
    // therefore shows that the helper sets it regardless of the mask.
    EXPECT_EQ(request(c, {"enableFirewall", kKillSwitch}), foundation::ArchiveArray{0});
    ::umask(0022);
    EXPECT_EQ(slurp(ruleFile()), kKillSwitch);
    // The script copies its third argument, the path after -f, at the moment it runs. Equal
    // contents mean the rule file was already complete when the load began.
    EXPECT_EQ(slurp(dir_ / "bin/loaded"), slurp(ruleFile())) << "pfctl read the complete text";
    struct stat st{};
    ASSERT_EQ(::stat(ruleFile().c_str(), &st), 0);
    // The mask 07777 takes in the set-user-id, set-group-id and sticky bits too, so none of them
    // may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    const auto udp = pf::buildRuleText({"192.0.2.10", "UDP"});
    EXPECT_EQ(request(c, {"enableFirewall", udp}), foundation::ArchiveArray{0});
    EXPECT_EQ(slurp(ruleFile()), udp);
    for (const auto& entry : fs::directory_iterator(dir_ / "anchors"))
        EXPECT_TRUE(entry.path() == ruleFile() || entry.path() == ruleFile().string() + ".owner")
            << "no temporary file left behind: " << entry.path();

    // Taking the directory away makes the write fail for root as well, whom permission bits would
    // not stop.
    fs::remove_all(dir_ / "anchors");
    // Discards the record of the two loads above, so that the check after the failed request sees
    // only what that request ran.
    calls();
    EXPECT_EQ(request(c, {"enableFirewall", kKillSwitch}), foundation::ArchiveArray{-1});
    EXPECT_TRUE(calls().empty()) << "no program runs when the file cannot be written";
}

// The kill switch's owner is written beside the rule file, so it outlives the helper; a load
// that fails leaves the owner as it was, and a switch-off that worked leaves no owner.
TEST_F(HelperTest, TheOwnerIsRecordedBesideTheRuleFileWhileTheKillSwitchIsLoaded) {
    const fs::path owner = ruleFile().string() + ".owner";
    auto& c = connect();
    put(dir_ / "bin/load.status", "3");
    EXPECT_EQ(request(c, {"enableFirewall", kKillSwitch}), foundation::ArchiveArray{3});
    EXPECT_FALSE(fs::exists(owner)) << "a failed load made an owner";
    put(dir_ / "bin/load.status", "0");
    EXPECT_EQ(request(c, {"enableFirewall", kKillSwitch}), foundation::ArchiveArray{0});
    // The client is this process, so the record is our own effective uid in decimal and a line
    // break; uid 1000 gives "1000\n".
    EXPECT_EQ(slurp(owner), std::to_string(::geteuid()) + "\n");
    struct stat st{};
    ASSERT_EQ(::stat(owner.c_str(), &st), 0);
    // Only its owner may read or write the record, unlike the rule file, which is 0644.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The same failure as at the start of the test, but now with an owner on record, which has to
    // survive it.
    put(dir_ / "bin/load.status", "3");
    EXPECT_EQ(request(c, {"enableFirewall", kKillSwitch}), foundation::ArchiveArray{3});
    EXPECT_EQ(slurp(owner), std::to_string(::geteuid()) + "\n");
    // bin/d.status still holds the 1 from SetUp, so this switch-off fails.
    EXPECT_EQ(request(c, {"disableFirewall"}), foundation::ArchiveArray{1});
    EXPECT_TRUE(fs::exists(owner)) << "a failed switch-off keeps the owner";
    put(dir_ / "bin/d.status", "0");
    EXPECT_EQ(request(c, {"disableFirewall"}), foundation::ArchiveArray{0});
    EXPECT_FALSE(fs::exists(owner));
}

// A client may switch the kill switch on and nothing else: the helper loads
// the texts the app makes, for every protocol, and refuses any other text
// before it writes or runs anything.
TEST_F(HelperTest, OnlyTheKillSwitchsRuleTextIsLoaded) {
    const std::string loaded = "pfctl -Fa -f " + ruleFile().string() + " -e";
    // The refused texts are mostly one of these valid texts changed in one place, so that a
    // refusal points to that change.
    const std::string wireGuard = pf::buildRuleText({"192.0.2.10", "WireGuard", 51820});
    const std::string ike = pf::buildRuleText({"2001:db8::10", "IKEV"});
    const std::string tcp = pf::buildRuleText({"192.0.2.10", "TCP"});
    const std::string udp = pf::buildRuleText({"192.0.2.10", "UDP"});
    const std::string tunnelOnly = pf::buildRuleText({"", "UDP"});
    // Changes the first occurrence only. It insists that the searched text is there, because
    // otherwise the row would send the valid text unchanged and test nothing.
    auto replace = [](std::string text, const std::string& from, const std::string& to) {
        auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    };
    // The order matters at the end: the last text here stays in the rule file, and the loop over
    // refused texts expects to find it there.
    const std::pair<const char*, std::string> accepted[] = {
        {"nothing dialled: loopback alone", kKillSwitch},
        {"no server: the protocol's devices", tunnelOnly},
        {"no server: WireGuard's devices", pf::buildRuleText({"", "WireGuard"})},
        {"no server: IKE's devices", pf::buildRuleText({"", "IKEV"})},
        {"UDP", udp},
        {"TCP", tcp},
        {"IKEv2 over IPv6", ike},
        {"IPSec", pf::buildRuleText({"192.0.2.10", "IPSEC"})},
        {"WireGuard to any port", pf::buildRuleText({"192.0.2.10", "WireGuard"})},
        {"WireGuard to its port", wireGuard},
    };
    const std::pair<const char*, std::string> refused[] = {
        {"empty", ""},
        {"a rule added after", tcp + "pass all\n"},
        {"a rule added before", "pass out all\n" + tcp},
        {"no block first", replace(tcp, "block drop all\n", "")},
        {"another table", "table inet filter { chain output { type filter hook output priority 0; accept; } }\n"},
        {"an extra chain", tcp + "chain other { type filter hook output priority -1; accept; }\n"},
        {"an include", "include \"/etc/shadow\"\n" + tcp},
        {"a jump elsewhere", replace(tcp, "pass quick on lo all", "pass quick on lo all jump other")},
        {"an anchor", tcp + "anchor \"elsewhere\" all\n"},
        {"a flush", replace(tcp, "block drop all", "flush ruleset")},
        {"an address out of range", replace(tcp, "192.0.2.10", "192.0.2.256")},
        {"an address not written canonically", replace(tcp, "192.0.2.10", "192.0.02.10")},
        {"a whole network", replace(tcp, "192.0.2.10", "0.0.0.0/0")},
        {"a network of hosts", replace(tcp, "192.0.2.10", "192.0.2.0/24")},
        {"an IPv6 network", replace(ike, "2001:db8::10", "2001:db8::/64")},
        {"a host written as a network", replace(udp, "192.0.2.10", "192.0.2.10/32")},
        {"any address", replace(tcp, "192.0.2.10", "any")},
        {"a host name", replace(tcp, "192.0.2.10", "example.org")},
        {"IPv6 not written canonically", replace(ike, "2001:db8::10", "2001:0db8:0:0:0:0:0:10")},
        {"port 0", replace(wireGuard, "port 51820", "port 0")},
        {"a port out of range", replace(wireGuard, "port 51820", "port 65536")},
        {"a port with a sign", replace(wireGuard, "port 51820", "port +51820")},
        {"a port range", replace(wireGuard, "port 51820", "port 1:65535")},
        {"another protocol", replace(tcp, "proto tcp", "proto icmp")},
        {"any protocol to the server", replace(tcp, "proto tcp ", "")},
        {"a wildcard for every interface", replace(tcp, "kvov*", "*")},
        {"a wildcard for the uplinks", replace(udp, "kvov*", "e*")},
        {"a one-letter glob", replace(udp, "kvov*", "v*")},
        {"a foreign VPN's devices", replace(udp, "kvov*", "tun*")},
        {"one device of ours by name", replace(wireGuard, "kvwg*", "kvwg12-t")},
        {"the uplink", replace(tcp, "kvov*", "eth0")},
        {"TCP with WireGuard's devices", replace(tcp, "kvov*", "kvwg*")},
        {"UDP with IKE's devices", replace(udp, "kvov*", "ipsec*")},
        {"TCP with IKE's devices", replace(tcp, "kvov*", "ipsec*")},
        {"WireGuard's port with OpenVPN's devices", replace(wireGuard, "kvwg*", "kvov*")},
        {"IKE with OpenVPN's devices", replace(ike, "ipsec*", "kvov*")},
        {"no server with the uplinks", replace(tunnelOnly, "kvov*", "e*")},
        {"a second interface line", replace(tcp, "pass quick on kvov* all\n", "pass quick on kvov* all\npass quick on e* all\n")},
        {"an interface name with a blank", replace(tcp, "on kvov* all", "on kvov* eth0 all")},
        {"an interface name too long", replace(tcp, "kvov*", "tunnel0123456789*")},
        {"CR LF", replace(kKillSwitch, "all\n", "all\r\n")},
        {"no final line break", kKillSwitch.substr(0, kKillSwitch.size() - 1)},
        {"a tab for a blank", replace(kKillSwitch, "on lo all", "on lo\tall")},
        {"a comment", "# kill switch\n" + kKillSwitch},
        {"the same rule twice", tcp + replace(tcp, "block drop all\n", "")},
        {"huge", kKillSwitch + std::string(1 << 20, '#') + "\n"},
    };
    auto& c = connect();
    for (const auto& [name, text] : accepted) {
        SCOPED_TRACE(name);
        EXPECT_EQ(request(c, {"enableFirewall", text}), foundation::ArchiveArray{0});
        EXPECT_EQ(slurp(ruleFile()), text);
        // Exactly one program per accepted text: the rules are flushed, loaded and enabled in a
        // single run, with no separate switch-off before it.
        EXPECT_EQ(calls(), std::vector<std::string>{loaded});
    }
    for (const auto& [name, text] : refused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(request(c, {"enableFirewall", text}), foundation::ArchiveArray{-1});
        // The table of accepted texts has ten entries, so this is index 9, the last one loaded.
        // Taking the index from the size keeps the check right when rows are added.
        EXPECT_EQ(slurp(ruleFile()), accepted[std::size(accepted) - 1].second) << "the loaded rules stay";
        EXPECT_TRUE(calls().empty()) << "nothing runs";
        c.take();
    }
}

TEST_F(HelperTest, RuleFilePathFollowsTheBundleIdentifier) {
    // Uses default settings instead of the fixture's, hence the paths under /etc. They are only
    // computed; nothing is written there.
    korvex::HelperSettings settings;
    struct Row {
        foundation::Dictionary info;
        const char* path;
    };
    // An identifier that is missing and one that is not text, here the number 5, both end the path
    // in "0".
    const Row rows[] = {
        {korvex::embeddedInfoDictionary(), "/etc/pf.anchors/com.iks.rules.KorvexHelperTool"},
        {{}, "/etc/pf.anchors/com.iks.rules.0"},
        {{{"CFBundleIdentifier", 5}}, "/etc/pf.anchors/com.iks.rules.0"},
    };
    for (const auto& row : rows) EXPECT_EQ(settings.ruleFilePath(row.info), row.path);
}

// A Linux pipe holds 65536 bytes by default, so a listing several times that size gets through
// only if it is read while it is being written. Writing it all before reading would block both
// sides.
TEST_F(HelperTest, RulesListingLargerThanAPipeReachesGrepWhole) {
    std::string listing;
    for (int i = 0; i < 4000; ++i) listing += "pass out quick inet proto tcp from any to 10.1." +
                                              std::to_string(i / 250) + "." + std::to_string(i % 250) + "\n";
    // The address searched for is in the very last line, so a listing cut short anywhere would
    // turn the first answer below from 0 into 1.
    listing += "pass out quick inet proto udp from any to 192.0.2.77\n";
    // Each of the 4000 lines has at least 51 bytes, so the listing exceeds 204000 bytes against a
    // bound of 196608. The assertion guards the test's purpose should the lines get shorter.
    ASSERT_GT(listing.size(), 3u * 65536);
    put(dir_ / "bin/si", "Status: Enabled\n");
    put(dir_ / "bin/sr", listing);
    auto& c = connect();
    EXPECT_EQ(request(c, {"isVPNFirewallEnabled", "192.0.2.77"}), foundation::ArchiveArray{0});
    EXPECT_EQ(request(c, {"isVPNFirewallEnabled", "192.0.2.78"}), foundation::ArchiveArray{1});
    auto lines = c.take();
    ASSERT_FALSE(lines.empty());
    // An address that is found logs no listing, so the last line comes from the second request. It
    // carries the listing whole, which shows that nothing was lost on the way to the client
    // either.
    EXPECT_EQ(lines.back(), "Enabled result: 0\n" + listing + "Address present result: 1");
}

TEST_F(HelperTest, UndecodableRequestsGetMinusOneAndTheHelperStaysUp) {
    foundation::LogCapture log;
    auto& c = connect();
    auto archived = [](const foundation::ArchiveValue& root) {
        return *foundation::KeyedArchiver::archivedData(root);
    };
    // These go out through sendArchived, as bytes the test chose itself. The array with a number
    // starts with a valid command and is still refused, because every element has to be text.
    const std::pair<const char*, foundation::Data> rows[] = {
        {"not an archive", foundation::Data{'x', 'y'}},
        {"empty data", foundation::Data{}},
        {"a dictionary root", archived(foundation::ArchiveDictionary{{"a", "b"}})},
        {"a number root", archived(5)},
        {"an array with a number", archived(foundation::ArchiveArray{"getVersion", 3})},
        {"a class outside the allow-list", archived(foundation::ArchiveArray{foundation::Data{1}})},
    };
    for (const auto& [name, data] : rows) {
        SCOPED_TRACE(name);
        auto reply = call(c, [&, data = data](auto& client, auto done) { client.sendArchived(data, done); });
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(*reply, foundation::ArchiveArray{-1});
    }
    EXPECT_TRUE(log.contains("Couldn't read file."));
    // This uses the same connection as the bad requests, so it also shows that they did not cost
    // the client its connection.
    EXPECT_EQ(request(c, {"getVersion"}), foundation::ArchiveArray{"1.0.0"});
}

TEST_F(HelperTest, LinesGoToTheCallingClientNotTheNewest) {
    auto& first = connect();
    auto& second = connect();
    EXPECT_EQ(request(first, {"isAnyFirewallEnabled"}), foundation::ArchiveArray{1});
    // A status query logs four lines, the request, the query's name, pfctl's answer and the
    // result; the version query further down logs two. Both counts match the rows of the command
    // table.
    EXPECT_EQ(first.take().size(), 4u);
    EXPECT_TRUE(second.take().empty());
    // When the newest client goes away, the older one must keep its replies and its log lines.
    second.client->invalidate();
    EXPECT_EQ(request(first, {"getVersion"}), foundation::ArchiveArray{"1.0.0"});
    EXPECT_EQ(first.take().size(), 2u);
}

TEST_F(HelperTest, QuitsOnlyAfterTheLastClientLeftAndNoneArrivedMeanwhile) {
    // The count is 0 here just as it is at the end of the test, yet the answers differ: a count of
    // 0 is not enough until a client has been served.
    EXPECT_FALSE(helper_->readyToQuit()) << "never before a first client";
    auto& a = connect();
    auto& b = connect();
    // A reply proves that the helper has taken the connection in, so the count can be checked
    // below without waiting.
    request(a, {"getVersion"});
    request(b, {"getVersion"});
    EXPECT_EQ(helper_->connectionCount(), 2u);
    a.client->invalidate();
    // The helper notices a closed connection only some time later, so the count is polled, for at
    // most 2000 times 5 ms, or 10 seconds.
    for (int i = 0; i < 2000 && helper_->connectionCount() != 1; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(helper_->readyToQuit());
    b.client->invalidate();
    for (int i = 0; i < 2000 && helper_->connectionCount() != 0; ++i) std::this_thread::sleep_for(5ms);
    // A client that arrives while the quit is pending keeps the helper up.
    auto& late = connect();
    // The reply shows that the late client has been taken in before readyToQuit() is asked;
    // without it the answer could depend on timing.
    EXPECT_EQ(request(late, {"getVersion"}), foundation::ArchiveArray{"1.0.0"});
    EXPECT_FALSE(helper_->readyToQuit());
    late.client->invalidate();
    for (int i = 0; i < 2000 && helper_->connectionCount() != 0; ++i) std::this_thread::sleep_for(5ms);
    // main() asks the same question about once a second and leaves its loop when the answer is
    // yes.
    EXPECT_TRUE(helper_->readyToQuit());
}

TEST_F(HelperTest, RefusedClientIsNeitherKeptNorServed) {
    foundation::LogCapture log;
    // Replaces the accepting helper from SetUp by one that turns everybody away.
    start(korvex::embeddedInfoDictionary(), [](const xpc::Connection&) { return false; });
    // Connecting still succeeds for a refused client. It learns of the refusal only when its
    // request gets no reply.
    auto& c = connect();
    auto reply = call(c, [](auto& client, auto done) { client.send({"getVersion"}, done); });
    EXPECT_FALSE(reply.has_value());
    EXPECT_EQ(helper_->connectionCount(), 0u);
    // A refused client does not count as the first client, so it cannot make the helper quit.
    EXPECT_FALSE(helper_->readyToQuit());
    EXPECT_TRUE(log.contains("@Helper self.isValid(connection false"));
}

TEST_F(HelperTest, FailedSignatureCheckWritesItsThreeLines) {
    // "Self" is a signed-nothing program: the check fails on its validity.
    const std::string program = (dir_ / "sleep").string();
    fs::copy_file("/usr/bin/sleep", program);
    const char* argv[] = {program.c_str(), "30", nullptr};
    pid_t pid = -1;
    // The child sleeps for 30 seconds so that it is still running when the check looks at it. It
    // is killed and then waited for below, which leaves no zombie behind.
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    foundation::LogCapture log;
    // The spawned program stands for the helper's own side of the check, so the result does not
    // depend on how this test program is signed.
    start(korvex::embeddedInfoDictionary(), korvex::Helper::codeSigningCheck(
                                                foundation::Logger("KorvexHelperTool", "HelperTOOL"), pid));
    auto& c = connect();
    EXPECT_FALSE(call(c, [](auto& client, auto done) { client.send({"getVersion"}, done); }).has_value());
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_TRUE(log.contains("@Helper Code signing check failed with error"));
    EXPECT_TRUE(log.contains("Code signing check failed with error: code object is not signed at all"));
    EXPECT_TRUE(log.contains("@Helper self.isValid(connection false"));
}

TEST(EmbeddedPropertyListsTest, InfoAndLaunchdListsAreInTheExecutable) {
    auto info = korvex::embeddedInfoDictionary();
    EXPECT_EQ(*info.at("CFBundleIdentifier").toText(), "KorvexHelperTool");
    EXPECT_EQ(*info.at("CFBundleShortVersionString").toText(), "1.0.0");
    EXPECT_EQ(*info.at("CFBundleVersion").toText(), "1");
    EXPECT_EQ(*info.at("CFBundleInfoDictionaryVersion").toText(), "6.0");
    const auto& clients = *info.at("SMAuthorizedClients").toArray();
    ASSERT_EQ(clients.size(), 2u);
    EXPECT_EQ(clients[0], clients[1]);
    EXPECT_THAT(*clients[0].toText(), HasSubstr("anchor apple generic"));
    auto bytes = korvex::embeddedLaunchdPlist();
    // The embedded list is a run of characters while decode takes unsigned bytes. The cast views
    // the same memory without copying it.
    auto launchd = foundation::PropertyList::decode(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    ASSERT_TRUE(launchd.has_value());
    // The label and the service key below must both be the name that the fixture's listener
    // registers.
    EXPECT_EQ(*launchd->find("Label")->toText(), "KorvexHelperTool");
    EXPECT_EQ(launchd->find("MachServices")->find("KorvexHelperTool")->toBool(), true);
}

}  // namespace
