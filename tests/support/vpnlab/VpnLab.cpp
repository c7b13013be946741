/*
 * Drives a test network by running outside commands and reading back their exit status and output.
 * Methods that act on the lab hand a verb, the lab's name and its folder to the program at
 * KORVEX_VPNLAB, or call ip and swanctl directly; both ways go through runCommand. make() builds
 * everything in order and the destructor undoes it. In between the object holds just a name and a
 * path, so const methods change the running lab but not the object. The engine identity and
 * EngineReach act on this process and on folder modes, and need no lab.
 */
#include "support/vpnlab/VpnLab.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "foundation/Process.h"
#include "netext/EngineIdentity.h"

namespace support {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* Ip = "/usr/sbin/ip";

foundation::Error labError(std::string text) { return foundation::Error("VpnLab", 1, text); }

}  // namespace

// An error from Process::run carries no exit status, so it becomes -1 with its text in error, and
// callers that check ok() see one more failed command.
CommandResult runCommand(const std::string& path, const std::vector<std::string>& arguments) {
    auto result = foundation::Process::run(path, arguments, {}, 60s);
    if (!result) return {-1, {}, result.error().localizedDescription()};
    return {result->status, result->standardOutput, result->standardError};
}

std::string readTextFile(const fs::path& path) {
    // A file that cannot be opened yields an empty string, the same as an empty file;
    // processStatus thus returns an empty map for a process that has ended.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::map<std::string, std::string> processStatus(pid_t pid) {
    std::map<std::string, std::string> status;
    std::istringstream lines(readTextFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(lines, line);)
        if (auto colon = line.find(':'); colon != std::string::npos) {
            auto value = line.substr(colon + 1);
            // Tabs inside the value stay: "Uid:" followed by four tabbed numbers keeps the three
            // tabs between them. For a blank value find_first_not_of gives npos, and erase then
            // removes it whole.
            value.erase(0, value.find_first_not_of(" \t"));
            status[line.substr(0, colon)] = value;
        }
    return status;
}

std::string VpnLab::serverTunnelAddress(std::string_view transport) {
    // Any name other than "udp" counts as TCP, here and in clientTunnelAddress.
    return transport == "udp" ? "10.232.0.1" : "10.233.0.1";
}

std::string VpnLab::clientTunnelAddress(std::string_view transport) {
    return transport == "udp" ? "10.232.0.2" : "10.233.0.2";
}

std::string VpnLab::unavailableReason() {
    if (::geteuid() != 0 || !fs::exists("/dev/net/tun") || !fs::exists("/usr/sbin/openvpn"))
        return "needs root, /dev/net/tun and openvpn";
    return {};
}

void VpnLab::useEngineIdentity() {
    static const auto identities = std::make_shared<netext::EngineIdentities>();
    // Static, so the lease lasts until the process exits; declared after identities, so it is
    // destroyed before them.
    static netext::EngineIdentities::Lease lease;
    const auto variable = std::string(netext::EngineIdentityVariable);
    // The variable set by a first successful call makes later calls return here, so the process
    // keeps one identity. A value inherited from the parent is kept as well.
    if (::geteuid() != 0 || std::getenv(variable.c_str())) return;
    if (auto taken = identities->take()) {
        lease = *taken;
        ::setenv(variable.c_str(), std::to_string(*lease).c_str(), 1);
    }
}

VpnLab::EngineReach::EngineReach(const fs::path& folder) {
    for (auto path = fs::absolute(folder); path != path.root_path(); path = path.parent_path()) {
        struct stat info{};
        // Only a directory that others cannot pass through is changed: 0700 becomes 0701 and is
        // recorded as 0700, while 0755 is left alone. A failed chmod is not recorded either, so
        // restore() touches just the folders changed here.
        if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && !(info.st_mode & S_IXOTH) &&
            ::chmod(path.c_str(), (info.st_mode & 07777) | S_IXOTH) == 0)
            opened_.emplace_back(path, info.st_mode & 07777);
    }
}

VpnLab::EngineReach::~EngineReach() { restore(); }

void VpnLab::EngineReach::restore() {
    for (const auto& [path, mode] : opened_) ::chmod(path.c_str(), mode);
    // Emptied so that a second call does nothing. A moved-from reach has an empty list too, so its
    // destructor leaves the modes to the new owner.
    opened_.clear();
}

