#include "IkeTunnelProvider.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <future>
#include <sstream>

#include "CredentialsArchive.h"
#include "ViciClient.h"

namespace korvex {

namespace {

constexpr const char* ConnectionName = "korvex";
// IKEv1's children with PFS, one per group, tried before the plain one of the connection's own name.
constexpr std::string_view PfsChildPrefix = "korvex-pfs-";
constexpr std::chrono::milliseconds DialTimeout{30000};
constexpr std::chrono::milliseconds WatchInterval{1000};
// A list answered later than this counts as unanswered: charon is frozen, and is replaced.
constexpr std::chrono::milliseconds WatchTimeout{4000};

// What real servers take: AES-GCM, AES-CBC with SHA-2, and AES-128 with SHA-1
// for older ones; the key exchanges for PFS from MODP-2048 up.
constexpr const char* EspSuites[] = {"aes128gcm16", "aes256gcm16", "aes128-sha256", "aes256-sha256", "aes128-sha1"};
constexpr const char* Groups[] = {"modp2048", "modp3072", "ecp256", "ecp384", "curve25519"};

std::string joined(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto part : parts) {
        if (!out.empty()) out += '-';
        out += part;
    }
    return out;
}

std::string allGroups() {
    std::string out;
    for (const auto* group : Groups) out += out.empty() ? std::string(group) : "-" + std::string(group);
    return out;
}

// IKEv2 lists alternatives within a proposal; IKEv1 sends only the first of
// each kind, so there every combination is a proposal of its own.
std::vector<std::string> ikeProposals(bool ikev1) {
    if (!ikev1)
        return {joined({"aes128-aes256-sha256-sha1", allGroups()}),
                joined({"aes128gcm16-aes256gcm16-prfsha256-prfsha1", allGroups()}), "default"};
    std::vector<std::string> all;
    for (const auto* cipher : {"aes128", "aes256"})
        for (const auto* hash : {"sha256", "sha1"})
            for (const auto* group : Groups) all.push_back(joined({cipher, hash, group}));
    return all;
}

// IKEv2 offers each suite with every group and with none ("modpnone"), so a
// server that requires PFS takes the rekey and one without it still agrees.
// IKEv1's Quick Mode carries one key exchange: the child's PFS group, or none.
std::vector<std::string> espProposals(bool ikev1, std::string_view pfsGroup) {
    std::vector<std::string> all;
    for (const auto* suite : EspSuites) {
        if (!ikev1) all.push_back(joined({suite, allGroups(), "modpnone"}));
        else all.push_back(pfsGroup.empty() ? std::string(suite) : joined({suite, pfsGroup}));
    }
    return all;
}

// The PFS group an IKEv1 child is named after; empty for the plain one.
std::string_view pfsGroupOf(std::string_view child) {
    return child.starts_with(PfsChildPrefix) ? child.substr(PfsChildPrefix.size()) : std::string_view();
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// IKEv1's server answers a Main Mode message it cannot decrypt, which a shared
// secret other than its own makes, with a malformed-payload notice, encrypted
// with its own keys, so the client cannot read it either; charon would only
// retransmit until it gives up.
bool refusesSharedSecret(std::string_view line) {
    for (auto sign : {"N(PLD_MAL)", "ignore malformed INFORMATIONAL", "could not decrypt payloads"})
        if (line.find(sign) != std::string_view::npos) return true;
    return false;
}

foundation::Error ikeError(IkeErrorCode code, std::string_view text) {
    return foundation::Error(std::string(IkeEngineErrorDomain), static_cast<int>(code), text);
}

std::string textOf(const foundation::Dictionary& configuration, const char* key) {
    auto it = configuration.find(key);
    if (it == configuration.end()) return {};
    if (const auto* text = it->second.toText()) return *text;
    if (const auto* data = it->second.toData()) return std::string(data->begin(), data->end());
    return {};
}

bool isAddress(const std::string& text) {
    in_addr v4{};
    in6_addr v6{};
    return ::inet_pton(AF_INET, text.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

// The address's text; empty for one of another family.
std::string addressText(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address && address->sa_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof(text));
    else if (address && address->sa_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof(text));
    return text;
}

// The device that holds the address: charon's user-space IPsec puts the virtual addresses on its TUN.
std::string deviceHolding(const std::string& address) {
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) return {};
    std::string name;
    for (auto* a = all; a; a = a->ifa_next) {
        if (!address.empty() && address == addressText(a->ifa_addr)) {
            name = a->ifa_name;
            break;
        }
    }
    ::freeifaddrs(all);
    return name;
}

// Whether charon gave the device an IPv6 virtual address (a link-local one is the device's own).
bool holdsIPv6VirtualAddress(const std::string& device) {
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) return false;
    bool found = false;
    for (auto* a = all; a && !found; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET6 || device != a->ifa_name) continue;
        const auto& v6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr;
        found = !IN6_IS_ADDR_LINKLOCAL(&v6);
    }
    ::freeifaddrs(all);
    return found;
}

