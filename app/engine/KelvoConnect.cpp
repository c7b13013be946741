/*
 * Starts VPN connections through the SDK. connectToServer sorts a location by type: a country is
 * handed to kelvoDataFetcher, a city is looked up in the saved countries, and a dedicated host or
 * a quickConnect gets its properties directly. Properties and a LastConnection record then go to
 * connect, which runs its refusals, saves a new connection id and the record in appPreference, and
 * dials. The SDK's answer reaches connectSucceeded, which reports analytics, or connectFailed,
 * which puts saved state back. Callers learn the outcome through a completion in which an empty
 * error means success.
 */
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "engine/Kelvo.h"
#include "engine/KelvoNotificationName.h"
#include "engine/KorvexVPNService.h"
#include "engine/StateListener.h"
#include "foundation/AnalyticsEvent.h"
#include "foundation/Bundle.h"
#include "foundation/BundleConfiguration.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/PlistTree.h"
#include "foundation/UserDefaultsCoding.h"
#include "kelvosdk/ExtensionManager.h"
#include "kelvosdk/SdkError.h"
#include "net/ReachabilityMonitor.h"

namespace korvex {

namespace {

// Guards presenter, which one thread may set while the main queue reads it. Both are shared by all
// Kelvo objects.
std::mutex presenterMutex;
Kelvo::ProtocolAlertPresenter presenter;

foundation::Error refusal(std::string domain, std::int64_t code, std::string_view text) {
    return foundation::Error(std::move(domain), code, text);
}

foundation::Error connectError(std::int64_t code, std::string_view text) {
    return foundation::Error(std::string(Kelvo::ErrorDomain), code, text);
}

// The SDK promises one answer per request; this keeps the caller's promise
// even if an answer came twice.
Kelvo::ConnectCompletion once(Kelvo::ConnectCompletion completion) {
    // The flag lives on the heap because the returned function is copied, as connect does into
    // both SDK callbacks. The copies must share one flag for the first answer to silence the rest.
    auto called = std::make_shared<std::atomic<bool>>(false);
    return [called, completion = std::move(completion)](std::optional<foundation::Error> error) {
        // exchange sets the flag and returns its old value in one step, so of two threads
        // answering together only one gets through. An empty completion is dropped here, which
        // lets connectSucceeded and connectFailed call theirs unchecked.
        if (called->exchange(true) || !completion) return;
        completion(std::move(error));
    };
}

LastConnection makeRecord(const ServerPointer& server, ConnectVia connectVia,
                          SelectedInterfaceScreen selectedInterfaceScreen,
                          ConnectionInitiatedBy connectionInitiatedBy,
                          SelectedInterface selectedInterface) {
    LastConnection record;
    record.selectedInterface = selectedInterface;
    record.connectVia = connectVia;
    record.selectedInterfaceScreen = selectedInterfaceScreen;
    record.connectionInitiatedBy = connectionInitiatedBy;
    record.server = server;
    record.nasIdentifier = std::string();
    record.dialedWithQRServer = false;
    record.isDialedWithOVPNObfuscatedServer = false;
    return record;
}

// The payload is a ServerPointer inside std::any, so an observer must cast to exactly that type.
// It must also allow for null, because connectToServer posts before it checks server.
void postConnectionRequested(const ServerPointer& server) {
    foundation::NotificationCenter::defaultCenter().post(
        std::string(KelvoNotificationName::KelvoVPNConnectionRequestedNotification),
        std::any(server));
}

// Reads the list that KelvoDataFetcher::fetchLocations saves under CountriesKey, from the
// fetcher's own defaults when there is a fetcher, so that writer and reader use the same store.
// Each call decodes the list again, and no value gives an empty list.
std::vector<kelvosdk::KelvoCountry> cachedCountries(const Kelvo& kelvo) {
    auto& defaults = kelvo.kelvoDataFetcher ? kelvo.kelvoDataFetcher->appPreference.defaults()
                                            : kelvo.appPreference.defaults();
    return decodedArray<kelvosdk::KelvoCountry>(defaults, KelvoDataFetcher::CountriesKey)
        .value_or(std::vector<kelvosdk::KelvoCountry>{});
}

// The string table's one text placeholder ("%@" or "%1$@") filled in; "%%" is a percent sign.
std::string fillText(std::string_view format, std::string_view argument) {
    // The argument is never scanned, so a percent sign inside it is not taken for a placeholder.
    // For example, "Use %@ at 100%%" with "IKEv2" gives "Use IKEv2 at 100%".
    std::string out;
    bool filled = false;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        auto rest = format.substr(i);
        if (rest.starts_with("%%")) {
            out += '%';
            ++i;
        } else if (!filled && rest.starts_with("%@")) {
            out += argument;
            filled = true;
            ++i;
        } else if (!filled && rest.starts_with("%1$@")) {
            out += argument;
            filled = true;
            // "%1$@" is four characters long: three are skipped here and the loop's own step skips
            // the fourth.
            i += 3;
        } else {
            // A lone percent sign, or a placeholder after the first was filled, stays as written:
            // the sign is added here and the characters after it come through the loop as plain
            // text.
            out += '%';
        }
    }
    return out;
}

// Empty when there is no record or no server, so in connect two records without a server compare
// equal.
std::optional<std::string> serverName(const std::optional<LastConnection>& record) {
    if (!record || !record->server) return std::nullopt;
    return record->server->name;
}

}  // namespace

