#include "kelvosdk/WireGuardDialer.h"

#include <openssl/evp.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include <nlohmann/json.hpp>

#include "foundation/DispatchQueue.h"
#include "foundation/Log.h"
#include "kelvosdk/FirewallManager.h"
#include "keychain/Keychain.h"
#include "net/HttpClient.h"
#include "netext/MessageChannel.h"
#include "netext/TunnelClient.h"

namespace kelvosdk {

namespace {

constexpr std::string_view Domain = "KelvoSDK";

const foundation::Logger& wireGuardLogger() {
    static const foundation::Logger log("KelvoSDK", "WireGuardDialer");
    return log;
}

foundation::Error dialError(std::int64_t code, std::string_view text) {
    return foundation::Error(std::string(Domain), code, text);
}

std::string eventText(const foundation::Dictionary& event, const char* key) {
    auto it = event.find(key);
    const std::string* text = it == event.end() ? nullptr : it->second.toText();
    return text ? *text : std::string();
}

std::string base64(const unsigned char* bytes, std::size_t size) {
    std::string out(4 * ((size + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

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
    bool made = context && EVP_PKEY_keygen_init(context) == 1 && EVP_PKEY_keygen(context, &key) == 1;
    EVP_PKEY_CTX_free(context);
    unsigned char raw[32];
    std::size_t size = sizeof raw;
    made = made && EVP_PKEY_get_raw_private_key(key, raw, &size) == 1 && size == sizeof raw;
    EVP_PKEY_free(key);
    if (!made) return foundation::fail(dialError(WireGuardDialer::KeyCode, "The WireGuard key pair cannot be made"));
    auto privateKey = base64(raw, sizeof raw);
    OPENSSL_cleanse(raw, sizeof raw);
    auto publicKey = publicKeyOf(privateKey);
    if (!publicKey) return foundation::fail(publicKey.error());
    return WireGuardKeyPair{std::move(privateKey), std::move(*publicKey)};
}

foundation::Expected<std::string> WireGuardKeyPair::publicKeyOf(const std::string& privateKey) {
    auto raw = key32(privateKey);
    EVP_PKEY* key = raw ? EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, raw->data(), raw->size()) : nullptr;
    if (raw) OPENSSL_cleanse(raw->data(), raw->size());
    unsigned char pub[32];
    std::size_t size = sizeof pub;
    bool ok = key && EVP_PKEY_get_raw_public_key(key, pub, &size) == 1 && size == sizeof pub;
    EVP_PKEY_free(key);
    if (!ok) return foundation::fail(dialError(WireGuardDialer::KeyCode, "The kept WireGuard key is not a key"));
    return base64(pub, sizeof pub);
}

foundation::Expected<WireGuardPeer> WireGuardPeer::fromJson(const std::string& body) {
    auto refuse = [] { return foundation::fail(dialError(WireGuardDialer::PeerRouteCode, "The WireGuard server's answer is not valid")); };
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (!json.is_object()) return refuse();
    WireGuardPeer peer;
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

struct WireGuardDialer::State {
    enum class Phase { idle, looking, starting, up, reasserting };

    std::mutex mutex;
    std::condition_variable wake;
    DialEvents next;
    DialEvents events;
    std::shared_ptr<netext::TunnelClient> client;
    std::uint64_t session = 0;
    Phase phase = Phase::idle;
    bool stopping = false;
    std::optional<foundation::Error> cancellation;
    foundation::DispatchQueue replies{"kelvosdk.wireguard"};
    std::shared_ptr<net::HttpClient> http;
};

WireGuardDialer::Settings WireGuardDialer::settingsFromEnvironment() {
    Settings settings;
    if (const char* url = std::getenv("KORVEX_WIREGUARD_PEERS")) settings.peerUrl = url;
    if (const char* ca = std::getenv("KORVEX_WIREGUARD_CA")) settings.extraCaFile = ca;
    return settings;
}

std::shared_ptr<WireGuardDialer> WireGuardDialer::make(Settings settings) {
    return std::shared_ptr<WireGuardDialer>(new WireGuardDialer(std::move(settings)));
}

WireGuardDialer::WireGuardDialer(Settings settings)
    : settings_(std::move(settings)), state_(std::make_shared<State>()) {
    ticker_ = std::thread([this] { tick(); });
}

WireGuardDialer::~WireGuardDialer() {
    std::shared_ptr<netext::TunnelClient> client;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        ++state_->session;
        client = std::move(state_->client);
    }
    state_->wake.notify_all();
    ticker_.join();
    if (client) client->close();
}

foundation::Expected<WireGuardKeyPair> WireGuardDialer::keyPair() const { return keyPairIn(settings_); }

foundation::Expected<WireGuardKeyPair> WireGuardDialer::keyPairIn(const Settings& settings) {
    keychain::Keychain keychain({}, settings.keychainStore);
    auto kept = keychain.get(KeychainKey);
    if (!kept)
        return foundation::fail(dialError(KeyCode, "The keychain cannot be read").withUnderlying(kept.error()));
    if (*kept) {
        auto publicKey = WireGuardKeyPair::publicKeyOf(**kept);
        if (publicKey) return WireGuardKeyPair{**kept, *publicKey};
        wireGuardLogger().error("The kept WireGuard key is not a key; making a new one");
    }
    auto made = WireGuardKeyPair::generate();
    if (!made) return made;
    if (auto stored = keychain.set(made->privateKey, KeychainKey); !stored)
        return foundation::fail(dialError(KeyCode, "The WireGuard key cannot be kept in the keychain")
                                    .withUnderlying(stored.error()));
    return made;
}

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

void WireGuardDialer::follow(DialEvents events) {
    std::lock_guard lock(state_->mutex);
    state_->next = std::move(events);
}

foundation::Expected<WireGuardPeer> WireGuardDialer::lookUpPeer(State& state, const Settings& settings,
                                                               const DialTarget& target, const std::string& publicKey) {
    std::shared_ptr<net::HttpClient> http;
    {
        std::lock_guard lock(state.mutex);
        if (!state.http) {
            net::HttpClientConfiguration configuration;
            configuration.extraCaFile = settings.extraCaFile;
            auto made = net::HttpClient::make(configuration);
            if (!made) return foundation::fail(dialError(PeerRouteCode, "No HTTP client").withUnderlying(made.error()));
            state.http = *made;
        }
        http = state.http;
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
    auto wait = std::make_shared<Wait>();
    net::RequestOptions options;
    options.queue = &state.replies;
    http->send(std::move(request), [wait](const net::HttpResponse& response) {
        std::lock_guard lock(wait->mutex);
        wait->response = response;
        wait->done.notify_all();
    }, options);
    std::unique_lock lock(wait->mutex);
    wait->done.wait(lock, [&] { return wait->response.has_value(); });
    const auto& response = *wait->response;
    if (response.error)
        return foundation::fail(dialError(PeerRouteCode, "The WireGuard server cannot be reached").withUnderlying(*response.error));
    if (response.status == 401 || response.status == 403)
        return foundation::fail(dialError(PeerRouteCode, "The account may not use WireGuard"));
    if (response.status != 200)
        return foundation::fail(dialError(NoServerCode, "This location has no WireGuard server configured"));
    return WireGuardPeer::fromJson(response.body);
}

void WireGuardDialer::dial(const DialTarget& target, std::function<void(foundation::Expected<void>)> done) {
    if (target.protocolSlug != "WireGuard") {
        done(foundation::fail(dialError(5107, "This protocol is not available on this computer")));
        return;
    }
    std::uint64_t session;
    {
        std::lock_guard lock(state_->mutex);
        session = ++state_->session;
        state_->phase = State::Phase::looking;
        state_->cancellation.reset();
    }
    // The key store and the peer route may block: the dial goes on off the caller's thread.
    std::thread([state = state_, settings = settings_, target, session, done = std::move(done)] {
        proceed(state, settings, target, session, done);
    }).detach();
}

void WireGuardDialer::proceed(const std::shared_ptr<State>& state, const Settings& settings, const DialTarget& target,
                              std::uint64_t session, const std::function<void(foundation::Expected<void>)>& done) {
    auto abandon = [&](foundation::Error error) {
        {
            std::lock_guard lock(state->mutex);
            if (session == state->session) state->phase = State::Phase::idle;
        }
        done(foundation::fail(std::move(error)));
    };
    // The service comes first: without the root services nothing can be dialled.
    auto client = netext::TunnelClient::connect(settings.serviceSocket);
    if (!client)
        return abandon(dialError(ServiceMissingCode,
                                 "The KorvexVPN root services are not running. Install them with "
                                 "\"sudo scripts/install-services\", then connect again.")
                           .withUnderlying(client.error()));
    if (settings.peerUrl.empty()) {
        (*client)->close();
        return abandon(dialError(NoServerCode, "This location has no WireGuard server configured"));
    }
    auto keys = keyPairIn(settings);
    if (!keys) {
        (*client)->close();
        return abandon(keys.error());
    }
    auto peer = lookUpPeer(*state, settings, target, keys->publicKey);
    if (!peer) {
        (*client)->close();
        return abandon(peer.error());
    }
    std::shared_ptr<netext::TunnelClient> previous;
    {
        std::lock_guard lock(state->mutex);
        if (session != state->session || state->stopping) {
            (*client)->close();
            return done(foundation::fail(dialError(5105, "The dial was abandoned")));
        }
        previous = std::exchange(state->client, *client);
        state->events = state->next;
        state->phase = State::Phase::starting;
    }
    if (previous) previous->close();
    FirewallManager::shared().noteWireGuardEndpoint(peer->endpointHost, static_cast<int>(peer->endpointPort),
                                                    std::string(DevicePattern));
    std::weak_ptr<State> weak = state;
    (*client)->setEventHandler([weak, session](const foundation::Dictionary& event) {
        if (auto s = weak.lock()) onEvent(s, session, event);
    });
    wireGuardLogger().info("Starting the WireGuard tunnel to {}:{}", peer->endpointHost, peer->endpointPort);
    (*client)->startTunnel(std::string(ProviderClass),
                           {target.providerBundleIdentifier, peer->endpointHost,
                            providerConfiguration(*keys, *peer, settings)},
                           {}, [weak, session, done](std::optional<foundation::Error> error) {
                               auto s = weak.lock();
                               if (!s) return done(foundation::fail(dialError(5105, "The dial was abandoned")));
                               std::shared_ptr<netext::TunnelClient> failed;
                               {
                                   std::lock_guard lock(s->mutex);
                                   if (session == s->session && s->phase == State::Phase::starting) {
                                       s->phase = error ? State::Phase::idle : State::Phase::up;
                                       if (error) failed = std::move(s->client);
                                   }
                               }
                               if (failed) failed->close();
                               if (error) {
                                   wireGuardLogger().error("The WireGuard tunnel did not start: {}", error->localizedDescription());
                                   return done(foundation::fail(*error));
                               }
                               done({});
                           });
}

void WireGuardDialer::onEvent(const std::shared_ptr<State>& state, std::uint64_t session,
                              const foundation::Dictionary& event) {
    using Phase = State::Phase;
    auto kind = eventText(event, "event");
    auto status = eventText(event, "status");
    std::function<void()> report;
    std::shared_ptr<netext::TunnelClient> ended;
    {
        std::lock_guard lock(state->mutex);
        if (session != state->session) return;
        if (kind == "cancelled") {
            auto it = event.find("error");
            if (it != event.end() && it->second.toDictionary())
                state->cancellation = netext::decodeError(*it->second.toDictionary());
        }
        if ((kind == "cancelled" || kind == "exited" || kind == "closed" ||
             (kind == "status" && status == "disconnected")) &&
            (state->phase == Phase::up || state->phase == Phase::reasserting)) {
            state->phase = Phase::idle;
            ended = std::move(state->client);
            if (auto dropped = state->events.dropped)
                report = [dropped, reason = state->cancellation] { dropped(reason); };
        } else if (kind == "status" && status == "reasserting" && state->phase == Phase::up) {
            state->phase = Phase::reasserting;
            if (auto redialing = state->events.redialing) report = [redialing] { redialing(std::nullopt); };
        } else if (kind == "status" && status == "connected" && state->phase == Phase::reasserting) {
            state->phase = Phase::up;
            report = state->events.restored;
        }
    }
    if (ended) ended->close();
    if (report) report();
}

void WireGuardDialer::tick() {
    using Phase = State::Phase;
    std::unique_lock lock(state_->mutex);
    while (!state_->stopping) {
        state_->wake.wait_for(lock, settings_.statisticsInterval, [&] { return state_->stopping; });
        if (state_->stopping || (state_->phase != Phase::up && state_->phase != Phase::reasserting) || !state_->client)
            continue;
        auto client = state_->client;
        auto session = state_->session;
        std::weak_ptr<State> weak = state_;
        lock.unlock();
        client->statistics([weak, session](std::optional<std::pair<std::uint64_t, std::uint64_t>> counters) {
            auto state = weak.lock();
            if (!state || !counters) return;
            std::function<void(std::uint64_t, std::uint64_t)> transmitted;
            {
                std::lock_guard inner(state->mutex);
                if (session != state->session) return;
                transmitted = state->events.transmitted;
            }
            if (transmitted) transmitted(counters->first, counters->second);
        });
        client.reset();
        lock.lock();
    }
}

void WireGuardDialer::hangUp() {
    std::shared_ptr<netext::TunnelClient> client;
    {
        std::lock_guard lock(state_->mutex);
        ++state_->session;
        state_->phase = State::Phase::idle;
        client = std::move(state_->client);
    }
    if (!client) return;
    struct Wait {
        std::mutex mutex;
        std::condition_variable done;
        bool stopped = false;
    };
    auto wait = std::make_shared<Wait>();
    client->stopTunnel([wait] {
        std::lock_guard lock(wait->mutex);
        wait->stopped = true;
        wait->done.notify_all();
    });
    {
        std::unique_lock lock(wait->mutex);
        if (!wait->done.wait_for(lock, settings_.stopTimeout, [&] { return wait->stopped; }))
            wireGuardLogger().error("The WireGuard tunnel did not confirm its stop in time");
    }
    client->close();
}

}  // namespace kelvosdk