std::vector<std::string> nameServersIn(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> servers;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string keyword, server;
        if (words >> keyword >> server && keyword == "nameserver" && isAddress(server)) servers.push_back(server);
    }
    return servers;
}

}  // namespace

std::shared_ptr<IkeTunnelProvider> IkeTunnelProvider::make() { return make(CharonProcess::Options{}); }

std::shared_ptr<IkeTunnelProvider> IkeTunnelProvider::make(CharonProcess::Options options) {
    return std::shared_ptr<IkeTunnelProvider>(new IkeTunnelProvider(std::move(options)));
}

IkeTunnelProvider::IkeTunnelProvider(CharonProcess::Options options) : charon_(std::move(options)) {}

IkeTunnelProvider::~IkeTunnelProvider() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
    charon_.stop();
}

std::optional<IkeTunnelProvider::Dial> IkeTunnelProvider::dialFrom(const foundation::Dictionary& configuration) {
    Dial dial;
    auto protocol = textOf(configuration, "protocol");
    if (protocol != "IKEV" && protocol != "IPSEC") return std::nullopt;
    dial.ikev1 = protocol == "IPSEC";
    dial.server = textOf(configuration, "server");
    dial.remoteIdentity = textOf(configuration, "remoteIdentity");
    if (!isAddress(dial.server) || dial.remoteIdentity.empty() || dial.remoteIdentity.size() > 255) return std::nullopt;
    auto it = configuration.find("credentials");
    if (it == configuration.end() || !it->second.toData()) return std::nullopt;
    auto credentials = decodeCredentialsArchive(*it->second.toData());
    if (!credentials || credentials->username.empty() || credentials->password.empty()) return std::nullopt;
    dial.credentials = std::move(*credentials);
    if (dial.ikev1) {
        dial.sharedSecret = textOf(configuration, "sharedSecret");
        if (dial.sharedSecret.empty()) return std::nullopt;
    } else {
        dial.caCertificate = textOf(configuration, "ca");
        if (dial.caCertificate.find("-----BEGIN CERTIFICATE-----") == std::string::npos) return std::nullopt;
    }
    return dial;
}

ViciSection IkeTunnelProvider::connection(const Dial& dial) {
    ViciSection message;
    auto& conn = message.section(ConnectionName);
    conn.set("version", dial.ikev1 ? "1" : "2")
        .list("remote_addrs", {dial.server})
        // IKEv2 asks for an IPv6 address too; a server without one hands out IPv4 alone.
        .list("vips", dial.ikev1 ? std::vector<std::string>{"0.0.0.0"} : std::vector<std::string>{"0.0.0.0", "::"})
        .list("proposals", ikeProposals(dial.ikev1))
        // One try per dial: the provider dials again itself, so a stop is never stuck behind charon's retries.
        .set("keyingtries", "1")
        .set("dpd_delay", "2s")
        .set("mobike", "no");
    if (dial.ikev1) {
        conn.section("local-1").set("auth", "psk");
        conn.section("local-2").set("auth", "xauth").set("xauth_id", dial.credentials.username);
        conn.section("remote").set("auth", "psk");
    } else {
        conn.section("local").set("auth", "eap-mschapv2").set("id", dial.credentials.username)
            .set("eap_id", dial.credentials.username);
        // The server proves the dialled name with a certificate from the configured CA, and no other.
        conn.section("remote").set("auth", "pubkey").set("id", dial.remoteIdentity)
            .list("cacerts", {dial.caCertificate});
    }
    auto& children = conn.section("children");
    for (const auto& name : childChoices(dial)) {
        auto& child = children.section(name);
        child.list("remote_ts", dial.ikev1 ? std::vector<std::string>{"0.0.0.0/0"}
                                           : std::vector<std::string>{"0.0.0.0/0", "::/0"})
            .list("esp_proposals", espProposals(dial.ikev1, pfsGroupOf(name)))
            .set("dpd_action", "clear")
            .set("close_action", "none");
    }
    return message;
}