// An alert that is already queued uses the new presenter too, since showProtocolAlert reads it
// only when its block runs.
void Kelvo::setProtocolAlertPresenter(ProtocolAlertPresenter value) {
    std::lock_guard lock(presenterMutex);
    presenter = std::move(value);
}

std::string Kelvo::newConnectionId() {
    // system_clock counts from the Unix epoch, and subtracting the offset moves the count to
    // foundation's reference date. The double keeps fractions of a second, which tell apart two
    // ids made within the same second.
    auto seconds =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return fmt::format("{}", seconds - foundation::referenceDateOffset);
}

bool Kelvo::isNetworkReachable() {
    auto monitor = KorvexVPNService::reachablityManager();
    // Without a monitor the network counts as reachable. Only a definite notReachable makes
    // connect refuse.
    return !monitor || monitor->status() != net::ReachabilityStatus::notReachable;
}

void Kelvo::connectToServer(ServerPointer server, ConnectVia connectVia,
                            SelectedInterfaceScreen selectedInterfaceScreen,
                            ConnectionInitiatedBy connectionInitiatedBy,
                            SelectedInterface selectedInterface, bool forceIKEv2,
                            bool refuseIfActive, ConnectCompletion completion) {
    // Wrapped before the first early return, because those returns call completion without
    // checking that it is set.
    completion = once(std::move(completion));
    postConnectionRequested(server);
    if (!server)
        return completion(
            connectError(ServerNotConnectableCode, "No location was given to connect to."));
    auto record = makeRecord(server, connectVia, selectedInterfaceScreen, connectionInitiatedBy,
                             selectedInterface);
    switch (server->type) {
        case ServerType::Country:
            if (!kelvoDataFetcher)
                return completion(connectError(CountryNotCachedCode,
                                               "The country is not in the saved countries."));
            // The fetcher gets a shared_ptr to this object, so Kelvo must itself be owned by one,
            // or shared_from_this throws.
            return kelvoDataFetcher->connectRecommended(server, shared_from_this(),
                                                        std::move(record), refuseIfActive,
                                                        std::move(completion));
        case ServerType::City:
            return connectToCity(server, std::move(record), refuseIfActive, std::move(completion));
        case ServerType::DedicatedIp: {
            auto protocol = dedicatedIPProtocol(forceIKEv2);
            if (!protocol)
                return completion(
                    refusal("KorvexVPNError", 1111, "Selected protocol not supported"));
            auto properties =
                kelvosdk::KelvoProperties::initWithDedicatedHostName(server->host, *protocol);
            return connect(std::move(properties), std::move(record), refuseIfActive,
                           std::move(completion));
        }
        // Both leave the switch and get the error below. quickConnect makes its own FastestServer
        // record and goes straight to connect.
        case ServerType::FastestServer:
        case ServerType::Shortcut:
            break;
    }
    completion(
        connectError(ServerNotConnectableCode, "This kind of location cannot be connected to."));
}

