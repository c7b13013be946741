/*
 * Dials WireGuard: it keeps one key pair in the keychain, registers the public key with the peer
 * route to learn the server, and starts the tunnel through ServiceTunnel. A dial runs proceed() on
 * a detached thread, with copies and shared state in place of the dialer itself. A peer kept from
 * an earlier dial skips the registration; if its server leaves the handshake unanswered, proceed()
 * runs a second time with the answer of a new registration, made alongside the first attempt.
 */
#include "kelvosdk/WireGuardDialer.h"

#include <openssl/evp.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "foundation/DispatchQueue.h"
#include "foundation/Log.h"
#include "kelvosdk/FirewallManager.h"
#include "kelvosdk/SdkError.h"
#include "keychain/Keychain.h"
#include "net/HttpClient.h"
#include "netext/TunnelClient.h"

namespace kelvosdk {

namespace {

const foundation::Logger& wireGuardLogger() {
    static const foundation::Logger log("KelvoSDK", "WireGuardDialer");
    return log;
}

// Four characters for each group of three bytes begun: 32 bytes give 4 * ((32 + 2) / 3) = 44.
// EVP_EncodeBlock also writes a closing zero, which falls on the string's own terminator.
std::string base64(const unsigned char* bytes, std::size_t size) {
    std::string out(4 * ((size + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// A 32-byte key is 44 characters of base64, the last one padding. EVP_DecodeBlock counts padding
// as data and returns 44 / 4 * 3 = 33, so the extra byte is cut off by the resize. Characters
// outside the alphabet make it return -1, and the text is refused.
std::optional<std::vector<unsigned char>> key32(const std::string& text) {
    if (text.size() != 44) return std::nullopt;
    std::vector<unsigned char> out(33);
    if (EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), 44) != 33) return std::nullopt;
    out.resize(32);
    return out;
}

foundation::Array textArray(const std::vector<std::string>& texts) {
    foundation::Array out;
    for (const auto& t : texts) out.emplace_back(t);
    return out;
}

}  // namespace

foundation::Expected<WireGuardKeyPair> WireGuardKeyPair::generate() {
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
    // A null context or a failed step ends the chain. The frees below accept null, so the failing
    // paths need no branches of their own.
    bool made = context && EVP_PKEY_keygen_init(context) == 1 && EVP_PKEY_keygen(context, &key) == 1;
    EVP_PKEY_CTX_free(context);
    unsigned char raw[32];
    std::size_t size = sizeof raw;
    made = made && EVP_PKEY_get_raw_private_key(key, raw, &size) == 1 && size == sizeof raw;
    EVP_PKEY_free(key);
    if (!made) return foundation::fail(sdkError(WireGuardDialer::KeyCode, "The WireGuard key pair cannot be made"));
    auto privateKey = base64(raw, sizeof raw);
    OPENSSL_cleanse(raw, sizeof raw);
    // Derived from the encoded text and not from the EVP key, so a pair is handed out only if its
    // stored form can be read back.
    auto publicKey = publicKeyOf(privateKey);
    if (!publicKey) return foundation::fail(publicKey.error());
    return WireGuardKeyPair{std::move(privateKey), std::move(*publicKey)};
}

foundation::Expected<std::string> WireGuardKeyPair::publicKeyOf(const std::string& privateKey) {
    auto raw = key32(privateKey);
    // Text that key32() refuses leaves key null and ends in the same error as a failed import.
    // OpenSSL holds its own copy of the bytes, which is why the buffer can be wiped at once.
    EVP_PKEY* key = raw ? EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, raw->data(), raw->size()) : nullptr;
    if (raw) OPENSSL_cleanse(raw->data(), raw->size());
    unsigned char pub[32];
    std::size_t size = sizeof pub;
    bool ok = key && EVP_PKEY_get_raw_public_key(key, pub, &size) == 1 && size == sizeof pub;
    EVP_PKEY_free(key);
    if (!ok) return foundation::fail(sdkError(WireGuardDialer::KeyCode, "The kept WireGuard key is not a key"));
    return base64(pub, sizeof pub);
}

// Reads both the route's answer and the text kept by toJson(), so a kept record passes the same
// checks as a fresh one.
foundation::Expected<WireGuardPeer> WireGuardPeer::fromJson(const std::string& body) {
    auto refuse = [] { return foundation::fail(sdkError(WireGuardDialer::PeerRouteCode, "The WireGuard server's answer is not valid")); };
    // With exceptions off, malformed text gives a discarded value, which is not an object and is
    // refused below.
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (!json.is_object()) return refuse();
    WireGuardPeer peer;
    // A missing or wrongly typed field throws and becomes the same refusal; dns alone may be
    // absent.
    try {
        peer.serverPublicKey = json.at("serverPublicKey").get<std::string>();
        peer.endpointHost = json.at("endpointHost").get<std::string>();
        peer.endpointPort = json.at("endpointPort").get<std::int64_t>();
        peer.address = json.at("address").get<std::string>();
        peer.allowedIPs = json.at("allowedIPs").get<std::vector<std::string>>();
        if (json.contains("dns")) peer.dns = json.at("dns").get<std::vector<std::string>>();
    } catch (const nlohmann::json::exception&) {
        return refuse();
    }
    // The tunnel process checks every field again before any reaches `wg`.
    if (!key32(peer.serverPublicKey) || peer.endpointPort <= 0 || peer.endpointPort > 65535 || peer.allowedIPs.empty())
        return refuse();
    return peer;
}

// The names must match those fromJson() reads, or kept peers would be refused and the key
// registered again at each dial.
std::string WireGuardPeer::toJson() const {
    return nlohmann::json{{"serverPublicKey", serverPublicKey}, {"endpointHost", endpointHost},
                          {"endpointPort", endpointPort},       {"address", address},
                          {"allowedIPs", allowedIPs},           {"dns", dns}}
        .dump();
}

namespace {

// The route's answers are the account's and the key's: another account, route or
// key finds none of them.
struct KeptPeers {
    keychain::Keychain keychain;
    // One keychain item holds this owner and a map from server to peer text. An item with a
    // different public key, route URL or username reads as absent, and the next keep() replaces
    // it.
    nlohmann::json owner;
    // Joins the two target fields that the route is asked about, so each pair has its own kept
    // peer.
    std::string server;