std::vector<std::string> IkeTunnelProvider::childChoices(const Dial& dial) {
    if (!dial.ikev1) return {ConnectionName};
    std::vector<std::string> choices;
    for (const auto* group : Groups) choices.push_back(std::string(PfsChildPrefix) + group);
    choices.push_back(ConnectionName);
    return choices;
}

foundation::Error IkeTunnelProvider::dialFailure(bool ikev1, const std::vector<std::string>& lines) {
    bool noProposal = false, untrusted = false, refused = false, eapSeen = false, refusedBeforeEap = false;
    for (const auto& text : lines) {
        if (contains(text, "NO_PROPOSAL_CHOSEN") || contains(text, "no proposal found") ||
            contains(text, "no matching proposal found"))
            noProposal = true;
        if ((contains(text, "no trusted") && contains(text, "public key found")) || contains(text, "constraint check failed") ||
            contains(text, "no issuer certificate found"))
            untrusted = true;
        if (contains(text, "EAP/")) eapSeen = true;
        if (contains(text, "AUTHENTICATION_FAILED") || contains(text, "AUTHENTICATION_FAILURE") ||
            contains(text, "method failed") || contains(text, "EAP_FAILURE") ||
            (contains(text, "XAuth authentication of") && contains(text, "failed"))) {
            refused = true;
            // The server answered the identity with a refusal before any EAP round: it has no configuration for it.
            if (!eapSeen) refusedBeforeEap = true;
        }
    }
    if (ikev1 && std::ranges::any_of(lines, [](const auto& line) { return refusesSharedSecret(line); }))
        return ikeError(IkeErrorCode::sharedSecretRefused, "The server refused the IPSec shared secret");
    if (untrusted) return ikeError(IkeErrorCode::certificateRefused, "The server could not prove it is the server dialled");
    if (noProposal)
        return ikeError(IkeErrorCode::noProposalChosen, "The server accepts none of the offered encryption settings");
    if (refused && refusedBeforeEap && !ikev1)
        return ikeError(IkeErrorCode::unknownIdentity, "The server has no configuration for the dialled server name");
    if (refused) return ikeError(IkeErrorCode::authentication, "The server refused the VPN user name or password");
    return ikeError(IkeErrorCode::connection, "The IKE server did not answer or refused the connection");
}

std::vector<ViciSection> IkeTunnelProvider::secrets(const Dial& dial) {
    std::vector<ViciSection> all;
    auto shared = [&](std::string id, std::string type, std::string data, std::vector<std::string> owners) {
        ViciSection s;
        s.set("id", std::move(id)).set("type", std::move(type)).set("data", std::move(data)).list("owners", std::move(owners));
        all.push_back(std::move(s));
    };
    if (dial.ikev1) {
        shared("korvex-psk", "IKE", dial.sharedSecret, {});
        shared("korvex-xauth", "XAUTH", dial.credentials.password, {dial.credentials.username});
    } else {
        shared("korvex-eap", "EAP", dial.credentials.password, {dial.credentials.username});
    }
    return all;
}

void IkeTunnelProvider::startTunnel(const foundation::Dictionary&, StartCompletion completion) {
    const auto& protocol = protocolConfiguration();
    std::optional<Dial> dial;
    if (protocol && protocol->providerConfiguration) dial = dialFrom(*protocol->providerConfiguration);
    if (!dial) {
        log_.error("Start failed: the provider configuration is missing or malformed");
        completion(ikeError(IkeErrorCode::configuration, "The IKE configuration is missing or malformed"));
        return;
    }
    std::lock_guard lock(mutex_);
    if (worker_.joinable()) {
        completion(ikeError(IkeErrorCode::engine, "The tunnel is started already"));
        return;
    }
    // The worker holds no reference: the provider joins it before it goes.
    worker_ = std::thread([this, dial = std::move(*dial), completion = std::move(completion)]() mutable {
        run(std::move(dial), std::move(completion));
    });
}

void IkeTunnelProvider::stopTunnel(netext::ProviderStopReason, StopCompletion completion) {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Tells the server the tunnel is gone, and cuts short a dial in flight, so the worker ends at once.
    bool started = false;
    {
        std::lock_guard lock(mutex_);
        started = charonStarted_;
    }
    if (started)
        if (auto vici = charon_.connect()) {
            ViciSection terminate;
            terminate.set("ike", ConnectionName).set("timeout", "2000").set("force", "yes");
            (void)(*vici)->request("terminate", terminate, std::chrono::seconds(3));
        }
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
    charon_.stop();
    if (completion) completion();
    exitProcess(0);
}

bool IkeTunnelProvider::idle(std::chrono::milliseconds time) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, time, [&] { return stopping_; });
}