void Kelvo::quickConnect(ConnectVia connectVia, SelectedInterfaceScreen selectedInterfaceScreen,
                         ConnectionInitiatedBy connectionInitiatedBy,
                         SelectedInterface selectedInterface, bool refuseIfActive,
                         ConnectCompletion completion) {
    // The recommended server only lends its id and name to the record and the notification. The
    // properties built below carry a protocol and tags, not this server.
    auto recommended = appPreference.recommendedServer();
    std::string id = recommended ? recommended->id : std::string();
    std::string name = recommended ? recommended->name : std::string();
    auto fastest = std::make_shared<Server>(id, name, ServerType::FastestServer, id);
    postConnectionRequested(fastest);
    kelvosdk::KelvoProtocol protocol("IPSEC");
    // The SDK's first and eighth smart-connect tags.
    std::vector<kelvosdk::KelvoSmartConnectTag> tags{
        static_cast<kelvosdk::KelvoSmartConnectTag>(0),
        static_cast<kelvosdk::KelvoSmartConnectTag>(7)};
    auto properties = kelvosdk::KelvoProperties::initWithProtocol(protocol, std::move(tags));
    auto record = makeRecord(fastest, connectVia, selectedInterfaceScreen, connectionInitiatedBy,
                             selectedInterface);
    // completion needs no wrapping here or in connectToCountry, since connect wraps it before its
    // first return.
    connect(std::move(properties), std::move(record), refuseIfActive, std::move(completion));
}

void Kelvo::connectToCountry(kelvosdk::KelvoCountry country, LastConnection lastConnection,
                             bool refuseIfActive, ConnectCompletion completion) {
    auto properties =
        kelvosdk::KelvoProperties::initWithCountry(std::move(country), kelvosdk::KelvoProtocol());
    std::optional<LastConnection> record = std::move(lastConnection);
    // The filters depend on the record, so the properties are completed before the record is moved
    // into connect.
    configureProperties(properties, record);
    connect(std::move(properties), std::move(record), refuseIfActive, std::move(completion));
}

void Kelvo::connectToCity(ServerPointer server, LastConnection lastConnection, bool refuseIfActive,
                          ConnectCompletion completion) {
    completion = once(std::move(completion));
    foundation::Log::trace("Locally Saved Countries: " +
                           std::to_string(cachedCountries(*this).size()));
    auto cities = server ? matchingCities(cachedCountries(*this), *server)
                         : std::vector<kelvosdk::KelvoCity>{};
    // An unknown city, a null server and an empty saved list all end here. When several cities
    // match, the first one is dialed.
    if (cities.empty())
        return completion(
            connectError(CityNotCachedCode, "The city is not in the saved countries."));
    auto properties =
        kelvosdk::KelvoProperties::initWithCity(cities.front(), kelvosdk::KelvoProtocol());
    std::optional<LastConnection> record = std::move(lastConnection);
    configureProperties(properties, record);
    connect(std::move(properties), std::move(record), refuseIfActive, std::move(completion));
}

// Gives IKEv2 when one of three things holds: automatic mode, forceIKEv2, or IKEv2 as the manual
// choice. A manual WireGuard choice without forceIKEv2 gives nothing, and connectToServer then
// refuses with code 1111.
std::optional<kelvosdk::KelvoProtocol> Kelvo::dedicatedIPProtocol(bool forceIKEv2) const {
    if (preservedPreferences.automaticProtocol() || forceIKEv2 ||
        preservedPreferences.selectedProtocol() == VPNProtocol::IKEv2)
        return kelvosdk::KelvoProtocol("IKEV");
    return std::nullopt;
}

// City records carry the SDK's cityId as decimal text, the way buildServers writes it, so cityId
// 42 matches the id "42". At most one city per country is taken, in list order, and countries
// without a city list are skipped.
std::vector<kelvosdk::KelvoCity> Kelvo::matchingCities(
    const std::vector<kelvosdk::KelvoCountry>& countries, const Server& server) {
    std::vector<kelvosdk::KelvoCity> found;
    for (const auto& country : countries) {
        if (!country.cities) continue;
        for (const auto& city : *country.cities) {
            if (std::to_string(city.cityId) == server.id) {
                found.push_back(city);
                break;
            }
        }
    }
    return found;
}

