#include "kelvosdk/IkeDialer.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "foundation/KeyedArchiver.h"
#include "foundation/Log.h"
#include "netext/MessageChannel.h"
#include "netext/TunnelClient.h"

namespace kelvosdk {

namespace {

constexpr std::string_view Domain = "KelvoSDK";
constexpr std::string_view ProviderClass = "KelvoIkeTunnelProvider";
constexpr std::uintmax_t MaximumCertificateSize = 1 << 16;

const foundation::Logger& logger() {
    static const foundation::Logger log("KelvoSDK", "IkeDialer");
    return log;
}

foundation::Error dialError(std::int64_t code, std::string_view text) {
    return foundation::Error(std::string(Domain), code, text);
}

// The address and the name go to charon, so
// each keeps to the characters of a host name or an address.
bool isPlainName(std::string_view name, std::string_view extra) {
    if (name.empty() || name.front() == '.' || name.front() == '-') return false;
    return std::all_of(name.begin(), name.end(), [&](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || extra.find(c) != std::string_view::npos;
    });
}

std::string textField(const foundation::Dictionary& event, const char* key) {
    auto it = event.find(key);
    const std::string* text = it == event.end() ? nullptr : it->second.toText();
    return text ? *text : std::string();
}

}  // namespace

IkeDialer::Settings IkeDialer::settingsFromEnvironment() {
    Settings settings;
    if (const char* ca = std::getenv("KORVEX_IKE_CA"); ca && *ca) settings.caFile = ca;
    return settings;
}

struct IkeDialer::State {
    enum class Phase { idle, starting, up, reasserting };