    KeptPeers(const WireGuardDialer::Settings& settings, const DialTarget& target, const std::string& publicKey)
        : keychain({}, settings.keychainStore),
          owner({{"publicKey", publicKey}, {"peerUrl", settings.peerUrl}, {"username", target.username}}),
          server(target.nasIdentifier + "|" + target.serverIp) {}

    nlohmann::json read() const {
        auto kept = keychain.get(WireGuardDialer::PeersKeychainKey);
        if (!kept || !*kept) return nullptr;
        auto json = nlohmann::json::parse(**kept, nullptr, false);
        // The subscript adds a null member when peers is missing, so absence fails the is_object
        // test just as a wrong type does.
        if (!json.is_object() || json.value("owner", nlohmann::json()) != owner || !json["peers"].is_object())
            return nullptr;
        return json;
    }

    std::optional<WireGuardPeer> find() const {
        auto json = read();
        if (json.is_null() || !json["peers"].contains(server) || !json["peers"][server].is_string()) return std::nullopt;
        // A kept text that fails the checks counts as not kept, so the dial registers the key
        // instead of failing.
        auto peer = WireGuardPeer::fromJson(json["peers"][server].get<std::string>());
        if (!peer) return std::nullopt;
        return *peer;
    }

    // Writes the whole item back with this server's peer added, replaced or, for nullopt, removed.
    // A failed write is only logged, since the dial at hand does not need it.
    void keep(const std::optional<WireGuardPeer>& peer) {
        // With 64 servers kept the map starts afresh, even when this server is among them; that
        // bounds the item without tracking which entry is oldest.
        auto json = read();
        if (json.is_null() || json["peers"].size() >= MostServers)
            json = {{"owner", owner}, {"peers", nlohmann::json::object()}};
        if (peer)
            json["peers"][server] = peer->toJson();
        else
            json["peers"].erase(server);
        if (auto stored = keychain.set(json.dump(), WireGuardDialer::PeersKeychainKey); !stored)
            wireGuardLogger().error("The WireGuard server's answer cannot be kept: {}", stored.error().localizedDescription());
    }