// The refusals come before any change to the saved id and record, so a refused attempt leaves both
// as they were. Their order decides which error is given when several apply: active connection,
// network, subscription, account status, changed password, missing SDK.
void Kelvo::connect(kelvosdk::KelvoProperties properties,
                    std::optional<LastConnection> lastConnection, bool refuseIfActive,
                    ConnectCompletion completion) {
    completion = once(std::move(completion));
    // The attempt ends with the sheet; the completion is never called, so no caller
    // takes the stop for a connection.
    if (preservedPreferences.needsSystemExtensionInstall()) return showProtocolAlert();
    foundation::Log::trace("installing extension from connect method");
    // Only a manual choice of TCP, UDP or WireGuard activates an extension, and the first two
    // share one identifier. This runs ahead of the refusals below, so it happens even when the
    // attempt is then turned down.
    if (!preservedPreferences.automaticProtocol()) {
        auto selected = preservedPreferences.selectedProtocol();
        if (selected == VPNProtocol::TCP || selected == VPNProtocol::UDP) {
            auto id = BundleConfiguration::packetTunnelIdentifier();
            kelvosdk::ExtensionManager::shared().activate(id ? std::optional(*id) : std::nullopt);
        } else if (selected == VPNProtocol::WireGuard) {
            auto id = BundleConfiguration::wireguardPacketTunnelIdentifier();
            kelvosdk::ExtensionManager::shared().activate(id ? std::optional(*id) : std::nullopt);
        }
    }

    // The numbers are the ones connectionStateFromSDKStatus reads: 3 connected, 2 connecting.
    // Without a manager the status is 0, which passes this check, and the null manager is refused
    // further down.
    auto status = kelvoManager ? kelvoManager->getCurrentVPNStatus() : 0;
    if (refuseIfActive && (status == 3 || status == 2)) {
        // Servers are compared by name. If the saved and the new record both say Berlin the code
        // is -1002; if they say Berlin and Paris it is -1001.
        if (serverName(appPreference.lastConnection()) == serverName(lastConnection))
            return completion(refusal("Connection", -1002, "Same server, please disconnect first"));
        return completion(refusal("Connection", -1001, "Please disconnect first."));
    }
    if (kelvoManager) kelvoManager->setDoCheckInternetConnectivity(true);
    if (!isNetworkReachable())
        return completion(
            refusal("Network", -1000, foundation::Bundle::main().localizedString("no.internet")));
    // Either a user name or one stored VPN account is enough; only having neither is refused.
    if (!user.vpnUsername() && preservedPreferences.vpnAccounts().empty())
        return completion(refusal("No Subscription", 998, "No Subscription"));
    auto accountStatus = user.status();
    if (accountStatus == User::Status::Expired)
        return completion(refusal("UserStatus", 701, "Account Expired"));
    if (accountStatus == User::Status::Disabled)
        return completion(refusal("UserStatus", 533, "Account Disabled"));
    if (preservedPreferences.passwordChanged())
        return completion(refusal("UserStatus", 999, "Password Changed"));

    if (!kelvoManager)
        return completion(connectError(ConnectFailedCode, "The VPN SDK is not set up."));
    // The timer starts after the last refusal, so attempts that were turned down are not timed.
    if (auto& client = eventTracker.mixpanel())
        client->timeEvent(EventTracker::eventName(AnalyticsEvent::Ttc));
    // The old id and record are read before they are overwritten, because connectFailed may have
    // to put them back. The new record is saved before dialing, since connectSucceeded reads it
    // from appPreference and is not passed it.
    auto previousId = appPreference.onGoingConnectionId();
    appPreference.setOnGoingConnectionId(newConnectionId());
    auto previousRecord = appPreference.lastConnection();
    appPreference.setLastConnection(lastConnection);
    properties.setUseAutomaticPort(true);

    // The callbacks hold self, so this object lives until the SDK lets go of them. requested is a
    // copy because properties is moved into the call while connectSucceeded still needs the server
    // filters.
    auto self = shared_from_this();
    auto requested = properties;
    kelvoManager->connectWithProperties(
        std::move(properties),
        [self, requested, completion](std::optional<std::string>) {
            self->connectSucceeded(requested, completion);
        },
        [self, previousId, lastConnection, previousRecord,
         completion](std::optional<foundation::Error> error) {
            self->connectFailed(error, previousId, lastConnection, previousRecord, completion);
        });
}

