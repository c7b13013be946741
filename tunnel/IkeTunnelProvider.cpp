#include "IkeTunnelProvider.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <fstream>
#include <future>
#include <sstream>

#include "CredentialsArchive.h"
#include "ViciClient.h"

namespace korvex {

namespace {

constexpr const char* ConnectionName = "korvex";
constexpr std::chrono::milliseconds DialTimeout{30000};
constexpr std::chrono::milliseconds WatchInterval{1000};

enum class IkeErrorCode : int { configuration = 1, connection = 3, authentication = 4, setup = 5, engine = 7 };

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

// The device that holds the address: charon's user-space IPsec puts the virtual address on its TUN.
std::string deviceHolding(const std::string& address) {
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) return {};
    std::string name;
    for (auto* a = all; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof(text));
        if (address == text) {
            name = a->ifa_name;
            break;
        }
    }
    ::freeifaddrs(all);
    return name;
}

std::vector<std::string> nameServersIn(const std::filesystem::path& file) {
    std::ifstream in(file);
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
        .list("vips", {"0.0.0.0"})
        .list("proposals", {"default"})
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
    auto& child = conn.section("children").section(ConnectionName);
    child.list("remote_ts", {"0.0.0.0/0"})
        // charon's user-space IPsec refuses AES-GCM.
        .list("esp_proposals", {"aes128-sha256"})
        .set("dpd_action", "clear")
        .set("close_action", "none");
    return message;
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
    std::string socket;
    {
        std::lock_guard lock(mutex_);
        socket = controlSocket_;
    }
    if (!socket.empty())
        if (auto vici = ViciClient::connect(socket)) {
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

std::optional<foundation::Error> IkeTunnelProvider::dial(ViciClient& vici) {
    ViciSection initiate;
    initiate.set("child", ConnectionName).set("ike", ConnectionName)
        .set("timeout", std::to_string(DialTimeout.count())).set("loglevel", "1");
    auto answer = vici.collect("initiate", "control-log", initiate, DialTimeout + std::chrono::seconds(5));
    if (!answer) return answer.error();
    const auto* success = answer->response.value("success");
    if (success && *success == "yes") return std::nullopt;
    bool refused = false, untrusted = false;
    auto has = [](const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; };
    for (const auto& line : answer->events) {
        const auto* text = line.value("msg");
        if (!text) continue;
        if (has(*text, "public key found") || has(*text, "constraint check failed")) untrusted = true;
        if (has(*text, "AUTHENTICATION_FAILED") || has(*text, "AUTHENTICATION_FAILURE") || has(*text, "method failed") ||
            has(*text, "EAP_FAILURE") || (has(*text, "XAuth authentication of") && has(*text, "failed")))
            refused = true;
    }
    const auto* message = answer->response.value("errmsg");
    log_.error("The IKE dial failed: {}", message ? *message : std::string("no reason given"));
    if (untrusted) return ikeError(IkeErrorCode::connection, "The server could not prove it is the server dialled");
    if (refused) return ikeError(IkeErrorCode::authentication, "The server refused the VPN user name or password");
    return ikeError(IkeErrorCode::connection, "The IKE server did not answer or refused the connection");
}

std::optional<std::string> IkeTunnelProvider::establishedAddress(ViciClient& vici) {
    ViciSection filter;
    filter.set("ike", ConnectionName);
    auto listed = vici.collect("list-sas", "list-sa", filter);
    if (!listed) return std::nullopt;
    for (const auto& entry : listed->events) {
        const auto* sa = entry.child(ConnectionName);
        if (!sa) continue;
        const auto* state = sa->value("state");
        const auto* vips = sa->items("local-vips");
        const auto* children = sa->child("child-sas");
        if (!state || *state != "ESTABLISHED" || !vips || vips->empty() || !children) continue;
        for (const auto& child : children->sections) {
            const auto* childState = child.value("state");
            if (childState && *childState == "INSTALLED") return vips->front();
        }
    }
    return std::nullopt;
}

std::optional<foundation::Error> IkeTunnelProvider::applySettings(const std::string& address, const std::string& server) {
    auto device = deviceHolding(address);
    if (device.empty()) return ikeError(IkeErrorCode::setup, "The tunnel's device has no virtual address");
    packetFlow().setInterfaceName(device);
    // charon put the address and the routes in place; the name servers go through the system's settings.
    netext::PacketTunnelNetworkSettings settings;
    settings.tunnelRemoteAddress = server;
    if (auto servers = nameServersIn(charon_.resolverFile()); !servers.empty())
        settings.dnsSettings = netext::DNSSettings{std::move(servers), {}, {}};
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
    if (auto started = charon_.start(); !started) return fail(started.error());
    {
        std::lock_guard lock(mutex_);
        controlSocket_ = charon_.controlSocket();
    }
    auto vici = ViciClient::connect(charon_.controlSocket());
    if (!vici) return fail(vici.error());
    for (const auto& secret : secrets(dial)) {
        auto loaded = (*vici)->request("load-shared", secret);
        if (!loaded || !loaded->value("success") || *loaded->value("success") != "yes")
            return fail(ikeError(IkeErrorCode::engine, "charon refused the connection's secrets"));
    }
    auto loaded = (*vici)->request("load-conn", connection(dial));
    if (!loaded || !loaded->value("success") || *loaded->value("success") != "yes") {
        const auto* message = loaded ? loaded->value("errmsg") : nullptr;
        log_.error("charon refused the connection: {}", message ? *message : std::string("no answer"));
        return fail(ikeError(IkeErrorCode::configuration, "charon refused the connection"));
    }
    if (!idle(std::chrono::milliseconds(0)))
        return fail(ikeError(IkeErrorCode::engine, "The tunnel was stopped before it was dialled"));
    log_.info("Dialling {} over {}", dial.server, dial.ikev1 ? "IKEv1" : "IKEv2");
    if (auto failed = this->dial(**vici)) return fail(*failed);
    auto address = establishedAddress(**vici);
    if (!address) return fail(ikeError(IkeErrorCode::setup, "charon reports no virtual address"));
    if (auto failed = applySettings(*address, dial.server)) return fail(*failed);
    log_.info("Connected with the virtual address {}", *address);
    completion(std::nullopt);

    bool up = true;
    while (idle(WatchInterval)) {
        if (!charon_.running()) {
            cancelTunnelWithError(ikeError(IkeErrorCode::engine, "charon ended"));
            return;
        }
        if (establishedAddress(**vici)) {
            if (!up) setReasserting(false);
            up = true;
            continue;
        }
        if (up) {
            log_.info("The connection was lost; dialling again");
            up = false;
            setReasserting(true);
        }
        if (!this->dial(**vici) && establishedAddress(**vici)) {
            log_.info("The connection is back");
            up = true;
            setReasserting(false);
        }
    }
}

}  // namespace korvex