    static constexpr std::size_t MostServers = 64;
};

// proceed() passes no translation to start(), so domain and code arrive here unchanged. With a
// kept peer this error leads to the retry; other errors end the dial.
bool isUnansweredHandshake(const foundation::Error& error) {
    return error.domain == "NEVPNErrorDomain" && error.code == 6;
}

}  // namespace

// Shared by the dialer and the threads of its dials, so it lasts until the last of them lets go.
// The mutex guards the making of http; replies runs the response callbacks, away from the thread
// that blocks for them in lookUpPeer().
struct WireGuardDialer::Route {
    std::mutex mutex;
    foundation::DispatchQueue replies{"kelvosdk.wireguard"};
    std::shared_ptr<net::HttpClient> http;
};

WireGuardDialer::Settings WireGuardDialer::settingsFromEnvironment() {
    Settings settings;
    // An unset variable leaves its setting at the default. With an empty peerUrl a dial ends in
    // NoServerCode.
    if (const char* url = std::getenv("KORVEX_WIREGUARD_PEERS")) settings.peerUrl = url;
    if (const char* ca = std::getenv("KORVEX_WIREGUARD_CA")) settings.extraCaFile = ca;
    return settings;
}

std::shared_ptr<WireGuardDialer> WireGuardDialer::make(Settings settings) {
    return std::shared_ptr<WireGuardDialer>(new WireGuardDialer(std::move(settings)));
}

WireGuardDialer::WireGuardDialer(Settings settings)
    : settings_(std::move(settings)),
      route_(std::make_shared<Route>()),
      tunnel_({"WireGuard", settings_.statisticsInterval, settings_.stopTimeout}) {}

WireGuardDialer::~WireGuardDialer() = default;

foundation::Expected<WireGuardKeyPair> WireGuardDialer::keyPair() const { return keyPairIn(settings_); }

// Only the private key is stored; the public one is computed at each read. It works from the
// settings it is given, so a dial's thread can call it without the dialer.
foundation::Expected<WireGuardKeyPair> WireGuardDialer::keyPairIn(const Settings& settings) {
    keychain::Keychain keychain({}, settings.keychainStore);
    auto kept = keychain.get(KeychainKey);
    // A read failure is not taken for a missing key: making a new one then could replace a key
    // that servers already know.
    if (!kept)
        return foundation::fail(sdkError(KeyCode, "The keychain cannot be read").withUnderlying(kept.error()));
    if (*kept) {
        auto publicKey = WireGuardKeyPair::publicKeyOf(**kept);
        if (publicKey) return WireGuardKeyPair{**kept, *publicKey};
        wireGuardLogger().error("The kept WireGuard key is not a key; making a new one");
    }
    auto made = WireGuardKeyPair::generate();
    if (!made) return made;
    // A key that cannot be stored is not used, because the next dial would make another and this
    // one's registration would be lost.
    if (auto stored = keychain.set(made->privateKey, KeychainKey); !stored)
        return foundation::fail(sdkError(KeyCode, "The WireGuard key cannot be kept in the keychain")
                                    .withUnderlying(stored.error()));
    return made;
}

// For a kept peer, proceed() adds firstHandshakeTimeout to this result.
foundation::Dictionary WireGuardDialer::providerConfiguration(const WireGuardKeyPair& keys, const WireGuardPeer& peer,
                                                              const Settings& settings) {
    return foundation::Dictionary{{"privateKey", keys.privateKey},
                                  {"serverPublicKey", peer.serverPublicKey},
                                  {"endpointHost", peer.endpointHost},
                                  {"endpointPort", peer.endpointPort},
                                  {"address", peer.address},
                                  {"allowedIPs", textArray(peer.allowedIPs)},
                                  {"dns", textArray(peer.dns)},
                                  {"keepalive", settings.keepalive},
                                  {"handshakeTimeout", settings.handshakeTimeout},
                                  {"staleAfter", settings.staleAfter}};
}

void WireGuardDialer::follow(DialEvents events) { tunnel_.follow(std::move(events)); }

// Registers the public key and blocks until the route has answered, so it must stay off a thread
// that may not wait.
foundation::Expected<WireGuardPeer> WireGuardDialer::lookUpPeer(Route& route, const Settings& settings,
                                                               const DialTarget& target, const std::string& publicKey) {
    std::shared_ptr<net::HttpClient> http;
    {
        // One client is made at the first lookup and then shared. A failure leaves http empty, so
        // a later dial tries again.
        std::lock_guard lock(route.mutex);
        if (!route.http) {
            net::HttpClientConfiguration configuration;
            configuration.extraCaFile = settings.extraCaFile;
            auto made = net::HttpClient::make(configuration);
            if (!made) return foundation::fail(sdkError(PeerRouteCode, "No HTTP client").withUnderlying(made.error()));
            route.http = *made;
        }
        http = route.http;
    }
    net::HttpRequest request;
    request.method = "POST";
    request.url = settings.peerUrl;
    request.timeout = std::chrono::seconds(15);
    request.headers.set("Content-Type", "application/json");
    auto credentials = target.username + ":" + target.password;
    request.headers.set("Authorization",
                        "Basic " + base64(reinterpret_cast<const unsigned char*>(credentials.data()), credentials.size()));
    request.body = nlohmann::json{{"publicKey", publicKey},
                                  {"nasIdentifier", target.nasIdentifier},
                                  {"serverIp", target.serverIp}}
                       .dump();
    struct Wait {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<net::HttpResponse> response;
    };
    // The callback owns a share, so it can finish notifying and unlocking even after this thread
    // has woken and returned.
    auto wait = std::make_shared<Wait>();
    net::RequestOptions options;
    options.queue = &route.replies;
    http->send(std::move(request), [wait](const net::HttpResponse& response) {
        std::lock_guard lock(wait->mutex);
        wait->response = response;
        wait->done.notify_all();
    }, options);
    std::unique_lock lock(wait->mutex);
    // There is no limit on this wait itself: it relies on send() calling back on failure too, at
    // the latest when the request's 15 seconds run out.
    wait->done.wait(lock, [&] { return wait->response.has_value(); });
    const auto& response = *wait->response;
    if (response.error)
        return foundation::fail(sdkError(PeerRouteCode, "The WireGuard server cannot be reached").withUnderlying(*response.error));
    // 401 and 403 are put down to the account and give PeerRouteCode; any other status but 200,
    // such as 404, gives NoServerCode.
    if (response.status == 401 || response.status == 403)
        return foundation::fail(sdkError(PeerRouteCode, "The account may not use WireGuard"));
    if (response.status != 200)
        return foundation::fail(sdkError(NoServerCode, "This location has no WireGuard server configured"));
    return WireGuardPeer::fromJson(response.body);
}

// begin() in the thread's capture list runs on the caller's thread, so the dial is current before
// this returns and a hangUp() right after makes it stale. A refused protocol is answered through
// done before the return, everything else from another thread.
void WireGuardDialer::dial(const DialTarget& target, std::function<void(foundation::Expected<void>)> done) {
    if (target.protocolSlug != "WireGuard") {
        done(foundation::fail(sdkError(SdkErrorCode::protocolUnavailable, "This protocol is not available on this computer")));
        return;
    }
    // The key store and the peer route may block: the dial goes on off the caller's thread.
    std::thread([route = route_, settings = settings_, target, dial = tunnel_.begin(), done = std::move(done)] {
        proceed(route, settings, target, dial, done, false);
    }).detach();
}

// The registration a kept answer's dial starts while its tunnel still waits for a handshake.
struct WireGuardDialer::Registration {
    std::mutex mutex;
    // Serves both settled and answer; each waiter tests its own condition, so a wake meant for the
    // other does no harm.
    std::condition_variable changed;
    bool settled = false;  // the kept answer's tunnel started, or failed otherwise than unanswered
    // Empty until the route has been asked; the inner value then holds the peer or the error.
    std::optional<foundation::Expected<WireGuardPeer>> answer;