// Changes properties in place and returns the same object. Filters come from one source at most:
// the exclusions when switching server, or the user's liked and disliked servers for a Recent or
// Favorite pick. Other interfaces set none.
kelvosdk::KelvoProperties& Kelvo::configureProperties(
    kelvosdk::KelvoProperties& properties,
    const std::optional<LastConnection>& lastConnection) const {
    if (preservedPreferences.automaticProtocol()) {
        properties.setUseLastSuccessfulDialedProtocol(true);
    } else {
        auto slug = std::string(preservedPreferences.selectedProtocol().slug());
        properties.setProtocol(kelvosdk::KelvoProtocol(slug));
        bool fallback = preservedPreferences.connectToFallback();
        // With fallback off, the second and third protocols repeat the first and switching is
        // disabled as well, so the manual choice is the only protocol named.
        if (!fallback) {
            properties.setSecondaryProtocol(kelvosdk::KelvoProtocol(slug));
            properties.setTertiaryProtocol(kelvosdk::KelvoProtocol(slug));
        }
        properties.setEnableProtocolSwitch(fallback);
    }

    // A switch returns from this branch even when nothing is excluded, so personal preferences are
    // not mixed in. An excluded id gets the value 1, as a disliked server does below.
    if (lastConnection && lastConnection->selectedInterface == SelectedInterface::SwitchServer) {
        std::vector<kelvosdk::ServerFilter> filters;
        for (const auto& id : appPreference.exculdedIdentifiersForSwitchServer())
            filters.emplace_back(id, 1);
        properties.setServerFilters(std::move(filters));
        return properties;
    }

    if (!preservedPreferences.enablePersonaliseServer() || !lastConnection ||
        !lastConnection->server ||
        (lastConnection->selectedInterface != SelectedInterface::Recent &&
         lastConnection->selectedInterface != SelectedInterface::Favorite))
        return properties;
    auto map = preservedPreferences.personalizeServer();
    if (!map || map->empty()) return properties;
    auto entry = map->find(lastConnection->server->code);
    if (entry == map->end()) return properties;
    std::vector<kelvosdk::ServerFilter> filters;
    // Stored order is kept, and connectSucceeded reports the nasIdentifier of the first filter. A
    // liked "a" followed by a disliked "b" gives the filters ("a", 0) and ("b", 1).
    for (const auto& server : entry->second)
        filters.emplace_back(server.identifier, server.liked ? 0 : 1);
    properties.setServerFilters(std::move(filters));
    return properties;
}

// The protocol and the texts are read on the calling thread, at the time of the request. Only the
// presenter is looked up later, on the main queue.
void Kelvo::showProtocolAlert() const {
    auto selected = preservedPreferences.selectedProtocol();
    auto& bundle = foundation::Bundle::main();
    ProtocolAlertConfig config;
    config.alertTitle = bundle.localizedString("wiregurad.beta.information.title");
    config.alertMessage = fillText(bundle.localizedString("wiregurad.beta.information.details"),
                                   selected.displayName());
    config.primaryButtonCTA = bundle.localizedString("ok");
    config.primaryButtonAction = [] {};
    config.secondaryButtonAction = [] {};
    // Windows belong to the main thread, whichever thread asked to connect.
    foundation::DispatchQueue::main().async([config = std::move(config)] {
        ProtocolAlertPresenter present;
        {
            // The presenter is copied and the lock released before the call, so a presenter that
            // itself calls setProtocolAlertPresenter does not deadlock on this non-recursive
            // mutex. With none set, no alert appears.
            std::lock_guard lock(presenterMutex);
            present = presenter;
        }
        if (present) present(config);
    });
}