std::optional<foundation::Error> IkeTunnelProvider::initiate(ViciClient& vici, const Dial& dial, const std::string& child) {
    ViciSection initiate;
    initiate.set("child", child).set("ike", ConnectionName)
        .set("timeout", std::to_string(DialTimeout.count())).set("loglevel", "1");
    // Once the server's answer settles the dial, charon's retransmissions are cut short.
    std::thread cut;
    auto settled = [&](const ViciSection& entry) {
        const auto* text = entry.value("msg");
        if (cut.joinable() || !dial.ikev1 || !text || !refusesSharedSecret(*text)) return;
        cut = std::thread([this] {
            if (auto other = charon_.connect()) terminate(**other);
        });
    };
    auto answer = vici.collect("initiate", "control-log", initiate, DialTimeout + std::chrono::seconds(5), settled);
    if (cut.joinable()) cut.join();
    if (!answer) return answer.error();
    const auto* success = answer->response.value("success");
    if (success && *success == "yes") return std::nullopt;
    std::vector<std::string> lines;
    for (const auto& line : answer->events)
        if (const auto* text = line.value("msg")) lines.push_back(*text);
    const auto* message = answer->response.value("errmsg");
    log_.error("The IKE dial failed: {}", message ? *message : std::string("no reason given"));
    return dialFailure(dial.ikev1, lines);
}

std::optional<foundation::Error> IkeTunnelProvider::dial(ViciClient& vici, const Dial& dial) {
    auto choices = childChoices(dial);
    if (child_.empty()) child_ = choices.front();
    auto failed = initiate(vici, dial, child_);
    // The other choices go in turn over the same IKE SA, which a refused Quick Mode leaves standing.
    auto refused = child_;
    for (const auto& other : choices) {
        if (!failed || failed->code != static_cast<int>(IkeErrorCode::noProposalChosen)) break;
        if (other == child_) continue;
        log_.info("The server refused the child {}; trying {}", refused, other);
        failed = initiate(vici, dial, other);
        if (!failed) child_ = other;
        refused = other;
    }
    return failed;
}

void IkeTunnelProvider::terminate(ViciClient& vici) {
    ViciSection terminate;
    terminate.set("ike", ConnectionName).set("timeout", "2000").set("force", "yes");
    (void)vici.request("terminate", terminate, std::chrono::seconds(3));
}

IkeTunnelProvider::Watch IkeTunnelProvider::watch(ViciClient& vici, std::string* address) {
    ViciSection filter;
    filter.set("ike", ConnectionName);
    auto listed = vici.collect("list-sas", "list-sa", filter, WatchTimeout);
    if (!listed) return Watch::unanswered;
    auto oneOf = [](const std::string* state, std::initializer_list<std::string_view> states) {
        return state && std::find(states.begin(), states.end(), *state) != states.end();
    };
    for (const auto& entry : listed->events) {
        const auto* sa = entry.child(ConnectionName);
        if (!sa) continue;
        const auto* vips = sa->items("local-vips");
        const auto* children = sa->child("child-sas");
        // A rekey in progress keeps the tunnel up: its old SA carries traffic until the new one does.
        if (!oneOf(sa->value("state"), {"ESTABLISHED", "REKEYING"}) || !vips || vips->empty() || !children) continue;
        for (const auto& child : children->sections) {
            if (!oneOf(child.value("state"), {"INSTALLED", "REKEYING", "REKEYED"})) continue;
            if (address) *address = vips->front();
            return Watch::up;
        }
    }
    return Watch::down;
}

// An SA that is not up twice in a row (charon retrying, no CHILD_SA) carries
// nothing: the connection is lost, and ends, so the SDK reports a drop and its
// reconnect rules decide. A charon that stops answering is replaced at once.
void IkeTunnelProvider::keepWatch(std::unique_ptr<ViciClient>& vici, const Dial& dial) {
    int downs = 0;
    while (idle(WatchInterval)) {
        if (!charon_.running()) {
            charon_.stop();
            cancelTunnelWithError(ikeError(IkeErrorCode::engine, "charon ended"));
            return;
        }
        auto seen = watch(*vici);
        if (seen == Watch::up) {
            downs = 0;
            continue;
        }
        if (seen == Watch::unanswered) {
            downs = 0;
            log_.error("charon has not answered for {} s; replacing it",
                       std::chrono::duration_cast<std::chrono::seconds>(WatchTimeout).count());
            setReasserting(true);
            if (auto failed = replaceCharon(vici, dial)) {
                if (!idle(std::chrono::milliseconds(0))) return;
                log_.error("The replaced charon did not connect: {}", failed->localizedDescription());
                charon_.stop();
                cancelTunnelWithError(*failed);
                return;
            }
            log_.info("The connection is back on a fresh charon");
            setReasserting(false);
            continue;
        }
        // Seen down twice in a row, so a rekey passing by is not taken for a loss.
        if (++downs < 2) continue;
        log_.info("The connection was lost: no IKE SA with a CHILD_SA is up");
        terminate(*vici);
        cancelTunnelWithError(ikeError(IkeErrorCode::connection, "The IKE server stopped answering"));
        return;
    }
}