VpnLab::VpnLab(std::string name, fs::path work) : name_(std::move(name)), work_(std::move(work)) {}

foundation::Expected<std::unique_ptr<VpnLab>> VpnLab::make() {
    if (auto reason = unavailableReason(); !reason.empty()) return foundation::fail(labError(reason));
    // mkdtemp overwrites the six X's in this string, so pattern then holds the path of the folder
    // it made.
    auto pattern = (fs::temp_directory_path() / "kvxt-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return foundation::fail(labError("no work folder"));
    // From here the lab owns the folder: an early return below destroys it, which runs "down" and
    // removes the folder even after a half-finished set-up. The name comes from the process id, so
    // two labs alive in one process would share it.
    std::unique_ptr<VpnLab> lab(new VpnLab("kvxt" + std::to_string(::getpid()), pattern));
    (void)lab->script({"sweep"});
    // What an install makes: the engines' access to /dev/net/tun.
    if (auto group = lab->script({"engine-group"}); !group.ok())
        return foundation::fail(labError("the engines' device group could not be made: " + group.error));
    if (auto up = lab->script({"up", lab->name_, (lab->work_ / "lab").string()}); !up.ok())
        return foundation::fail(labError("lab set-up failed: " + up.error));
    for (auto transport : {"udp", "tcp"})
        if (!lab->startServer(transport)) return foundation::fail(labError(std::string(transport) + " server failed"));
    std::error_code ec;
    fs::create_directories(lab->profileFolder(), ec);
    std::ofstream(lab->profileFolder() / ("nas-" + std::to_string(DataCentre) + ".ovpn")) << lab->clientProfile();
    return lab;
}

VpnLab::~VpnLab() {
    (void)script({"down", name_, (work_ / "lab").string()});
    // The folder goes last because "down" is still given a path inside it. The error_code form
    // keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(work_, ec);
}

CommandResult VpnLab::script(std::vector<std::string> arguments) const {
    return runCommand(KORVEX_VPNLAB, arguments);
}

std::string VpnLab::clientProfile() const {
    return readTextFile(work_ / "lab" / "client.ovpn");
}

std::string VpnLab::clientProfile(std::string_view transport, int port) const {
    return "proto " + std::string(transport == "udp" ? "udp4" : "tcp4-client") + "\nremote " +
           std::string(ServerAddress) + " " + std::to_string(port) + "\n" + clientProfile();
}

bool VpnLab::startServer(std::string_view transport, bool shiftedPool) const {
    std::vector<std::string> arguments{"server-start", name_, (work_ / "lab").string(), std::string(transport)};
    if (shiftedPool) arguments.push_back("shifted");
    return script(arguments).ok();
}

bool VpnLab::startFullTunnelServer(std::string_view transport, bool ipv6) const {
    // If the running server cannot be stopped, no second one is started beside it.
    return stopServer(transport, "KILL") &&
           script({"server-start", name_, (work_ / "lab").string(), std::string(transport), ipv6 ? "full6" : "full"}).ok();
}

std::uint64_t VpnLab::outerLinkIPv6Probes() const {
    auto text = script({"probes6", name_, (work_ / "lab").string()}).output;
    std::uint64_t packets = 0;
    // Parsing stops at the first non-digit, so "12" and a newline give 12. Output that does not
    // begin with a digit leaves packets at 0, and a script that printed nothing reads the same
    // way.
    std::from_chars(text.data(), text.data() + text.size(), packets);
    return packets;
}

std::uint64_t VpnLab::outerLinkDrops() const {
    auto listed = runCommand(Ip, {"netns", "exec", name_ + "s", "/usr/sbin/nft", "list", "table", "inet", "kvlab"}).output;
    auto at = listed.find("counter packets ");
    // 16 is the length of "counter packets ", so parsing starts at the number: "counter packets 7
    // bytes 420" gives 7. Only the first counter listed in the table is read.
    return at == std::string::npos ? 0 : std::strtoull(listed.c_str() + at + 16, nullptr, 10);
}

bool VpnLab::startWireGuardServer() const {
    return script({"wg-start", name_, (work_ / "lab").string()}).ok();
}

bool VpnLab::stopWireGuardServer(std::string_view signal) const {
    return script({"wg-stop", name_, (work_ / "lab").string(), std::string(signal)}).ok();
}

std::string VpnLab::wireGuardServerPublicKey() const {
    auto key = script({"wg-pubkey", name_, (work_ / "lab").string()}).output;
    while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.pop_back();
    return key;
}

bool VpnLab::addWireGuardPeer(std::string_view publicKey, std::string_view address) const {
    return script({"wg-peer", name_, (work_ / "lab").string(), std::string(publicKey), std::string(address)}).ok();
}

bool VpnLab::setWireGuardServerKeepalive(int seconds) const {
    return script({"wg-keepalive", name_, (work_ / "lab").string(), std::to_string(seconds)}).ok();
}

bool VpnLab::forgetWireGuardPeers() const { return script({"wg-forget", name_, (work_ / "lab").string()}).ok(); }

CommandResult VpnLab::ikeServerControl(std::vector<std::string> arguments) const {
    arguments.push_back("--uri");
    // A Unix socket with a path is found through the file system, so swanctl need not enter the
    // server's network namespace.
    arguments.push_back("unix://" + (work_ / "lab" / "ike" / "charon.vici").string());
    return runCommand("/usr/sbin/swanctl", arguments);
}

bool VpnLab::cutLink() const { return script({"link", name_, (work_ / "lab").string(), "cut"}).ok(); }

bool VpnLab::restoreLink() const { return script({"link", name_, (work_ / "lab").string(), "restore"}).ok(); }

bool VpnLab::startIkeServer() const { return script({"ike-start", name_, (work_ / "lab").string()}).ok(); }

bool VpnLab::stopIkeServer(std::string_view signal) const {
    return script({"ike-stop", name_, (work_ / "lab").string(), std::string(signal)}).ok();
}

bool VpnLab::stopServer(std::string_view transport, std::string_view signal) const {
    return script({"server-stop", name_, (work_ / "lab").string(), std::string(transport), std::string(signal)}).ok();
}

CommandResult VpnLab::ipInClient(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), {"-n", clientNamespace()});
    return runCommand(Ip, arguments);
}