// Describes the connection from the record that connect saved and from the preferences as they
// stand when the SDK answers. Only the filters come from the properties that were dialed.
void Kelvo::connectSucceeded(const kelvosdk::KelvoProperties& properties,
                             const ConnectCompletion& completion) const {
    auto record = appPreference.lastConnection();
    auto code = record && record->server ? std::optional(record->server->code) : std::nullopt;
    // Gives empty text when no record is saved, so the event has the same keys either way.
    auto text = [&](auto field) -> std::string {
        if (!record) return {};
        return std::string(field(*record));
    };
    bool filteredRequested = false;
    if (code) {
        auto map = preservedPreferences.personalizeServer();
        if (map) {
            auto entry = map->find(*code);
            // Only the first preference stored for this code counts: if it is liked the result is
            // true, whatever follows it. A missing code, map or entry leaves it false.
            if (entry != map->end() && !entry->second.empty())
                filteredRequested = entry->second.front().liked;
        }
    }
    auto domains = preservedPreferences.connectOnDemandMatchDomains();
    std::string nas = "None";
    if (!properties.serverFilters.empty() &&
        !properties.serverFilters.front().nasIdentifier.empty())
        nas = properties.serverFilters.front().nasIdentifier;

    EventProperties map{
        {"selected_protocol_name",
         preservedPreferences.automaticProtocol()
             ? std::string("Automatic")
             : std::string(preservedPreferences.selectedProtocol().slug())},
        {"connect_via", text([](const LastConnection& r) { return rawValue(r.connectVia); })},
        {"selected_interface",
         text([](const LastConnection& r) { return rawValue(r.selectedInterface); })},
        {"selected_interface_screen",
         text([](const LastConnection& r) { return rawValue(r.selectedInterfaceScreen); })},
        {"connection_initiated_by",
         text([](const LastConnection& r) { return rawValue(r.connectionInitiatedBy); })},
        {"iks_enabled", preservedPreferences.enableIKS()},
        {"auto_reconnect", preservedPreferences.autoReconnectOnConnectionDrop()},
        {"on_demand_vpn", preservedPreferences.onDemandRulesEnabled()},
        {"on_demand_domains_enabled", domains && !domains->empty()},
        {"personalise_server_selection_enabled", preservedPreferences.enablePersonaliseServer()},
        {"is_filtered_server", std::string("false")},
        {"is_filtered_server_requested", filteredRequested},
        {"selected_location", record && record->server ? record->server->name : std::string()},
        {"nas_identifier", nas},
        {"included_nas_identifiers", preservedPreferences.likedServerIdentifiers(code)},
        {"excluded_nas_identifiers", preservedPreferences.dislikedServerIdentifiers(code)},
        {"connect_to_fallback", preservedPreferences.connectToFallback()},
    };
    eventTracker.track(AnalyticsEvent::Connect, std::move(map));
    // completion comes last, so the event is tracked and the listener told before the caller
    // reacts.
    StateListener::noteConnectionStarted();
    completion(std::nullopt);
}

void Kelvo::connectFailed(const std::optional<foundation::Error>& error,
                          const std::optional<std::string>& previousId,
                          const std::optional<LastConnection>& lastConnection,
                          const std::optional<LastConnection>& previousLastConnection,
                          const ConnectCompletion& completion) {
    // A missing error still means failure. One is made here because an empty error would read as
    // success to the caller.
    if (!error) {
        appPreference.setLastConnection(previousLastConnection);
        return completion(
            connectError(ConnectFailedCode, "KelvoSDK failed to connect without an error."));
    }
    // These two codes end as success for the caller: the earlier connection id returns, this
    // attempt's record stays saved and the error passed on is empty. connectSucceeded is not
    // called, so no Connect event is tracked.
    if (error->code == kelvosdk::codeOf(kelvosdk::SdkErrorCode::alreadyConnected) ||
        error->code == kelvosdk::codeOf(kelvosdk::SdkErrorCode::profileUnusable)) {
        appPreference.setOnGoingConnectionId(previousId);
        appPreference.setLastConnection(lastConnection);
        return completion(std::nullopt);
    }
    appPreference.setLastConnection(previousLastConnection);
    completion(error);
}

}  // namespace korvex
