/*
 * Turns the SDK's callbacks into three outputs: stored preferences, analytics events and
 * notifications for the rest of the app. The delegate overrides near the end mostly forward to the
 * handle... methods, which update the last-connection record, build one property map and post a
 * ConnectionInfo. Traffic totals, the kill switch state and the current listener are process-wide,
 * each behind its own mutex, so they outlast any single listener. Two atomic counters, userEndings
 * and connectionStarts, are copied when work is delayed or sent to the firewall helper and
 * compared again when it resumes, which is how stale work is dropped.
 */
#include "engine/StateListener.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <limits>
#include <mutex>

#include "engine/KelvoNotificationName.h"
#include "foundation/AnalyticsEvent.h"
#include "foundation/BundleConfiguration.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/PersonalizeServerModel.h"
#include "kelvosdk/FirewallManager.h"
#include "kelvosdk/SdkError.h"

namespace korvex {

namespace {

std::mutex slotMutex;
std::shared_ptr<StateListener> slot;

// One lock around each read-change-write of the traffic counters, whichever
// SDK thread samples or resets them.
std::mutex trafficMutex;
// A last sample of 0 stands for "no sample yet", so the first reading after a reset only sets the
// baseline.
StateListener::TrafficCounters traffic;

// Move on whenever the user ends a connection (disconnect or cancel) and
// whenever a new connection attempt starts, so that work scheduled for an
// earlier connection cannot act after them. An automatic reconnect after a
// drop moves neither: blocking during a drop is the kill switch's job.
std::atomic<std::uint64_t> userEndings{0};
std::atomic<std::uint64_t> connectionStarts{0};

std::mutex killSwitchMutex;
// Goes back to Unreported when the user ends a connection; otherwise it holds the helper's last
// accepted answer.
KillSwitchState killSwitch = KillSwitchState::Unreported;

constexpr std::string_view SuccessEverKey = "IsConnectedSuccessfullyOnThisDeviceEver";

// How an attempt was made: every connection event carries these.
constexpr std::string_view AttemptKeys[] = {
    "iks_enabled", "auto_reconnect", "personalise_server_selection_enabled", "is_filtered_server",
    "is_filtered_server_requested", "nas_identifier", "included_nas_identifiers", "excluded_nas_identifiers",
    "connection_attempts", "connection_method", "session_id", "time_between_connect_cancel",
    "connect_with_failover", "is_connection_over_connection", "speed_test_response"};
// Where it went and why: the failure and connected events carry these too.
constexpr std::string_view DestinationKeys[] = {
    "server_ip", "server_dns", "is_dialed_with_quantum_server", "selected_protocol_name",
    "dialed_protocol_name", "connect_via", "selected_interface", "selected_interface_screen",
    "connection_initiated_by", "selected_location", "dialed_location", "connect_to_fallback"};
// The names in these groups must match the keys built in connectionProperties exactly: a name that
// is not found there is skipped without a word.
constexpr std::string_view TimeToConnectKeys[] = {
    "time_to_connect_server", "time_to_find_server", "is_dialed_with_quantum_server", "server_ip",
    "server_dns", "selected_protocol_name", "dialed_protocol_name"};

// Compares b with the room left above a, so the test itself cannot wrap. With a three below the
// maximum and b = 5, 5 > 3 holds and the maximum is returned instead of a small wrapped number.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

std::string orEmpty(const std::optional<std::string>& text) {
    return text.value_or(std::string());
}

// Empty both when there is no protocol object and when it has no name.
std::string dialledProtocolOf(const StateListener::Details& details) {
    return details.protocol ? orEmpty(details.protocol->protocol) : std::string();
}

// A non-empty city name wins; otherwise the country is used, and empty text if that is missing
// too.
std::string dialledLocation(const StateListener::Details& details) {
    if (details.city && details.city->name && !details.city->name->empty())
        return *details.city->name;
    return orEmpty(details.country);
}

// Values that propertyValue cannot convert are left out, so the result can hold fewer keys than
// the event it was made from.
foundation::Dictionary toDictionary(const EventProperties& properties) {
    foundation::Dictionary out;
    for (const auto& [key, value] : properties)
        if (auto converted = EventTracker::propertyValue(value))
            out.emplace(key, std::move(*converted));
    return out;
}

// Used while no connection has been recorded. The server is an object with empty texts, not null.
LastConnection defaultConnection() {
    LastConnection record;
    record.selectedInterface = SelectedInterface::Recommended;
    record.connectVia = ConnectVia::Country;
    record.selectedInterfaceScreen = SelectedInterfaceScreen::Dashboard;
    record.connectionInitiatedBy = ConnectionInitiatedBy::User;
    record.server = std::make_shared<Server>("", "", ServerType::Country, "");
    return record;
}

// Reads through freshly made preferences because its caller, postConnecting, is static and has no
// listener to ask.
std::optional<std::string> currentConnectionId() {
    return AppPreferences::makeStandard().onGoingConnectionId();
}

// Null until the SDK manager exists, so callers must test the result before using it.
std::shared_ptr<Kelvo> freshKelvo() {
    if (!kelvosdk::KelvoManager::sharedInstance()) return nullptr;
    return Kelvo::makeDefault();
}

}  // namespace

// Inside the initialisers stateChanged and packetsTransmitted mean the parameters, not the
// members, so each emptiness test looks at the argument before it is moved from.
StateListener::StateListener(AppPreferences appPreference, EventTracker eventTracker,
                             PreservedPreferences preservedPreferences, bool publicIpAddressUpdated,
                             StateChanged stateChanged, PacketsTransmitted packetsTransmitted)
    : appPreference(std::move(appPreference)),
      eventTracker(std::move(eventTracker)),
      preservedPreferences(std::move(preservedPreferences)),
      publicIpAddressUpdated(publicIpAddressUpdated),
      stateChanged(stateChanged ? std::move(stateChanged)
                                : StateChanged(&StateListener::stateBlock)),
      packetsTransmitted(packetsTransmitted ? std::move(packetsTransmitted)
                                            : PacketsTransmitted(&StateListener::trafficBlock)) {}

// Hands out an owning copy, so the listener stays alive for the caller even if another thread
// replaces it straight afterwards.
std::shared_ptr<StateListener> StateListener::current() {
    std::lock_guard lock(slotMutex);
    return slot;
}

void StateListener::replaceCurrent(std::shared_ptr<StateListener> listener) {
    // Declared outside the locked block so that it is destroyed after the lock. If the old
    // listener died while slotMutex was held, any call to current() during its destruction would
    // deadlock.
    std::shared_ptr<StateListener> previous;
    {
        std::lock_guard lock(slotMutex);
        previous = std::exchange(slot, std::move(listener));
    }
}

void StateListener::noteConnectionStarted() {
    ++connectionStarts;
}

// Other states are ignored here; connected, disconnected, redialing and failed are reported
// through the delegate callbacks instead.
void StateListener::stateBlock(std::int64_t state) {
    if (state == 2 || state == 12) postConnecting();
}

void StateListener::trafficBlock(std::optional<std::uint64_t> received,
                                 std::optional<std::uint64_t> sent) {
    Kelvo::DataTransmission totals;
    {
        // Both directions are updated and copied out under one lock, so the posted pair belongs to
        // the same sample.
        std::lock_guard lock(trafficMutex);
        // A missing counter is treated as 0 and then stored as the last sample, so the next real
        // reading in that direction is a baseline again.
        auto in = received.value_or(0);
        auto out = sent.value_or(0);
        // Each direction against its own last sample: a counter stuck at 0
        // must not keep the other from counting.
        if (traffic.lastBitsIn != 0 && in >= traffic.lastBitsIn)
            traffic.totalBitsIn = saturatingAdd(traffic.totalBitsIn, in - traffic.lastBitsIn);
        // Samples of 100, 250, 40 and 90 give a total of 200: 100 is the baseline, 250 adds 150,
        // 40 is below the last sample and adds nothing, and 90 adds 50 on top of 40.
        if (traffic.lastBitsOut != 0 && out >= traffic.lastBitsOut)
            traffic.totalBitsOut = saturatingAdd(traffic.totalBitsOut, out - traffic.lastBitsOut);
        // Stored even when nothing was added, so that after a counter starts over the next
        // difference is taken from its new, lower value.
        traffic.lastBitsIn = in;
        traffic.lastBitsOut = out;
        totals.bitsIn = traffic.totalBitsIn;
        totals.bitsOut = traffic.totalBitsOut;
    }
    // Posted after the lock is released, so an observer may call trafficCounters() or
    // resetTraffic() without blocking on itself.
    foundation::NotificationCenter::defaultCenter().post(
        std::string(KelvoNotificationName::KelvoManagerTransmittedPackets), totals);
}

StateListener::TrafficCounters StateListener::trafficCounters() {
    std::lock_guard lock(trafficMutex);
    return traffic;
}

// The last samples are cleared with the totals. Keeping them would let the next connection's first
// reading count as growth over the previous connection's.
void StateListener::resetTraffic() {
    std::lock_guard lock(trafficMutex);
    traffic = TrafficCounters{};
}

// Automatic mode hides the stored protocol here, although selectedProtocol() still returns one;
// code that needs the stored choice has to read the preference itself.
std::string StateListener::selectedProtocolText() const {
    if (preservedPreferences.automaticProtocol()) return "Automatic";
    return std::string(preservedPreferences.selectedProtocol().slug());
}

// Returns a copy. Changes to it count only once the caller passes it to setLastConnection.
LastConnection StateListener::storedOrDefaultConnection() const {
    auto stored = appPreference.lastConnection();
    return stored ? *stored : defaultConnection();
}

EventProperties StateListener::speedTestProperties(std::string_view response) {
    EventProperties entries;
    // The last argument turns exceptions off: malformed text yields a discarded value, which the
    // next line maps to an empty result. The same happens at each level where the expected object
    // or array is missing.
    auto answer = nlohmann::json::parse(response, nullptr, false);
    if (answer.is_discarded() || !answer.is_object()) return entries;
    auto body = answer.find("body");
    if (body == answer.end() || !body->is_object()) return entries;
    auto servers = body->find("servers");
    if (servers == body->end() || !servers->is_array()) return entries;
    std::size_t n = 0;
    for (const auto& server : *servers) {
        // Numbering starts at 1 and follows the array order, so two servers become
        // speed_test_server_1 and speed_test_server_2, each holding that entry's JSON text.
        ++n;
        entries.emplace("speed_test_server_" + std::to_string(n), server.dump());
    }
    return entries;
}

// Builds the full table of properties first, then copies only the keys named in the requested
// groups. What describes the dial comes from details; how the connection was started comes from
// the stored last connection, so that record must be up to date before an event is built.
EventProperties StateListener::connectionProperties(
    const std::optional<Details>& details, std::initializer_list<std::span<const std::string_view>> groups) const {
    auto stored = appPreference.lastConnection();
    // Without a stored server there is no code, and the liked and disliked lists are asked for
    // with an empty optional.
    auto code = stored && stored->server ? std::optional(stored->server->code) : std::nullopt;
    auto attribution = [&](auto field) -> std::string {
        return stored ? std::string(field(*stored)) : std::string();
    };
    // Must stay a named local: d refers to it for the rest of the method when no details were
    // given.
    const Details empty;
    const Details& d = details ? *details : empty;

    EventProperties all{
        {"time_to_connect_server", d.timeTakenToConnectServer},
        {"time_to_find_server", d.timeTakenToFindFastestServer},
        {"is_dialed_with_quantum_server", d.isDialedWithQuantumResistantServer},
        {"server_ip", orEmpty(d.serverIp)},
        {"server_dns", orEmpty(d.serverAddress)},
        {"selected_protocol_name", selectedProtocolText()},
        {"dialed_protocol_name", dialledProtocolOf(d)},
        {"connect_via",
         attribution([](const LastConnection& r) { return rawValue(r.connectVia); })},
        {"selected_interface",
         attribution([](const LastConnection& r) { return rawValue(r.selectedInterface); })},
        {"selected_interface_screen",
         attribution([](const LastConnection& r) { return rawValue(r.selectedInterfaceScreen); })},
        {"connection_initiated_by",
         attribution([](const LastConnection& r) { return rawValue(r.connectionInitiatedBy); })},
        {"selected_location", stored && stored->server ? stored->server->name : std::string()},
        {"dialed_location", dialledLocation(d)},
        {"iks_enabled", preservedPreferences.enableIKS()},
        {"auto_reconnect", preservedPreferences.autoReconnectOnConnectionDrop()},
        {"personalise_server_selection_enabled", preservedPreferences.enablePersonaliseServer()},
        {"is_filtered_server", d.isFiltered},
        {"is_filtered_server_requested",
         PersonalizeServerModel::isLastServerLiked(preservedPreferences, appPreference)},
        {"connect_to_fallback", preservedPreferences.connectToFallback()},
        {"nas_identifier", orEmpty(d.nasIdentifier)},
        {"included_nas_identifiers", preservedPreferences.likedServerIdentifiers(code)},
        {"excluded_nas_identifiers", preservedPreferences.dislikedServerIdentifiers(code)},
        {"connection_attempts", std::to_string(static_cast<std::int32_t>(d.connectionAttempts))},
        {"connection_method", d.connectionMethod},
        {"session_id", d.sessionId},
        {"time_between_connect_cancel", d.timeElapsedSinceConnect},
        {"connect_with_failover", d.fastestServerFindingMethod},
        {"is_connection_over_connection", d.disconnectionType == 2},
        {"speed_test_response", d.fastestServerFindingApiResponse},
    };
    // Without details these three would only show the values of a default-built object, so they
    // are replaced by one attempt and two blanks.
    if (!details) {
        all["connection_attempts"] = std::string("1");
        all["is_filtered_server"] = std::string();
        all["time_between_connect_cancel"] = std::string();
    }
    EventProperties chosen;
    for (auto keys : groups)
        for (auto key : keys)
            if (auto it = all.find(key); it != all.end()) chosen.emplace(it->first, it->second);
    // Speed test entries are added outside the groups, so any event built from details with a
    // readable answer carries them, whichever groups were asked for.
    if (details)
        for (auto& [key, value] : speedTestProperties(d.fastestServerFindingApiResponse))
            chosen.emplace(key, value);
    return chosen;
}

// Shared by redials, which pass shown as false, and dial errors, which pass true. The same map
// feeds both the analytics event and the notification.
EventProperties StateListener::failureProperties(const std::optional<Details>& details,
                                                 const std::optional<foundation::Error>& error,
                                                 bool shown) const {
    auto properties = connectionProperties(details, {DestinationKeys, AttemptKeys});
    // Events for failures that are not shown leave this key out, although it belongs to
    // DestinationKeys.
    if (!shown) properties.erase("is_dialed_with_quantum_server");
    std::string message;
    if (error) {
        // The failure reason is preferred when it is present as text; otherwise the error's
        // localized description is used. With no error the message stays empty.
        auto reason = error->userInfo.find("NSLocalizedFailureReason");
        const std::string* text =
            reason != error->userInfo.end() ? reason->second.toText() : nullptr;
        message = text ? *text : error->localizedDescription();
    }
    // -1 marks a failure that came without an error.
    properties.insert_or_assign("kelvo_inner_exception_code",
                                error ? error->code : std::int64_t{-1});
    properties.insert_or_assign("kelvo_inner_exception_message", message);
    properties.insert_or_assign("shown", shown);
    return properties;
}

// Common start for the notices sent by a listener. The state is left for the caller to set, and
// the blank texts and false flags give observers a value where a handler has nothing to add.
Kelvo::ConnectionInfo StateListener::baseInfo() const {
    Kelvo::ConnectionInfo info;
    info.connectionId = appPreference.onGoingConnectionId();
    info.cancelled = false;
    info.manualDisconnection = false;
    info.connectionDns = std::string();
    info.selectedProtocol = std::string();
    info.dialedProtocol = std::string();
    info.quantumResistentServer = false;
    info.obfuscationEnabled = false;
    return info;
}

void StateListener::post(const Kelvo::ConnectionInfo& info, foundation::Dictionary userInfo) const {
    foundation::NotificationCenter::defaultCenter().post(
        std::string(KelvoNotificationName::KelvoVPNStateNotification), info, std::move(userInfo));
}

// Being static it cannot use baseInfo(), so cancelled, manualDisconnection and selectedProtocol
// keep whatever a new ConnectionInfo holds.
void StateListener::postConnecting() {
    Kelvo::ConnectionInfo info;
    info.state = KelvoConnectionState::Connecting;
    info.connectionId = currentConnectionId();
    info.connectionDns = info.dialedProtocol = std::string();
    info.quantumResistentServer = info.obfuscationEnabled = false;
    foundation::NotificationCenter::defaultCenter().post(
        std::string(KelvoNotificationName::KelvoVPNStateNotification), info);
}

void StateListener::postConnected(const Details& details) {
    auto info = baseInfo();
    info.state = KelvoConnectionState::Connected;
    info.connectedTo = details.country;
    info.connectedIp = details.serverIp;
    info.connectionDns = orEmpty(details.serverAddress);
    info.selectedProtocol = selectedProtocolText();
    info.dialedProtocol = dialledProtocolOf(details);
    info.quantumResistentServer = details.isDialedWithQuantumResistantServer;
    info.obfuscationEnabled = details.IsDialedWithOVPNObfuscatedServer;
    post(info);
}

// A cancelled attempt shares the Disconnected state with a real disconnect; observers tell them
// apart by the cancelled flag.
void StateListener::postCancelled() {
    auto info = baseInfo();
    info.state = KelvoConnectionState::Disconnected;
    info.cancelled = true;
    post(info);
}

void StateListener::postRedialing(const AppError& error, const foundation::Dictionary& properties) {
    auto info = baseInfo();
    info.state = KelvoConnectionState::Redialing;
    info.error = error;
    post(info, properties);
}

void StateListener::postUnableToConnect(const AppError& error,
                                        const foundation::Dictionary& properties) {
    auto info = baseInfo();
    info.state = KelvoConnectionState::UnableToConnect;
    info.error = error;
    post(info, properties);
}

// Without details nothing is stored, tracked or posted.
void StateListener::handleConnected(const std::optional<Details>& details) {
    if (!details) return;
    auto record = storedOrDefaultConnection();
    record.nasIdentifier = orEmpty(details->nasIdentifier);
    record.dialedWithQRServer = details->isDialedWithQuantumResistantServer;
    record.isDialedWithOVPNObfuscatedServer = details->IsDialedWithOVPNObfuscatedServer;
    // Saved before any event is built because connectionProperties reads the stored record. On a
    // first connection the events then carry the default attribution, such as Recommended and
    // Dashboard, rather than blanks.
    appPreference.setLastConnection(record);

    auto saved = appPreference.lastConnection();
    appPreference.setServerToAddInRecent(saved ? saved->server : nullptr);
    (void)foundation::UserDefaults::standard().set(SuccessEverKey, true);

    // A slug of no known protocol leaves the stored dialled protocol alone.
    if (details->protocol && details->protocol->protocol)
        if (auto dialled = VPNProtocol::fromSlug(*details->protocol->protocol))
            preservedPreferences.setDialedProtocol(*dialled);

    // Tracked ahead of Connected, with the timing keys in place of most of the destination keys.
    eventTracker.track(AnalyticsEvent::Ttc,
                       connectionProperties(details, {TimeToConnectKeys, AttemptKeys}));

    auto connected = connectionProperties(details, {DestinationKeys, AttemptKeys});
    // Must come before the next line, which moves the map into the tracker and leaves nothing
    // dependable to convert.
    appPreference.setMixpanelConnectedProperties(toDictionary(connected));
    eventTracker.track(AnalyticsEvent::Connected, std::move(connected));

    postConnected(*details);

    // Dedicated IP servers and servers without an id are kept out of the recents, and nothing is
    // added while there is no SDK manager.
    auto recent = appPreference.serverToAddInRecent();
    if (recent && recent->type != ServerType::DedicatedIp && !recent->id.empty() &&
        kelvosdk::KelvoManager::sharedInstance())
        KelvoDataFetcher::makeDefault()->addToRecents(recent);
}

void StateListener::handleConnectedLocation(
    const std::optional<kelvosdk::KelvoLocation>& location) {
    foundation::Dictionary userInfo;
    if (location && location->ip) userInfo.emplace("ip", *location->ip);
    // Posted whether or not the kill switch is enabled, and also without an address; the "ip"
    // entry is then simply absent.
    foundation::NotificationCenter::defaultCenter().post(std::string(UpdateUI), std::any(),
                                                         std::move(userInfo));
    if (!preservedPreferences.enableIKS()) return;

    // Otherwise the user would be cut off after leaving the VPN.
    auto endings = userEndings.load();
    // Snapshot for the delayed block. If the user disconnects 0.4 seconds from now, userEndings
    // goes from, say, 3 to 4, and the block that runs after 1 second sees the difference and
    // returns.
    auto starts = connectionStarts.load();
    // Held weakly so the wait does not prolong this listener's life. If an SDK set-up has replaced
    // it by then, the listener in the slot does the work instead.
    std::weak_ptr<StateListener> weak = weak_from_this();
    foundation::DispatchQueue::main().asyncAfter(
        std::chrono::duration<double>(KillSwitchDelaySeconds), [weak, location, endings, starts] {
            auto self = weak.lock();
            if (!self) self = current();
            // The preference is read again because the user may have turned the kill switch off
            // during the wait.
            if (!self || !self->preservedPreferences.enableIKS() || userEndings.load() != endings ||
                connectionStarts.load() != starts)
                return;
            self->enableKillSwitch(location);
        });
}

KillSwitchState StateListener::killSwitchState() {
    std::lock_guard lock(killSwitchMutex);
    return killSwitch;
}

// Posts only on a real change, and only after the lock is released, so an observer can call
// killSwitchState() from its handler.
void StateListener::setKillSwitchState(KillSwitchState state) {
    {
        std::lock_guard lock(killSwitchMutex);
        if (killSwitch == state) return;
        killSwitch = state;
    }
    foundation::NotificationCenter::defaultCenter().post(std::string(KillSwitchStateChanged), state);
}

void StateListener::enableKillSwitch(const std::optional<kelvosdk::KelvoLocation>& location) {
    // Without a location or an address the request still goes out, with an empty address.
    auto address = location && location->ip ? *location->ip : std::string();
    // The location callback carries no protocol, so this uses the one handleConnected stored.
    auto protocol = std::string(preservedPreferences.dialedProtocol().slug());
    // A protection the user believes in and does not have must be said: the answer is the state.
    const auto endings = userEndings.load();
    // A second snapshot, taken here because the helper answers later still. The lambda below hides
    // the static current() within this method.
    const auto starts = connectionStarts.load();
    auto current = [endings, starts] { return userEndings.load() == endings && connectionStarts.load() == starts; };
    kelvosdk::FirewallManager::shared().enableFirewall(address, protocol, [current](bool loaded) {
        // Without this test a late answer could put Loaded back after a user's disconnect had
        // already set Unreported.
        if (!current()) return;
        if (loaded) return setKillSwitchState(KillSwitchState::Loaded);
        // Refused, or nobody there to refuse: the helper's own answer to any request tells.
        kelvosdk::FirewallManager::shared().isHelperReady([current](bool running) {
            // Tested once more, since the connection may have ended while the helper was being
            // asked the second question.
            if (current())
                setKillSwitchState(running ? KillSwitchState::NotLoaded : KillSwitchState::HelperNotRunning);
        });
    });
}

// Keeps the id of a cancelled or failed attempt apart from the ongoing id, which is overwritten
// when a reconnect begins.
void StateListener::copyFeedbackConnectionId() {
    appPreference.setLastFeedbackConnectionId(appPreference.onGoingConnectionId());
}

// Three ways out: a cancelled attempt, an ending of type 1 or 2, and everything else, which is
// treated as a drop and may be redialed. The traffic reset and the on-demand update come first
// because they apply to all three.
void StateListener::handleDisconnected(const std::optional<Details>& details) {
    if (!details) return;
    resetTraffic();
    if (auto kelvo = freshKelvo()) kelvo->updateOnDemandConfiguration();

    if (details->isCancelled) {
        // Raised before anything is posted, so a delayed switch-on that runs meanwhile already
        // sees the connection as ended.
        ++userEndings;
        appPreference.setExculdedIdentifiersForSwitchServer(std::vector<std::string>{});
        copyFeedbackConnectionId();
        // Bypasses finishDisconnection, so a cancelled attempt neither raises the manual
        // disconnection count nor refreshes the recommended location.
        postCancelled();
        return;
    }
    // Type 2 is the one connectionProperties reports as a connection over a connection. Both types
    // count as user endings, but only type 1 clears the servers excluded for switching.
    if (details->disconnectionType == 1 || details->disconnectionType == 2) {
        ++userEndings;
        if (details->disconnectionType == 1)
            appPreference.setExculdedIdentifiersForSwitchServer(std::vector<std::string>{});
        finishDisconnection(*details);
        // Helper answers still on their way cannot undo this, because userEndings was raised above
        // and they compare against it.
        setKillSwitchState(KillSwitchState::Unreported);
        if (preservedPreferences.enableIKS())
            kelvosdk::FirewallManager::shared().disableFirewall([](bool) {});
        return;
    }

    // Has to run before a new connection id is set below, so that the Disconnected notice still
    // carries the id of the connection that dropped.
    finishDisconnection(*details);
    // This local is the user's preference and hides the file-level killSwitch, which holds the
    // reported state.
    bool killSwitch = preservedPreferences.enableIKS();
    const bool redial = preservedPreferences.autoReconnectOnConnectionDrop() && Kelvo::isNetworkReachable();
    if (killSwitch)
        eventTracker.track(AnalyticsEvent::BlockInternetIks,
                           EventProperties{{"reason", std::string(redial ? "VPN issue" : "Internet issue")}});
    if (!redial) return;
    // With the kill switch enabled and WireGuard selected no reconnect is tried. The user gets an
    // UnableToConnect notice half a second later, after the Disconnected one already posted.
    if (killSwitch && preservedPreferences.selectedProtocol() == VPNProtocol::WireGuard) {
        auto starts = connectionStarts.load();
        std::weak_ptr<StateListener> weak = weak_from_this();
        foundation::DispatchQueue::main().asyncAfter(
            std::chrono::duration<double>(WireGuardRefusalDelaySeconds), [weak, starts] {
                auto self = weak.lock();
                if (!self) self = current();
                // A connection started since then makes the refusal old news.
                if (!self || connectionStarts.load() != starts) return;
                self->postUnableToConnect(AppError::wireGuardKillSwitchError(),
                                          foundation::Dictionary{});
            });
    } else {
        // Set before reconnectVPN so that notices about the new attempt, which read the ongoing id
        // when they are posted, carry the new one.
        appPreference.setOnGoingConnectionId(Kelvo::newConnectionId());
        if (auto manager = kelvosdk::KelvoManager::sharedInstance()) {
            manager->setDoCheckInternetConnectivity(false);
            manager->reconnectVPN();
        }
    }
    // Marks the next attempt's events as started by auto reconnect and clears what described the
    // dropped server; handleConnected fills those fields again on success. The chosen server and
    // interface stay as they were.
    auto record = storedOrDefaultConnection();
    record.connectionInitiatedBy = ConnectionInitiatedBy::AutoReconnect;
    record.nasIdentifier = std::string();
    record.dialedWithQRServer = false;
    record.isDialedWithOVPNObfuscatedServer = false;
    appPreference.setLastConnection(record);
}

// Used for user endings and drops alike. Only a manual disconnect refreshes the recommended
// location and raises the count; the notice is posted in both cases.
void StateListener::finishDisconnection(const Details& details) {
    if (details.isDisconnectedManually) {
        if (auto kelvo = freshKelvo()) kelvo->refreshRecommendedLocation();
        appPreference.setManualDisconnectionCount(appPreference.manualDisconnectionCount() + 1);
    }
    auto info = baseInfo();
    info.state = KelvoConnectionState::Disconnected;
    info.connectedTo = details.country;
    info.connectedIp = details.serverIp;
    info.manualDisconnection = details.isDisconnectedManually;
    info.connectionDns = details.serverAddress;
    info.selectedProtocol = selectedProtocolText();
    info.dialedProtocol = dialledProtocolOf(details);
    info.quantumResistentServer = details.isDialedWithQuantumResistantServer;
    info.obfuscationEnabled = details.IsDialedWithOVPNObfuscatedServer;
    post(info);
}

void StateListener::handleRedialing(const std::optional<Details>& details,
                                    const std::optional<foundation::Error>& error) {
    if (!details) return;
    auto properties = failureProperties(details, error, false);
    auto record = AppError::lookup(error ? std::optional(error->code) : std::nullopt);
    // Converted before the event is tracked, because tracking moves the properties away.
    auto map = toDictionary(properties);
    postRedialing(record, map);
    eventTracker.track(AnalyticsEvent::Utc, std::move(properties));
}

void StateListener::handleDialError(const std::optional<foundation::Error>& error,
                                    const std::optional<Details>& details) {
    // These two errors are dropped completely: no notice, no event, and the feedback connection id
    // stays as it was.
    if (error && (error->code == kelvosdk::codeOf(kelvosdk::SdkErrorCode::profileUnusable) ||
                  error->code == kelvosdk::codeOf(kelvosdk::SdkErrorCode::alreadyConnected)))
        return;
    copyFeedbackConnectionId();
    // Sets the SDK up again, then carries on to report this failure as well. A set-up puts a new
    // listener in the slot, so this one may no longer be the current one for the rest of the
    // method.
    if (error && error->code == -1002) Kelvo::initializeSDK(User::makeStandard());
    auto properties = failureProperties(details, error, true);
    auto record = AppError::lookup(error ? std::optional(error->code) : std::nullopt);
    postUnableToConnect(record, toDictionary(properties));
    eventTracker.track(AnalyticsEvent::Utc, std::move(properties));
}

// An identifier missing from the bundle configuration matches nothing, so its extension falls
// through to Other.
StateListener::Extension StateListener::extensionFor(const std::string& bundleId) const {
    if (auto id = BundleConfiguration::packetTunnelIdentifier(); id && *id == bundleId)
        return Extension::OpenVPN;
    if (auto id = BundleConfiguration::wireguardPacketTunnelIdentifier(); id && *id == bundleId)
        return Extension::WireGuard;
    foundation::Log::trace("No need to handle this");
    return Extension::Other;
}

// Other matches neither test, so callbacks about unknown bundles store no status.
void StateListener::setExtensionStatus(Extension extension, std::int64_t status) {
    if (extension == Extension::OpenVPN) appPreference.setOpenVPNSystemExtensionStatus(status);
    if (extension == Extension::WireGuard) appPreference.setWgSystemExtensionStatus(status);
}

void StateListener::kelvoManagerDidInitialized(kelvosdk::KelvoManager&) {
    foundation::NotificationCenter::defaultCenter().post(
        std::string(KelvoNotificationName::KelvoSDKInitialized));
}
// Left empty because stateBlock announces Connecting from the SDK's state codes.
void StateListener::kelvoManagerDidConnecting(kelvosdk::KelvoManager&) {}
void StateListener::kelvoManagerDidConnect(const kelvosdk::KelvoConnectionDetails& details) {
    handleConnected(details);
}
void StateListener::kelvoManagerDidPaused(kelvosdk::KelvoManager&) {}
void StateListener::kelvoManagerDidDisconnect(const kelvosdk::KelvoConnectionDetails& details) {
    handleDisconnected(details);
}
void StateListener::kelvoManagerOnUnableToAccessInternet(kelvosdk::KelvoManager&,
                                                         const kelvosdk::KelvoConnectionDetails&) {}
void StateListener::kelvoManagerOnRedialing(const kelvosdk::KelvoConnectionDetails& details,
                                            const std::optional<foundation::Error>& error) {
    handleRedialing(details, error);
}
void StateListener::kelvoManagerDialErrorReceived(const std::optional<foundation::Error>& error,
                                                  const kelvosdk::KelvoConnectionDetails& details) {
    handleDialError(error, details);
}
// The error is not passed on. When no location comes with it, the handler still posts the UI
// update and, with the kill switch enabled, still schedules the switch-on.
void StateListener::kelvoManagerDidReceivedConnectedLocation(
    const std::optional<kelvosdk::KelvoLocation>& location,
    const std::optional<foundation::Error>&) {
    handleConnectedLocation(location);
}

void StateListener::requestNeedsUserApprovalWithBundleId(const std::string& bundleId) {
    setExtensionStatus(extensionFor(bundleId), AppPreferences::AwaitingApproval);
}

void StateListener::requestNotInstalledWithBundleId(const std::string& bundleId) {
    setExtensionStatus(extensionFor(bundleId), AppPreferences::NothingRecorded);
}

void StateListener::requestFailedWithBundleId(const std::string& bundleId,
                                              const foundation::Error& error) {
    auto extension = extensionFor(bundleId);
    setExtensionStatus(extension, AppPreferences::Failed);
    // The error code is stored only for the extension that failed; the other one's code is left
    // alone.
    if (extension == Extension::OpenVPN)
        appPreference.setOpenVPNSystemExtensionErrorCode(error.code);
    if (extension == Extension::WireGuard) appPreference.setWgSystemExtensionErrorCode(error.code);
}

void StateListener::requestCompletedWithBundleId(
    const std::string& bundleId, kelvosdk::ExtensionManager::ExtensionManagerResult result) {
    using Result = kelvosdk::ExtensionManager::ExtensionManagerResult;
    // The status is stored before the notice, so observers that read it find Activated. A result
    // that waits for a reboot is stored without a notice, and other results change nothing.
    if (result == Result::completed) {
        setExtensionStatus(extensionFor(bundleId), AppPreferences::Activated);
        foundation::NotificationCenter::defaultCenter().post(
            std::string(KelvoNotificationName::ExtensionStatusChanged));
    } else if (result == Result::willCompleteAfterReboot) {
        setExtensionStatus(extensionFor(bundleId), AppPreferences::AfterRestart);
    }
}

}  // namespace korvex