std::optional<foundation::Error> IkeTunnelProvider::replaceCharon(std::unique_ptr<ViciClient>& vici, const Dial& dial) {
    vici.reset();
    charon_.kill();
    if (!idle(std::chrono::milliseconds(0)))
        return ikeError(IkeErrorCode::engine, "The tunnel was stopped while charon was replaced");
    auto fresh = startCharon(dial);
    if (!fresh) return fresh.error();
    vici = std::move(*fresh);
    if (auto failed = this->dial(*vici, dial)) return failed;
    std::string address;
    if (watch(*vici, &address) != Watch::up) return ikeError(IkeErrorCode::setup, "charon reports no virtual address");
    return applySettings(address, dial.server);
}

foundation::Expected<std::unique_ptr<ViciClient>> IkeTunnelProvider::startCharon(const Dial& dial) {
    if (auto started = charon_.start(); !started) return foundation::fail(started.error());
    {
        std::lock_guard lock(mutex_);
        charonStarted_ = true;
    }
    auto vici = charon_.connect();
    if (!vici) return foundation::fail(vici.error());
    for (const auto& secret : secrets(dial)) {
        auto loaded = (*vici)->request("load-shared", secret);
        if (!loaded || !loaded->value("success") || *loaded->value("success") != "yes")
            return foundation::fail(ikeError(IkeErrorCode::engine, "charon refused the connection's secrets"));
    }
    auto loaded = (*vici)->request("load-conn", connection(dial));
    if (!loaded || !loaded->value("success") || *loaded->value("success") != "yes") {
        const auto* message = loaded ? loaded->value("errmsg") : nullptr;
        log_.error("charon refused the connection: {}", message ? *message : std::string("no answer"));
        return foundation::fail(ikeError(IkeErrorCode::configuration, "charon refused the connection"));
    }
    return std::move(*vici);
}

std::optional<foundation::Error> IkeTunnelProvider::applySettings(const std::string& address, const std::string& server) {
    auto device = deviceHolding(address);
    if (device.empty()) return ikeError(IkeErrorCode::setup, "The tunnel's device has no virtual address");
    packetFlow().setInterfaceName(device);
    // charon put the address and the routes in place; the name servers go through the system's settings.
    netext::PacketTunnelNetworkSettings settings;
    settings.tunnelRemoteAddress = server;
    if (auto servers = nameServersIn(charon_.resolverText()); !servers.empty())
        settings.dnsSettings = netext::DNSSettings{std::move(servers), {}, {}};
    // The tunnel takes the IPv4 default; without an IPv6 address of its own, IPv6 is refused while it lives.
    if (!holdsIPv6VirtualAddress(device)) settings.ipv6Settings = netext::IPv6Settings{{}, {}, {{"::", 0, ""}}, {}};
    std::promise<std::optional<foundation::Error>> applied;
    auto result = applied.get_future();
    setTunnelNetworkSettings(settings, [&applied](std::optional<foundation::Error> error) { applied.set_value(std::move(error)); });
    return result.get();
}

void IkeTunnelProvider::run(Dial dial, StartCompletion completion) {
    auto fail = [&](foundation::Error error) {
        charon_.stop();
        completion(std::move(error));
    };
    auto vici = startCharon(dial);
    if (!vici) return fail(vici.error());
    if (!idle(std::chrono::milliseconds(0)))
        return fail(ikeError(IkeErrorCode::engine, "The tunnel was stopped before it was dialled"));
    log_.info("Dialling {} over {}", dial.server, dial.ikev1 ? "IKEv1" : "IKEv2");
    if (auto failed = this->dial(**vici, dial)) return fail(*failed);
    std::string address;
    if (watch(**vici, &address) != Watch::up) return fail(ikeError(IkeErrorCode::setup, "charon reports no virtual address"));
    if (auto failed = applySettings(address, dial.server)) return fail(*failed);
    log_.info("Connected with the virtual address {}", address);
    completion(std::nullopt);
    keepWatch(*vici, dial);
}

}  // namespace korvex