CommandResult VpnLab::execInClient(std::vector<std::string> command) const {
    command.insert(command.begin(), {"netns", "exec", clientNamespace()});
    return runCommand(Ip, command);
}

bool VpnLab::ping(std::string_view address) const {
    // Without an overall deadline (-w), ping exits with 0 once at least one of the three probes is
    // answered, so a single lost packet does not fail the check.
    return execInClient({"/usr/bin/ping", "-c", "3", "-i", "0.2", "-W", "2", std::string(address)}).ok();
}

bool VpnLab::hasDevice(std::string_view device) const {
    return ipInClient({"link", "show", "dev", std::string(device)}).ok();
}

std::string VpnLab::openvpnDevice() const {
    std::istringstream in(ipInClient({"-o", "link", "show"}).output);
    // index takes the "7:" and is then reused to swallow the rest of the line, so each round
    // starts on a new device.
    for (std::string index, name; in >> index >> name && std::getline(in, index);) {
        // Cuts the closing colon and the peer of a veth: "kvov0:" becomes "kvov0", "eth0@if5:"
        // becomes "eth0".
        name = name.substr(0, name.find_first_of(":@"));
        if (name.starts_with("kvov")) return name;
    }
    return {};
}

std::vector<pid_t> VpnLab::clientProcesses() const {
    std::istringstream in(runCommand(Ip, {"netns", "pids", clientNamespace()}).output);
    std::vector<pid_t> pids;
    for (pid_t pid; in >> pid;) pids.push_back(pid);
    return pids;
}

pid_t VpnLab::clientProcessOf(std::string_view program) const {
    for (auto pid : clientProcesses()) {
        std::error_code ec;
        // A process may end after it was listed; the link then cannot be read and the process is
        // passed over. The match is on the executable's file name, not on its arguments.
        auto exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
        if (!ec && exe.filename() == program) return pid;
    }
    // Check for 0 before signalling: kill() with pid 0 reaches the caller's own process group.
    return 0;
}

void VpnLab::killClientProcesses() const {
    // Does not wait, so the processes may still be listed for a moment after the return.
    for (auto pid : clientProcesses()) ::kill(pid, SIGKILL);
}

}  // namespace support
