#include "kelvosdk/OpenVPNDialer.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "foundation/KeyedArchiver.h"
#include "kelvosdk/IkeDialer.h"
#include "foundation/Log.h"
#include "netext/MessageChannel.h"
#include "netext/TunnelClient.h"
#include "kelvosdk/WireGuardDialer.h"

namespace kelvosdk {

namespace {

constexpr std::string_view Domain = "KelvoSDK";
constexpr std::string_view ProviderClass = "KelvoPacketTunnelProvider";
constexpr std::uintmax_t MaximumProfileSize = 1 << 20;

const foundation::Logger& logger() {
    static const foundation::Logger log("KelvoSDK", "OpenVPNDialer");
    return log;
}

foundation::Error dialError(std::int64_t code, std::string_view text) {
    return foundation::Error(std::string(Domain), code, text);
}

// The name becomes part of a path and the address part of the profile, so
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

std::shared_ptr<Dialer> makeDefaultDialer() {
    return OpenVPNDialer::make(OpenVPNDialer::settingsFromEnvironment().value_or(OpenVPNDialer::Settings{}),
                               IkeDialer::make(IkeDialer::settingsFromEnvironment(),
                                               WireGuardDialer::make(WireGuardDialer::settingsFromEnvironment())));
}

std::optional<OpenVPNDialer::Settings> OpenVPNDialer::settingsFromEnvironment() {
    const char* folder = std::getenv("KORVEX_OPENVPN_PROFILES");
    std::error_code ec;
    if (!folder || !*folder || !std::filesystem::is_directory(folder, ec)) return std::nullopt;
    Settings settings;
    settings.profileDirectory = folder;
    return settings;
}

struct OpenVPNDialer::State {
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

std::shared_ptr<OpenVPNDialer> OpenVPNDialer::make(Settings settings, std::shared_ptr<Dialer> fallback) {
    return std::shared_ptr<OpenVPNDialer>(new OpenVPNDialer(std::move(settings), std::move(fallback)));
}

OpenVPNDialer::OpenVPNDialer(Settings settings, std::shared_ptr<Dialer> fallback)
    : settings_(std::move(settings)),
      fallback_(std::move(fallback)),
      state_(std::make_shared<State>()) {
    ticker_ = std::thread([this] { tick(); });
}

OpenVPNDialer::~OpenVPNDialer() {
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

foundation::Expected<std::optional<std::string>> OpenVPNDialer::profileFor(const DialTarget& target) const {
    std::string proto;
    if (target.protocolSlug == "UDP") proto = "udp";
    else if (target.protocolSlug == "TCP") proto = "tcp-client";
    else return std::optional<std::string>();
    if (settings_.profileDirectory.empty() || !isPlainName(target.nasIdentifier, "._-"))
        return std::optional<std::string>();
    auto file = settings_.profileDirectory / (target.nasIdentifier + ".ovpn");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return std::optional<std::string>();
    if (std::filesystem::file_size(file, ec) > MaximumProfileSize || ec)
        return foundation::fail(dialError(5106, "The location's OpenVPN profile is too large"));
    if (!isPlainName(target.serverIp, ".:-"))
        return foundation::fail(dialError(5102, "The server's address is not an address"));
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) return foundation::fail(dialError(5106, "The location's OpenVPN profile cannot be read"));
    auto profile = text.str();
    if (!profile.empty() && profile.back() != '\n') profile += '\n';
    profile += "proto " + proto + "\nremote " + target.serverIp + "\n";
    return std::optional<std::string>(std::move(profile));
}

foundation::Expected<foundation::Dictionary> OpenVPNDialer::providerConfiguration(const DialTarget& target,
                                                                                  const std::string& profile,
                                                                                  std::int64_t openvpnTimeout) {
    auto credentials = foundation::KeyedArchiver::archivedData(
        foundation::ArchiveDictionary{{"username", target.username}, {"password", target.password}});
    if (!credentials) return foundation::fail(dialError(5103, "The credentials cannot be archived"));
    return foundation::Dictionary{{"ovpn", foundation::Data(profile.begin(), profile.end())},
                                  {"AppGroup", target.appGroup},
                                  {"credentials", std::move(*credentials)},
                                  {"openvpnTimeout", openvpnTimeout}};
}

void OpenVPNDialer::follow(DialEvents events) {
    if (fallback_) fallback_->follow(events);
    std::lock_guard lock(state_->mutex);
    state_->next = std::move(events);
}

void OpenVPNDialer::dial(const DialTarget& target, std::function<void(foundation::Expected<void>)> done) {
    const bool openvpn = target.protocolSlug == "UDP" || target.protocolSlug == "TCP";
    if (!openvpn && fallback_) {
        {
            std::lock_guard lock(state_->mutex);
            state_->fallbackDialled = true;
        }
        fallback_->dial(target, std::move(done));
        return;
    }
    if (!openvpn) {
        done(foundation::fail(dialError(5107, "This protocol is not available on this computer")));
        return;
    }
    auto profile = profileFor(target);
    if (!profile) {
        done(foundation::fail(profile.error()));
        return;
    }
    // The service comes before the profile: without the root services no location can be
    // dialled, and that is what the user has to mend.
    auto client = netext::TunnelClient::connect(settings_.serviceSocket);
    if (!client) {
        done(foundation::fail(dialError(ServiceMissingCode,
                                        "The KorvexVPN root services are not running. Install them with "
                                        "\"sudo scripts/install-services\", then connect again.")
                                  .withUnderlying(client.error())));
        return;
    }
    if (!*profile) {
        (*client)->close();
        done(foundation::fail(dialError(NoProfileCode, "This location has no OpenVPN server configured")));
        return;
    }
    auto configuration = providerConfiguration(target, **profile, settings_.openvpnTimeout);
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
    logger().info("Starting the OpenVPN tunnel to {} over {}", target.serverIp, target.protocolSlug);
    (*client)->startTunnel(std::string(ProviderClass),
                           {target.providerBundleIdentifier, target.serverAddress, std::move(*configuration)}, {},
                           [weak, session, done = std::move(done)](std::optional<foundation::Error> error) {
                               if (auto state = weak.lock()) started(state, session, std::move(error), done);
                               else done(foundation::fail(dialError(5105, "The dial was abandoned")));
                           });
}

void OpenVPNDialer::started(const std::shared_ptr<State>& state, std::uint64_t session,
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
        logger().error("The OpenVPN tunnel did not start: {}", error->localizedDescription());
        done(foundation::fail(*error));
        return;
    }
    done({});
}

void OpenVPNDialer::onEvent(const std::shared_ptr<State>& state, std::uint64_t session,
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

void OpenVPNDialer::tick() {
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

bool OpenVPNDialer::pause(double seconds) {
    std::shared_ptr<netext::TunnelClient> client;
    std::uint64_t session;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->fallbackDialled && fallback_) return fallback_->pause(seconds);
        if (state_->phase != State::Phase::up || !state_->client) return true;
        client = state_->client;
        session = state_->session;
    }
    auto message = nlohmann::json{{"action", "PAUSE"}, {"time", seconds}}.dump();
    std::weak_ptr<State> weak = state_;
    client->sendProviderMessage(
        foundation::Data(message.begin(), message.end()), [weak, session](std::optional<foundation::Data> reply) {
            auto state = weak.lock();
            if (!state) return;
            std::string answer = reply ? std::string(reply->begin(), reply->end()) : std::string();
            std::function<void()> paused;
            {
                std::lock_guard lock(state->mutex);
                if (session != state->session) return;
                paused = state->events.paused;
            }
            if (answer != "success|paused") {
                logger().error("The tunnel did not pause: {}", answer);
                return;
            }
            if (paused) paused();
        });
    return true;
}

void OpenVPNDialer::hangUp() {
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
