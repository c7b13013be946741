/*
 * Sets up the VPN SDK and carries its answers into the app's stores, notifications, analytics and
 * completions. The set-up configures the shared manager, wires one listener to its events, then
 * hands over the account and asks for a recommended location. After that, the facade's methods
 * either read the SDK's current state or start a request whose callbacks finish the work later.
 * Recommended and connected locations are rebuilt as server records and matched against the
 * favorites under locationStoresMutex.
 */
#include "engine/Kelvo.h"

#include <mutex>

#include "engine/KorvexVPNService.h"
#include "engine/StateListener.h"
#include "foundation/AnalyticsEvent.h"
#include "foundation/BundleConfiguration.h"
#include "foundation/DispatchQueue.h"
#include "foundation/KorvexVPNSecrets.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaultsCoding.h"
#include "kelvosdk/ExtensionManager.h"
#include "kelvosdk/FirewallManager.h"

namespace korvex {

namespace {

// One SDK set-up at a time: the listener put in the slot is the one made the delegate.
std::mutex setUpMutex;

// Puts a failure found here under the facade's own domain, so its code, such as 4007, is not
// mistaken for one from the SDK.
foundation::Error engineError(std::int64_t code, std::string_view text) {
    return foundation::Error(std::string(Kelvo::ErrorDomain), code, text);
}

// Drops the error: a value that cannot be read becomes an empty string, so set-up carries on
// instead of stopping.
std::string orEmpty(const foundation::Expected<std::string>& value) { return value ? *value : std::string(); }

}  // namespace

// The parameters carry the members' names, so inside each initializer the plain name means the
// parameter, which the move then empties. A null manager is accepted here; the methods below test
// for it before using it. The timer is not set and starts null.
Kelvo::Kelvo(std::shared_ptr<kelvosdk::KelvoManager> kelvoManager, ErrorSender sentry,
             std::shared_ptr<KelvoDataFetcher> kelvoDataFetcher, User user, AppPreferences appPreference,
             EventTracker eventTracker, PreservedPreferences preservedPreferences,
             std::shared_ptr<NetworkingProtocol> networkingManager)
    : kelvoManager(std::move(kelvoManager)),
      sentry(sentry),
      kelvoDataFetcher(std::move(kelvoDataFetcher)),
      user(std::move(user)),
      appPreference(std::move(appPreference)),
      eventTracker(std::move(eventTracker)),
      preservedPreferences(std::move(preservedPreferences)),
      networkingManager(std::move(networkingManager)) {}

// User::makeStandard() runs twice, giving the facade and its PreservedPreferences separate User
// objects. Since the facade comes back in a shared_ptr, the methods that call shared_from_this()
// can be used on it.
std::shared_ptr<Kelvo> Kelvo::makeDefault() {
    auto manager = kelvosdk::KelvoManager::sharedInstance();
    if (!manager) std::abort();  // the SDK is set up at launch, before any facade is built
    auto dataFetcher = KelvoDataFetcher::makeDefault();
    return KorvexVPNService::makeKelvo(std::move(manager), ErrorSender{}, std::move(dataFetcher), User::makeStandard(),
                                       AppPreferences::makeStandard(), KorvexVPNService::makeEventTracker(),
                                       PreservedPreferences(foundation::UserDefaults::standard(), User::makeStandard()),
                                       KorvexVPNService::sharedNetworking());
}

// The user passed in decides only whether a credential is handed over; the listener and the facade
// made at the end build their own standard users. Calling this again replaces the listener and
// rewires the manager's handlers.
void Kelvo::initializeSDK(const User& user) {
    std::shared_ptr<kelvosdk::KelvoManager> manager;
    {
        // Held until the listener is wired to everything, and released before the credential and
        // the location request, which need no such pairing.
        std::lock_guard lock(setUpMutex);
        kelvosdk::KelvoConfiguration configuration;
        configuration.enableVPNLogs = true;
        configuration.persistVPNDetails = true;
        // When the secrets cannot be loaded, both keys keep the configuration's defaults and
        // set-up goes on.
        if (auto secrets = KorvexVPNSecrets::load()) {
            configuration.secretKey = orEmpty(secrets->sdkSecretKey());
            configuration.ipsecSharedSecret = orEmpty(secrets->ipsecSharedSecret());
        }
        configuration.tunnelProviderBundleIdentifier = orEmpty(BundleConfiguration::packetTunnelIdentifier());
        configuration.appGroupIdentifier = orEmpty(BundleConfiguration::packetTunnelGroup());
        configuration.wireGuardTunnelProviderBundleIdentifier =
            orEmpty(BundleConfiguration::wireguardPacketTunnelIdentifier());
        manager = kelvosdk::KelvoManager::sharedInstanceWithKelvoConfiguration(std::move(configuration));

        auto listenerUser = User::makeStandard();
        auto listener = std::make_shared<StateListener>(
            AppPreferences::makeStandard(), KorvexVPNService::makeEventTracker(),
            PreservedPreferences(foundation::UserDefaults::standard(), listenerUser), false, nullptr, nullptr);
        // The listener must be in the slot before the local pointer goes: the two handlers below
        // hold it only weakly and would do nothing once it was gone.
        StateListener::replaceCurrent(listener);
        manager->setDelegate(listener);

        // The blocks hold the listener weakly and strongly only while they run,
        // so a set-up from inside a callback cannot end the running listener.
        std::weak_ptr<StateListener> weak = listener;
        // Two checks come before the call: lock() fails once the listener has been replaced and
        // released, and stateChanged may be an empty std::function, which would throw if called.
        manager->setStateDidChangedHandler([weak](std::int64_t state) {
            if (auto strong = weak.lock(); strong && strong->stateChanged) strong->stateChanged(state);
        });
        manager->setOnPacketsTransmitted([weak](std::optional<std::uint64_t> in, std::optional<std::uint64_t> out) {
            if (auto strong = weak.lock(); strong && strong->packetsTransmitted) strong->packetsTransmitted(in, out);
        });

        if (auto shared = kelvosdk::KelvoManager::sharedInstance()) {
            std::vector<kelvosdk::KelvoProtocol> excluded;
            // Each excluded protocol crosses over as its slug, from which the SDK's own protocol
            // type is built.
            for (const auto& p : VPNProtocol::excludedProtocols()) excluded.emplace_back(p.slug());
            shared->setExcludeProtocols(std::move(excluded));
        }
        kelvosdk::ExtensionManager::shared().setDelegate(listener);
    }

    auto username = user.vpnUsername();
    // Leaving here still leaves the SDK configured and listening; only the credential and the
    // recommended location are skipped. A missing or empty username stops the hand-over, while for
    // the password only a missing one does.
    if (!user.loggedIn() || !username || username->empty()) return;
    auto password = user.vpnPassword();
    if (!password) return;
    // The credential goes in before the location request below, so the SDK already has the account
    // when it is asked.
    manager->setKelvoCredential(kelvosdk::KelvoCredential(*username, *password));
    auto kelvo = KorvexVPNService::makeKelvo(
        kelvosdk::KelvoManager::sharedInstance(), ErrorSender{}, KelvoDataFetcher::makeDefault(), User::makeStandard(),
        AppPreferences::makeStandard(), KorvexVPNService::makeEventTracker(),
        PreservedPreferences(foundation::UserDefaults::standard(), User::makeStandard()),
        KorvexVPNService::sharedNetworking());
    // The local pointer ends with this function, but the request's callbacks hold their own
    // shared_ptr to the facade, so it lives until they are released.
    kelvo->refreshRecommendedLocation();
}

Kelvo::ConnectionInfo Kelvo::connectionInfo() const {
    ConnectionInfo info;
    // Without a manager, status 0 is translated like any other, so the state is filled in either
    // way.
    info.state = connectionStateFromSDKStatus(kelvoManager ? kelvoManager->getCurrentVPNStatus() : 0);
    info.connectionId = appPreference.onGoingConnectionId();
    auto shared = kelvosdk::KelvoManager::sharedInstance();
    auto details = shared ? shared->kelvoConnectionDetails() : std::nullopt;
    if (!details) {
        // Without details these fields hold empty strings and false rather than nullopt, so a
        // reader cannot use has_value() to tell whether details existed. The selected protocol
        // stays empty too, as it is filled in only further down.
        info.connectedTo = info.connectedIp = info.connectionDns = info.dialedProtocol = std::string();
        info.quantumResistentServer = info.obfuscationEnabled = false;
        return info;
    }
    if (details->city && details->city->name) {
        // A named city wins over the country: city "Paris" with country "FR" gives "Paris, FR",
        // and without a country just "Paris". With no city name the country stands alone, or an
        // empty string if that is missing too.
        info.connectedTo = *details->city->name;
        if (details->city->country) *info.connectedTo += ", " + *details->city->country;
    } else {
        info.connectedTo = details->country.value_or("");
    }
    info.connectedIp = details->serverIp;
    info.cancelled = details->isCancelled;
    info.manualDisconnection = details->isDisconnectedManually;
    info.connectionDns = details->serverAddress;
    // This is the user's choice, while dialedProtocol below is what the connection really used;
    // under "Automatic" the two differ.
    info.selectedProtocol = preservedPreferences.automaticProtocol()
                                ? std::string("Automatic")
                                : std::string(preservedPreferences.selectedProtocol().slug());
    info.dialedProtocol = details->protocol ? details->protocol->protocol.value_or("") : std::string();
    info.quantumResistentServer = details->isDialedWithQuantumResistantServer;
    info.obfuscationEnabled = details->IsDialedWithOVPNObfuscatedServer;
    return info;
}

// Each count gets its own unit, so the two halves of the pair may differ. Steps are 1024 and the
// lower bound belongs to the larger unit: 1023 gives {1023, 0}, 1024 gives {1, 1} and 1536 gives
// {1.5, 1}. The last unit has no upper limit, so larger counts just grow in value.
std::pair<Kelvo::ScaledCount, Kelvo::ScaledCount> Kelvo::formatByteCount(std::uint64_t received, std::uint64_t sent) {
    auto scale = [](std::uint64_t c) {
        constexpr std::uint64_t K = 1024;
        if (c < K) return ScaledCount{static_cast<double>(c), 0};
        if (c < K * K) return ScaledCount{static_cast<double>(c) / K, 1};
        if (c < K * K * K) return ScaledCount{static_cast<double>(c) / (K * K), 2};
        if (c < K * K * K * K) return ScaledCount{static_cast<double>(c) / (K * K * K), 3};
        return ScaledCount{static_cast<double>(c) / (K * K * K * K), 4};
    };
    return {scale(received), scale(sent)};
}

// Gives nullopt both when no connection was stored and when the stored one has no server.
std::optional<std::string> Kelvo::lastConnectionCode() const {
    auto last = appPreference.lastConnection();
    if (!last || !last->server) return std::nullopt;
    return last->server->code;
}

// Both callers hold locationStoresMutex, so the store and the notification stay in step. A null
// server clears the recommendation.
void Kelvo::storeRecommended(const ServerPointer& server) {
    appPreference.setRecommendedServer(server);
    std::any object;
    // Observers get an empty std::any for a cleared recommendation, not one holding a null
    // pointer, so they can test has_value().
    if (server) object = server;
    foundation::NotificationCenter::defaultCenter().post(std::string(KelvoDataFetcher::KelvoRecommendedServerUpdated),
                                                         object);
}

// Used when the SDK did answer but the answer cannot become a server. The old recommendation is
// cleared, and the lock is released before the error is sent and tracked.
void Kelvo::recommendedFailure(std::int64_t code, std::string_view text) {
    {
        std::lock_guard lock(locationStoresMutex());
        storeRecommended(nullptr);
    }
    sentry.send(engineError(code, text));
    eventTracker.track(AnalyticsEvent::RecommendedLocationResponse,
                       EventProperties{{"succeed", false}, {"name", std::string()}});
}

void Kelvo::refreshRecommendedLocation() {
    // Status 3 is the connected state; the stored recommendation is then left as it is.
    if (!kelvoManager || kelvoManager->getCurrentVPNStatus() == 3) return;
    // Throws std::bad_weak_ptr if the facade is not owned by a shared_ptr, so never build one on
    // the stack and call this.
    auto self = shared_from_this();
    kelvoManager->getRecommendedLocation(
        [self](std::optional<kelvosdk::KelvoLocation> location) {
            if (!location) {
                foundation::Log::trace("[RECOMMENDED LOCATION] ERROR 1");
                return self->recommendedFailure(4007, "KelvoSDK provided nil KelvoLocation");
            }
            foundation::Log::trace("[RECOMMENDED LOCATION] UPDATED SUCCESSFUL");
            ServerPointer record;
            // The city is preferred when the answer has both. City 42 becomes a record with id
            // "42" and its country as code; a country "FR" becomes a record with "FR" as both id
            // and code. An answer with neither counts as no location, with the same code 4007.
            if (location->city) {
                auto& city = *location->city;
                if (!city.country || !city.name)
                    return self->recommendedFailure(4008, "KelvoSDK provided errornous KelvoCity");
                record = std::make_shared<Server>(std::to_string(city.cityId), *city.name, ServerType::City,
                                                  *city.country);
            } else if (location->country) {
                auto& country = *location->country;
                if (!country.country || !country.name)
                    return self->recommendedFailure(4009, "KelvoSDK provided errornous KelvoCountry");
                record = std::make_shared<Server>(*country.country, *country.name, ServerType::Country,
                                                  *country.country);
            } else {
                return self->recommendedFailure(4007, "KelvoSDK provided nil KelvoLocation");
            }
            // Taken once the record is built and held to the end of the callback, so the favorites
            // cannot change between marking the record and storing it. The failure branches above
            // return before this point, which matters because recommendedFailure takes the same
            // mutex.
            std::lock_guard lock(locationStoresMutex());
            for (const auto& favorite : self->kelvoDataFetcher->preservedPreferences.favorites())
                if (favorite && favorite->id == record->id) record->favorite = true;
            self->eventTracker.track(AnalyticsEvent::RecommendedLocationResponse,
                                     EventProperties{{"succeed", true}, {"name", record->name}});
            self->storeRecommended(record);
        },
        [self](std::optional<foundation::Error> error) {
            foundation::Log::trace("[RECOMMENDED LOCATION] ERROR 2");
            self->recommendedLocationFailed(std::move(error));
        });
}

// Handles a request the SDK reports as failed. Unlike recommendedFailure it does not touch the
// stored recommendation, so the previous one remains.
void Kelvo::recommendedLocationFailed(std::optional<foundation::Error> error) {
    eventTracker.track(AnalyticsEvent::RecommendedLocationResponse,
                       EventProperties{{"succeed", false}, {"name", std::string()}});
    sentry.send(error ? *error : engineError(4002, "KelvoSDK failed to update recommended location."));
}

// The completion runs at once when there is no manager, otherwise from whichever SDK callback
// fires. A missing location name is tracked as a failure but still completes with a value, so
// callers must check locationName.
void Kelvo::getConnectedLocation(std::function<void(foundation::Expected<ConnectedInfo>)> completion) {
    if (!kelvoManager) return completion(foundation::fail(engineError(4010, "KelvoSDK failed to fetch connected location.")));
    auto self = shared_from_this();
    kelvoManager->getConnectedLocation(
        [self, completion](std::optional<kelvosdk::KelvoLocation> location) {
            auto stored = self->appPreference.lastConnection();
            // The stored connection is rewritten only if its server is a city or a country and the
            // SDK named a country; other server types are left untouched.
            if (stored && stored->server && location && location->country &&
                (stored->server->type == ServerType::City || stored->server->type == ServerType::Country)) {
                // A new Server is built instead of editing this one, because the stored record is
                // shared by pointer.
                auto& old = *stored->server;
                ServerPointer server;
                if (old.type == ServerType::City) {
                    // A city keeps its stored identity, whereas a country takes the SDK's code and
                    // name, falling back to the stored value for each one missing.
                    server = std::make_shared<Server>(old.id, old.name, ServerType::City, old.code);
                } else {
                    auto code = location->country->country.value_or(old.id);
                    server = std::make_shared<Server>(code, location->country->name.value_or(old.name),
                                                      ServerType::Country,
                                                      location->country->country.value_or(old.code));
                }
                {
                    std::lock_guard lock(locationStoresMutex());
                    for (const auto& favorite : self->kelvoDataFetcher->preservedPreferences.favorites())
                        if (favorite && favorite->id == server->id) server->favorite = true;
                }
                // These come from the old record because the SDK's location is not used for them;
                // without the copies the rewrite would reset them.
                server->latency = old.latency;
                server->p2p = old.p2p;
                server->quantumResistant = old.quantumResistant;
                LastConnection rewritten = *stored;
                rewritten.server = server;
                rewritten.nasIdentifier = location->server ? location->server->nasIdentifier : std::nullopt;
                self->appPreference.setLastConnection(rewritten);
                auto returned = location->server ? location->server->nasIdentifier : std::nullopt;
                // Compares with the identifier read before the rewrite, since only the copy was
                // changed. Two missing identifiers are equal and track nothing; if just one is
                // missing, the event carries only the other.
                if (returned != stored->nasIdentifier) {
                    EventProperties properties{{"via", std::string("Get Connected Location")}};
                    if (stored->nasIdentifier) properties["connected_NAS"] = *stored->nasIdentifier;
                    if (returned) properties["returned-NAS"] = *returned;
                    self->eventTracker.track(AnalyticsEvent::DetectIpMismatch, properties);
                }
            }
            ConnectedInfo info;
            if (location) {
                info.ip = location->ip;
                if (location->country) info.isoCode = location->country->country;
                if (location->city && location->city->name) {
                    info.locationName = *location->city->name;
                    if (location->country && location->country->country)
                        *info.locationName += ", " + *location->country->country;
                } else if (location->country) {
                    info.locationName = location->country->name;
                }
            }
            if (!info.locationName)
                self->eventTracker.track(AnalyticsEvent::FailGetConnectedLocation,
                                         EventProperties{{"error", std::string("City/Country object not available")}});
            completion(info);
        },
        [self, completion](std::optional<foundation::Error> error) {
            auto failure = error ? *error : engineError(4010, "KelvoSDK failed to fetch connected location.");
            self->eventTracker.track(AnalyticsEvent::FailGetConnectedLocation,
                                     EventProperties{{"error", failure.localizedDescription()}});
            completion(foundation::fail(failure));
        });
}

void Kelvo::pingDedicatedIPServer() {
    auto server = preservedPreferences.dedicatedServer();
    if (!server || !kelvoManager) return;
    kelvosdk::KelvoDedicatedIPServerPing ping(server->host);
    ping.serverIP = server->ip;
    auto self = shared_from_this();
    kelvoManager->pingDedicatedIPServer(
        ping,
        [self, server](std::optional<kelvosdk::KelvoDedicatedIPServerPing> answer) {
            // An answer without a latency is stored as not measured, while a failed ping does
            // nothing and keeps the earlier figure.
            server->latency = answer && answer->latency ? *answer->latency : Server::LatencyNotMeasured;
            self->preservedPreferences.setDedicatedServer(server);
        },
        [](std::optional<foundation::Error>) {});
}

void Kelvo::updateOnDemandConfiguration() {
    auto ever = foundation::UserDefaults::standard().object("IsConnectedSuccessfullyOnThisDeviceEver");
    // Until this device has connected successfully once, with the flag stored as true, no
    // on-demand settings reach the SDK.
    if (!ever || ever->toBool() != true) return;
    bool autoReconnect = preservedPreferences.autoReconnectOnConnectionDrop();
    kelvosdk::KelvoOnDemandConfiguration configuration;
    configuration.setAlwaysOnEnable(autoReconnect);
    configuration.setOnDemandRulesEnabled(preservedPreferences.onDemandRulesEnabled());
    configuration.setConnectOnDemandMatchDomains(preservedPreferences.connectOnDemandMatchDomains());
    if (!kelvoManager) return;
    kelvoManager->setOnDemandConfiguration(configuration);
    // The configuration is already handed over here; the separate status update is requested only
    // when not connected and with auto-reconnect off.
    if (kelvoManager->getCurrentVPNStatus() == 3 || autoReconnect) return;
    kelvoManager->updateOnDemandVpnStatusWithCompletion(
        [](std::optional<std::string> text) { foundation::Log::trace("updateOnDemandVpnStatus " + text.value_or("")); },
        [](std::optional<foundation::Error> error) {
            foundation::Log::trace("updateOnDemandVpnStatusError " +
                                   (error ? error->domain + " " + std::to_string(error->code) : std::string("nil")));
        });
}

void Kelvo::isKillSwitchActive(std::function<void(bool)> completion) {
    // Both answers go through the main queue: callers update the interface in them.
    auto answer = [completion = std::move(completion)](bool value) {
        foundation::DispatchQueue::main().async([completion, value] { completion(value); });
    };
    kelvosdk::FirewallManager::shared().firewallStatus([answer](bool on) {
        // Off settles the answer without a second query; when on, the result is whatever
        // isAnyFirewallEnabled reports, so true needs both.
        if (!on) return answer(false);
        kelvosdk::FirewallManager::shared().isAnyFirewallEnabled(answer);
    });
}

}  // namespace korvex