    std::mutex mutex;
    std::condition_variable wake;
    DialEvents next;
    DialEvents events;
    std::shared_ptr<netext::TunnelClient> client;
    std::uint64_t session = 0;
    Phase phase = Phase::idle;
    bool fallbackDialled = false;
    std::optional<foundation::Error> cancellation;
};

std::shared_ptr<IkeDialer> IkeDialer::make(Settings settings, std::shared_ptr<Dialer> fallback) {
    return std::shared_ptr<IkeDialer>(new IkeDialer(std::move(settings), std::move(fallback)));
}

IkeDialer::IkeDialer(Settings settings, std::shared_ptr<Dialer> fallback)
    : settings_(std::move(settings)),
      fallback_(std::move(fallback)),
      state_(std::make_shared<State>()) {
    ticker_ = std::thread([this] { tick(); });
}

IkeDialer::~IkeDialer() {
    std::shared_ptr<netext::TunnelClient> client;
    {
        std::lock_guard lock(state_->mutex);
        stopping_ = true;
        ++state_->session;
        client = std::move(state_->client);
    }
    state_->wake.notify_all();
    ticker_.join();
    // Hanging up on the service stops the tunnel.
    if (client) client->close();
}

foundation::Expected<foundation::Dictionary> IkeDialer::providerConfiguration(const DialTarget& target) const {
    // The server's address goes to charon as an address, its name as the identity it must prove.
    if (!isPlainName(target.serverIp, ".:") || target.serverIp.find_first_not_of("0123456789.:abcdefABCDEF") != std::string::npos)
        return foundation::fail(dialError(5102, "The server's address is not an address"));
    auto identity = target.serverAddress.empty() ? target.serverIp : target.serverAddress;
    if (!isPlainName(identity, ".-:") || identity.size() > 253)
        return foundation::fail(dialError(5102, "The server's name is not a host name"));
    if (target.username.empty() || target.password.empty())
        return foundation::fail(dialError(5103, "The VPN user name or password is missing"));
    auto credentials = foundation::KeyedArchiver::archivedData(
        foundation::ArchiveDictionary{{"username", target.username}, {"password", target.password}});
    if (!credentials) return foundation::fail(dialError(5103, "The credentials cannot be archived"));
    foundation::Dictionary configuration{{"protocol", target.protocolSlug},
                                         {"server", target.serverIp},
                                         {"remoteIdentity", identity},
                                         {"AppGroup", target.appGroup},
                                         {"credentials", std::move(*credentials)}};
    if (target.protocolSlug == "IPSEC") {
        if (target.sharedSecret.empty())
            return foundation::fail(dialError(NotConfiguredCode, "IPSec has no pre-shared key configured"));
        configuration["sharedSecret"] = foundation::Data(target.sharedSecret.begin(), target.sharedSecret.end());
        return configuration;
    }
    std::error_code ec;
    if (settings_.caFile.empty() || !std::filesystem::is_regular_file(settings_.caFile, ec))
        return foundation::fail(dialError(NotConfiguredCode, "IKEv2 has no server CA configured"));
    if (std::filesystem::file_size(settings_.caFile, ec) > MaximumCertificateSize || ec)
        return foundation::fail(dialError(NotConfiguredCode, "The IKEv2 server CA is too large"));
    std::ifstream in(settings_.caFile, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) return foundation::fail(dialError(NotConfiguredCode, "The IKEv2 server CA cannot be read"));
    auto pem = text.str();
    configuration["ca"] = foundation::Data(pem.begin(), pem.end());
    return configuration;
}

void IkeDialer::follow(DialEvents events) {
    if (fallback_) fallback_->follow(events);
    std::lock_guard lock(state_->mutex);
    state_->next = std::move(events);
}

void IkeDialer::dial(const DialTarget& target, std::function<void(foundation::Expected<void>)> done) {
    const bool ike = handles(target.protocolSlug);
    if (!ike && fallback_) {
        {
            std::lock_guard lock(state_->mutex);
            state_->fallbackDialled = true;
        }
        fallback_->dial(target, std::move(done));
        return;
    }
    if (!ike) {
        done(foundation::fail(dialError(5107, "This protocol is not available on this computer")));
        return;
    }
    // The service comes first: without the root services nothing can be dialled.
    auto client = netext::TunnelClient::connect(settings_.serviceSocket);
    if (!client) {
        done(foundation::fail(dialError(ServiceMissingCode,
                                        "The KorvexVPN root services are not running. Install them with "
                                        "\"sudo scripts/install-services\", then connect again.")
                                  .withUnderlying(client.error())));
        return;
    }
    auto configuration = providerConfiguration(target);
    if (!configuration) {
        (*client)->close();
        done(foundation::fail(configuration.error()));
        return;
    }
    std::uint64_t session;
    std::shared_ptr<netext::TunnelClient> previous;
    {
        std::lock_guard lock(state_->mutex);
        state_->fallbackDialled = false;
        session = ++state_->session;
        previous = std::exchange(state_->client, *client);
        state_->events = state_->next;
        state_->phase = State::Phase::starting;
        state_->cancellation.reset();
    }
    if (previous) previous->close();
    std::weak_ptr<State> weak = state_;
    (*client)->setEventHandler([weak, session](const foundation::Dictionary& event) {
        if (auto state = weak.lock()) onEvent(state, session, event);
    });
    logger().info("Starting the IKE tunnel to {} over {}", target.serverIp, target.protocolSlug);
    (*client)->startTunnel(std::string(ProviderClass),
                           {target.providerBundleIdentifier, target.serverAddress, std::move(*configuration)}, {},
                           [weak, session, done = std::move(done)](std::optional<foundation::Error> error) {
                               if (auto state = weak.lock()) started(state, session, std::move(error), done);
                               else done(foundation::fail(dialError(5105, "The dial was abandoned")));
                           });
}

void IkeDialer::started(const std::shared_ptr<State>& state, std::uint64_t session,
                            std::optional<foundation::Error> error,
                            const std::function<void(foundation::Expected<void>)>& done) {
    std::shared_ptr<netext::TunnelClient> failed;
    {
        std::lock_guard lock(state->mutex);
        if (session == state->session && state->phase == State::Phase::starting) {
            state->phase = error ? State::Phase::idle : State::Phase::up;
            if (error) failed = std::move(state->client);
        }
    }
    if (failed) failed->close();
    if (error) {
        logger().error("The IKE tunnel did not start: {}", error->localizedDescription());
        done(foundation::fail(*error));
        return;
    }
    done({});
}

void IkeDialer::onEvent(const std::shared_ptr<State>& state, std::uint64_t session,
                            const foundation::Dictionary& event) {
    using Phase = State::Phase;
    auto kind = textField(event, "event");
    auto status = textField(event, "status");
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
        // A tunnel that cancelled itself carries nothing more: the drop is reported
        // now, not once its process has ended.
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

void IkeDialer::tick() {
    using Phase = State::Phase;
    std::unique_lock lock(state_->mutex);
    while (!stopping_) {
        state_->wake.wait_for(lock, settings_.statisticsInterval, [&] { return stopping_; });
        if (stopping_ || (state_->phase != Phase::up && state_->phase != Phase::reasserting) || !state_->client)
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

bool IkeDialer::pause(double seconds) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->fallbackDialled && fallback_) return fallback_->pause(seconds);
    }
    // charon has no pause: the connection keeps running and no pause is reported.
    return true;
}

void IkeDialer::hangUp() {
    std::shared_ptr<netext::TunnelClient> client;
    bool fallback;
    {
        std::lock_guard lock(state_->mutex);
        fallback = state_->fallbackDialled;
        state_->fallbackDialled = false;
        ++state_->session;
        state_->phase = State::Phase::idle;
        client = std::move(state_->client);
    }
    if (fallback && fallback_) fallback_->hangUp();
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
            logger().error("The tunnel did not confirm its stop in time");
    }
    client->close();
}

}  // namespace kelvosdk