    void settle() {
        std::lock_guard lock(mutex);
        settled = true;
        changed.notify_all();
    }
    // Waits `delay` unless the dial settles first; true when it has not.
    bool unsettledAfter(std::chrono::milliseconds delay) {
        std::unique_lock lock(mutex);
        // wait_for returns the predicate's final value, so running out of time gives false and
        // this returns true.
        return !changed.wait_for(lock, delay, [&] { return settled; });
    }
    void answered(foundation::Expected<WireGuardPeer> peer) {
        std::lock_guard lock(mutex);
        answer = std::move(peer);
        changed.notify_all();
    }
    // Has no time limit, which works because the retry is entered without settle(): the
    // registering thread then goes on and stores an answer, be it a peer or an error.
    foundation::Expected<WireGuardPeer> await() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return answer.has_value(); });
        return *answer;
    }
};

// Makes one attempt; a dial has at most two. The first comes with registerKey false and no
// registration, the retry with both set. Until take() this function owns the client and closes it
// on each way out; afterwards that is up to ServiceTunnel.
void WireGuardDialer::proceed(const std::shared_ptr<Route>& route, const Settings& settings, const DialTarget& target,
                              const ServiceTunnel::Dial& dial,
                              const std::function<void(foundation::Expected<void>)>& done, bool registerKey,
                              const std::shared_ptr<Registration>& registration) {
    auto abandon = [&](foundation::Error error) {
        dial.abandon();
        done(foundation::fail(std::move(error)));
    };
    // The service comes first: without the root services nothing can be dialled.
    auto client = netext::TunnelClient::connect(settings.serviceSocket);
    if (!client)
        return abandon(sdkError(ServiceMissingCode,
                                "The KorvexVPN root services are not running. Install them with "
                                "\"sudo scripts/install-services\", then connect again.")
                           .withUnderlying(client.error()));
    if (settings.peerUrl.empty()) {
        (*client)->close();
        return abandon(sdkError(NoServerCode, "This location has no WireGuard server configured"));
    }
    auto keys = keyPairIn(settings);
    if (!keys) {
        (*client)->close();
        return abandon(keys.error());
    }
    KeptPeers kept(settings, target, keys->publicKey);
    // The retry passes over the kept peer, whose server has just stayed silent.
    auto known = registerKey ? std::nullopt : kept.find();
    // A kept peer comes first, then the registration already under way; only a first attempt
    // without a kept peer asks the route here.
    auto peer = known          ? foundation::Expected<WireGuardPeer>(*known)
                : registration ? registration->await()
                               : lookUpPeer(*route, settings, target, keys->publicKey);
    if (!peer) {
        (*client)->close();
        return abandon(peer.error());
    }
    // take() closes the client itself when it refuses, and a stale dial has no phase to give back,
    // so abandon is not called.
    if (!dial.take(*client)) return done(foundation::fail(sdkError(SdkErrorCode::dialAbandoned, "The dial was abandoned")));
    // The port fits an int, as fromJson() lets through only 1 to 65535.
    FirewallManager::shared().noteWireGuardEndpoint(peer->endpointHost, static_cast<int>(peer->endpointPort));
    auto configuration = providerConfiguration(*keys, *peer, settings);
    // A server that forgot the key stays silent. A kept answer's tunnel waits a little
    // for its first handshake; after a second the key is registered again meanwhile,
    // so a silent server costs that second and the registration, not the two in a row.
    std::shared_ptr<Registration> parallel;
    if (known) {
        // The smaller value wins: 3 against 10 gives 3, and a kept-peer setting above the general
        // timeout cannot extend it.
        configuration["firstHandshakeTimeout"] = std::min(settings.keptPeerHandshakeTimeout, settings.handshakeTimeout);
        parallel = std::make_shared<Registration>();
        std::thread([route, settings, target, publicKey = keys->publicKey, parallel] {
            // A tunnel that starts, or fails for another reason, within the delay spares the route
            // a request. An unanswered handshake does not settle, so the registration still goes
            // out when that failure comes early.
            if (!parallel->unsettledAfter(settings.keptPeerRegisterAfter)) return;
            wireGuardLogger().info("No handshake yet with the kept WireGuard key; registering it again meanwhile");
            parallel->answered(lookUpPeer(*route, settings, target, publicKey));
        }).detach();
    }
    wireGuardLogger().info("Starting the WireGuard tunnel to {}:{}{}", peer->endpointHost, peer->endpointPort,
                  known ? " with the key already registered" : "");
    dial.start(*client, std::string(ProviderClass), {target.providerBundleIdentifier, peer->endpointHost, configuration},
               nullptr,
               [route, settings, target, dial, done, kept, registered = !known, parallel,
                answer = *peer](foundation::Expected<void> started) mutable {
                   if (started) {
                       if (parallel) parallel->settle();
                       done({});
                       // Done after the caller has its answer, so the keychain write does not
                       // delay it, and only for a peer whose tunnel has started. A peer that came
                       // from the keychain is not written again.
                       if (registered) kept.keep(answer);
                       return;
                   }
                   // registered is true for a fresh peer, so silence from its server is final.
                   // This ends the retries after one round.
                   if (registered || !isUnansweredHandshake(started.error())) {
                       if (parallel) parallel->settle();
                       return done(std::move(started));
                   }
                   wireGuardLogger().info("The WireGuard server did not answer the kept key; dialling with its new registration");
                   // The silent server's peer is forgotten before the retry, so that if the retry
                   // fails too, the next dial registers the key anew.
                   kept.keep(std::nullopt);
                   // proceed() blocks, so it must not run on the thread that delivers the client's
                   // answer. The same Dial goes along: a hang-up or a newer dial in between makes
                   // its take() refuse.
                   std::thread([route, settings, target, dial, done, parallel] {
                       proceed(route, settings, target, dial, done, true, parallel);
                   }).detach();
               });
}

// Blocks up to the stop timeout when there is a tunnel to stop. A dial still waiting for the route
// is not interrupted; it goes on until take() refuses it.
void WireGuardDialer::hangUp() { tunnel_.hangUp(); }

}  // namespace kelvosdk
