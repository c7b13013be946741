/*
 * Takes a connect request through the choice of a server, the dial and the end of the tunnel.
 * connectWithProperties and reconnectVPN lead to dial, where resolve picks the target and a route
 * of protocols; attempt works down that route, and finishDial records the outcome and tells the
 * delegate. The shared state sits under mutex_, which is released before delegate calls, hang-ups
 * and latency probes, while the public calls and the dialer's callbacks do their work on queue_.
 * dialGeneration_ ties a callback to its dial: once it is raised, outcomes and events of older
 * dials are dropped.
 */
#include "kelvosdk/KelvoManager.h"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <tuple>
#include <utility>

#include <arpa/inet.h>
#include <netdb.h>

#include "kelvosdk/DialRouting.h"
#include "kelvosdk/FirewallManager.h"
#include "kelvosdk/SdkError.h"
#include "net/NetlinkRouteSource.h"

// Connecting: choosing the target, dialling it, following the dial, and ending it.
namespace kelvosdk {

namespace {

// Whether two connects ask for the same connection: places by their ids, not by the
// latencies measured into them.
bool sameRequest(const KelvoProperties& a, const KelvoProperties& b) {
    // A missing place and a place without a code both become an empty optional, so the two compare
    // equal. The same country with freshly measured latencies is still the same request.
    auto countryOf = [](const std::optional<KelvoCountry>& c) { return c ? c->country : std::nullopt; };
    auto cityOf = [](const std::optional<KelvoCity>& c) { return c ? std::optional(c->cityId) : std::nullopt; };
    return countryOf(a.country) == countryOf(b.country) && cityOf(a.city) == cityOf(b.city) &&
           a.dedicatedHostName == b.dedicatedHostName && a.tags == b.tags && a.protocol == b.protocol &&
           a.secondaryProtocol == b.secondaryProtocol && a.tertiaryProtocol == b.tertiaryProtocol &&
           a.useLastSuccessfulDialedProtocol == b.useLastSuccessfulDialedProtocol &&
           a.enableProtocolSwitch == b.enableProtocolSwitch && a.useAutomaticPort == b.useAutomaticPort &&
           a.serverFilters == b.serverFilters;
}

// The routes of the calling thread's network namespace; a table that cannot be
// read counts as reachable, so only a known absence of routes stops a dial.
bool networkReachable() {
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return true;
    auto routes = net::NetlinkRouteSource::dumpRoutes(fd);
    ::close(fd);
    return !routes || net::NetlinkRouteSource::isReachable(*routes);
}

// The address a server name stands for, so that the kill switch allows the address
// really dialled and not a name; an address is kept as it is.
std::optional<std::string> addressOf(const std::string& server) {
    unsigned char buffer[sizeof(in6_addr)];
    if (::inet_pton(AF_INET, server.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, server.c_str(), buffer) == 1)
        return server;
    // AF_UNSPEC admits both families, and the first entry of the answer is the one used.
    // SOCK_STREAM keeps an address from being listed once per socket type.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // An empty name, a failed lookup and an empty answer all end as nullopt, which dial reports as
    // a failed connect.
    if (server.empty() || ::getaddrinfo(server.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
    // INET6_ADDRSTRLEN leaves room for either family. The text lands in this local buffer, so the
    // list can be freed before the result is checked.
    char text[INET6_ADDRSTRLEN] = {};
    const void* address = found->ai_family == AF_INET6
                              ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_addr)
                              : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr);
    const bool ok = ::inet_ntop(found->ai_family, address, text, sizeof text) != nullptr;
    ::freeaddrinfo(found);
    if (!ok) return std::nullopt;
    return std::string(text);
}

}  // namespace

// Builds a list in order of preference and returns its first usable slug, or an empty string when
// none is left. With UDP asked for but excluded and TCP as secondary, the answer is TCP. The
// caller must hold mutex_, since the exclusions and lastDialedProtocol_ are read here without
// locking.
std::string KelvoManager::chooseProtocol(const KelvoProperties& properties) const {
    auto excluded = [&](const std::string& slug) { return isExcludedLocked(slug); };
    std::vector<std::string> candidates;
    if (properties.useLastSuccessfulDialedProtocol && lastDialedProtocol_) candidates.push_back(*lastDialedProtocol_);
    candidates.push_back(slugOf(properties.protocol));
    if (properties.secondaryProtocol) candidates.push_back(slugOf(*properties.secondaryProtocol));
    if (properties.tertiaryProtocol) candidates.push_back(slugOf(*properties.tertiaryProtocol));
    // With the automatic protocol, or the protocol switch on, the SDK goes on to
    // the protocols it was not asked for.
    if (properties.useLastSuccessfulDialedProtocol || properties.enableProtocolSwitch)
        for (const char* slug : {"IKEV", "UDP", "TCP", "WireGuard", "IPSEC"}) candidates.emplace_back(slug);
    // Slugs may appear twice, which does no harm because the first match ends the search. Empty
    // and unknown slugs are passed over.
    for (auto& c : candidates)
        if (!c.empty() && KelvoProtocol::nameForSlug(c) && !excluded(c)) return c;
    return {};
}

// Turns a request into a server and a protocol route. The order of precedence is dedicated host,
// city, country, then the fastest centre with the wanted tags. On nullopt, failure holds the
// reason. It locks mutex_ itself, so the caller must not hold it.
std::optional<KelvoManager::Target> KelvoManager::resolve(const KelvoProperties& properties,
                                                           foundation::Error& failure) {
    std::unique_lock lock(mutex_);
    Target target;
    auto chosen = chooseProtocol(properties);
    if (chosen.empty()) {
        failure = sdkError(SdkErrorCode::connectionFailed, "No protocol left to dial");
        return std::nullopt;
    }
    auto route = DialRouting::route(properties, chosen, [&](const std::string& slug) { return isExcludedLocked(slug); });
    if (!route) {
        failure = route.error();
        return std::nullopt;
    }
    // The head of the route is dialled first and the rest wait, in order, as fallbacks for
    // attempt. A successful route must therefore hold at least one entry.
    target.dial.protocolSlug = route->front();
    target.fallbacks.assign(route->begin() + 1, route->end());
    // A dedicated host bypasses the inventory and the server filters, and leaves city and country
    // empty. serverIp may hold a name at this point; dial replaces it with a resolved address.
    if (properties.dedicatedHostName) {
        target.dial.serverAddress = *properties.dedicatedHostName;
        target.dial.serverIp = *properties.dedicatedHostName;
        target.dial.nasIdentifier = "dedicated-" + *properties.dedicatedHostName;
        return target;
    }
    auto& countries = inventoryLocked().countries;
    // A filter rules a centre out when its value is 1 and its identifier matches: centre 7 is
    // blocked by a filter of 1 on "nas-7". Filters with another value have no effect here.
    auto isBlocked = [&](const KelvoDatacenters& dc) {
        auto nas = "nas-" + std::to_string(dc.dataCenterId);
        return std::any_of(properties.serverFilters.begin(), properties.serverFilters.end(),
                           [&](const ServerFilter& f) { return f.filter == 1 && f.nasIdentifier == nas; });
    };
    // Takes the city's first centre that is not blocked, in list order and without measuring
    // latency. The target is written only on success, so a failed pick leaves it ready for the
    // next city.
    auto pick = [&](const KelvoCity& city) -> bool {
        if (!city.data_centers) return false;
        for (auto& dc : *city.data_centers) {
            if (isBlocked(dc)) continue;
            target.dial.serverIp = dc.ip.value_or("");
            target.dial.serverAddress = dc.hostname.value_or(dc.ip.value_or(""));
            target.dial.nasIdentifier = "nas-" + std::to_string(dc.dataCenterId);
            target.city = city;
            target.country = city.country;
            return true;
        }
        return false;
    };
    auto pickCountry = [&](const KelvoCountry& country) {
        if (country.cities)
            for (auto& city : *country.cities)
                if (pick(city)) return true;
        return false;
    };
    if (properties.city) {
        // The inventory is searched first, and a match whose centres are all blocked does not end
        // the search. The city object from the request is the last resort, with whatever centres
        // it carries itself.
        for (auto& country : countries)
            if (country.cities)
                for (auto& city : *country.cities)
                    if (city.cityId == properties.city->cityId && pick(city)) return target;
        if (pick(*properties.city)) return target;
        failure = sdkError(SdkErrorCode::connectionFailed, "Unknown city");
        return std::nullopt;
    }
    if (properties.country) {
        // The test that the inventory's country has a code matters: two empty optionals compare
        // equal, so a request without a code would otherwise match an entry without one.
        for (auto& country : countries)
            if (country.country && country.country == properties.country->country && pickCountry(country))
                return target;
        if (pickCountry(*properties.country)) return target;
        failure = sdkError(SdkErrorCode::connectionFailed, "Unknown country");
        return std::nullopt;
    }
    // Otherwise the fastest data centre that carries every tag of the request.
    struct Candidate {
        KelvoDatacenters centre;
        KelvoCity city;
    };
    std::vector<Candidate> candidates;
    // An empty tag list accepts every centre, as all_of is true on an empty range. Once a tag is
    // asked for, a centre without a tag list fails.
    auto carriesAll = [&](const KelvoDatacenters& dc) {
        return std::all_of(properties.tags.begin(), properties.tags.end(), [&](KelvoSmartConnectTag tag) {
            return dc.tags && std::find(dc.tags->begin(), dc.tags->end(), static_cast<std::int64_t>(tag)) !=
                                  dc.tags->end();
        });
    };
    for (auto& country : countries)
        if (country.cities)
            for (auto& city : *country.cities)
                if (city.data_centers)
                    for (auto& dc : *city.data_centers)
                        if (!isBlocked(dc) && carriesAll(dc)) candidates.push_back({dc, city});
    // latencyOf locks mutex_ itself and may wait on the network, so the lock has to go before
    // measuring. The candidates are copies and stay valid if the inventory changes meanwhile.
    lock.unlock();
    if (candidates.empty()) {
        failure = sdkError(SdkErrorCode::connectionFailed, "No location to dial");
        return std::nullopt;
    }
    for (auto& c : candidates) c.centre.latency = c.centre.ip ? latencyOf(*c.centre.ip) : 0;
    auto nameOf = [](const KelvoDatacenters& dc) { return dc.hostname.value_or(dc.ip.value_or("")); };
    // A failed measurement (0) counts as slower than any measured one.
    auto key = [&](const Candidate& c) {
        // Tuples compare from left to right and false sorts before true, so latencies of 0, 40 and
        // 25 rank as 25, 40, 0. On a tie the higher priority wins, hence the minus sign, and then
        // the name, which keeps the choice independent of list order.
        return std::tuple(c.centre.latency == 0, c.centre.latency, -c.centre.priority, nameOf(c.centre));
    };
    const auto& best = *std::min_element(candidates.begin(), candidates.end(),
                                         [&](const Candidate& a, const Candidate& b) { return key(a) < key(b); });
    target.dial.serverIp = best.centre.ip.value_or("");
    target.dial.serverAddress = nameOf(best.centre);
    target.dial.nasIdentifier = "nas-" + std::to_string(best.centre.dataCenterId);
    target.city = best.city;
    target.country = best.city.country;
    return target;
}

// Describes a target for the app. The country is built anew with its code, plus name and ISO code
// when the inventory knows it, so its list of cities is not carried along. It locks mutex_, which
// the caller must not hold.
KelvoLocation KelvoManager::locationOf(const Target& target) const {
    KelvoLocation location;
    location.ip = target.dial.serverIp;
    location.city = target.city;
    if (target.country) {
        KelvoCountry country;
        country.country = target.country;
        std::lock_guard lock(mutex_);
        if (inventory_)
            for (auto& c : inventory_->countries)
                if (c.country == target.country) {
                    country.name = c.name;
                    country.iso_code = c.iso_code;
                }
        location.country = country;
    }
    location.server = KelvoServer{target.dial.nasIdentifier};
    return location;
}

// Either refuses through errorBlock, leaving the state as it was, or accepts and dials. An
// accepted request for another place while a connection is up or under way replaces that
// connection.
void KelvoManager::connectWithProperties(KelvoProperties properties, TextCompletion completion,
                                         ErrorBlock errorBlock) {
    queue_.async([self = shared_from_this(), properties = std::move(properties), completion = std::move(completion),
                  errorBlock = std::move(errorBlock)]() mutable {
        std::optional<foundation::Error> refusal;
        bool move = false;
        {
            std::lock_guard lock(self->mutex_);
            // Queued errors come before the real checks, and one is used up per connect.
            if (!self->connectErrors_.empty()) {
                refusal = self->connectErrors_.front();
                self->connectErrors_.pop_front();
            } else if (!self->credential_) {
                refusal = sdkError(SdkErrorCode::noCredential, "No VPN credential was given");
            } else if (self->state_ == KelvoVPNState::Connecting || self->state_ == KelvoVPNState::Connected ||
                       self->state_ == KelvoVPNState::Reasserting) {
                if (self->lastProperties_ && sameRequest(*self->lastProperties_, properties))
                    refusal = sdkError(SdkErrorCode::alreadyConnected, "A connection is already up");
                else
                    move = true;
            }
        }
        if (refusal) {
            if (errorBlock) errorBlock(refusal);
            return;
        }
        if (move) self->hangUpForMove();
        // This says that the request was accepted, not that the tunnel is up. Success or failure
        // of the dial reaches the app through the delegate.
        if (completion) completion(std::string("Connecting"));
        self->dial(std::move(properties), false, move);
    });
}

// Ends the current tunnel or attempt for a connect that replaces it: no disconnection
// is reported and the kill switch's rules stay loaded, so the app never sees a gap.
void KelvoManager::hangUpForMove() {
    std::shared_ptr<Dialer> dialer;
    {
        std::lock_guard lock(mutex_);
        // Raised before the hang-up, so that whatever the old dial still reports, including its
        // own end, is ignored. state_ is left alone until dial moves it to Connecting.
        ++dialGeneration_;
        dialer = dialerLocked();
        connected_.reset();
        connectedTime_.reset();
    }
    dialer->hangUp();
}

// Prepares the target and the details, reports Connecting, and only then checks for reasons to
// fail. A failing dial thus still shows the app Connecting followed by Disconnected. redial
// affects the attempt count and the method name, moving the kill switch.
void KelvoManager::dial(KelvoProperties properties, bool redial, bool moving) {
    foundation::Error failure;
    auto target = resolve(properties, failure);
    std::uint64_t generation;
    std::shared_ptr<Dialer> dialer;
    std::optional<foundation::Error> scripted;
    {
        std::lock_guard lock(mutex_);
        // Stored before the outcome is known, so reconnectVPN can repeat a connect that failed.
        lastProperties_ = properties;
        generation = ++dialGeneration_;
        dialer = dialerLocked();
        if (target) {
            if (credential_) {
                target->dial.username = credential_->username;
                target->dial.password = credential_->password;
            }
            target->dial.appGroup = configuration_.appGroupIdentifier;
            target->dial.sharedSecret = configuration_.ipsecSharedSecret;
            target->dial.providerBundleIdentifier = configuration_.tunnelProviderBundleIdentifier;
        }
        // One queued error is taken per dial, even if the dial then fails for another reason.
        if (!dialErrors_.empty()) {
            scripted = dialErrors_.front();
            dialErrors_.pop_front();
        }
        KelvoConnectionDetails details;
        // A connect that went from UDP to TCP ends at 2 attempts, so a redial after it starts at
        // 3. A fresh connect starts again at 1.
        details.connectionAttempts = redial && details_ ? details_->connectionAttempts + 1 : 1;
        details.connectionMethod = redial ? "Redial" : "Connect";
        details.protocol = KelvoProtocol(target ? target->dial.protocolSlug : slugOf(properties.protocol));
        if (target) {
            details.country = target->country;
            details.city = target->city;
            details.serverIp = target->dial.serverIp;
            details.serverAddress = target->dial.serverAddress;
            details.nasIdentifier = target->dial.nasIdentifier;
            details.isFiltered = !properties.serverFilters.empty();
        }
        details_ = details;
    }
    changeState(KelvoVPNState::Connecting);
    withDelegate([&](KelvoManagerDelegate& d) { d.kelvoManagerDidConnecting(*this); });
    bool checkInternet;
    {
        std::lock_guard lock(mutex_);
        checkInternet = checkInternet_;
    }
    // Tested before the target, so with no network and no target the app is told of the missing
    // network.
    if (checkInternet && !networkReachable()) {
        finishDial(Target{}, foundation::fail(sdkError(NoNetworkCode, "No internet connection")));
        return;
    }
    if (!target) {
        finishDial(Target{}, foundation::fail(failure));
        return;
    }
    if (scripted) {
        finishDial(*target, foundation::fail(*scripted));
        return;
    }
    // From here on serverIp is a numeric address, the same one for the kill switch, the dialer and
    // the reported location. serverAddress keeps the host name.
    auto address = addressOf(target->dial.serverIp);
    if (!address) {
        finishDial(Target{}, foundation::fail(sdkError(SdkErrorCode::connectionFailed, "The server's address cannot be resolved")));
        return;
    }
    target->dial.serverIp = *address;
    // Rules loaded for the old server would block the new one; the new rules still
    // drop everything but the new server and the tunnel.
    if (moving) FirewallManager::shared().retargetIfEnabled(*address, target->dial.protocolSlug);
    attempt(std::move(*target), generation, std::move(dialer));
}

void KelvoManager::attempt(Target target, std::uint64_t generation, std::shared_ptr<Dialer> dialer) {
    // Events are hooked up before the dial starts, so an early one is not missed.
    dialer->follow(eventsFor(generation));
    // The callback takes target by move within the same call, and the order in which arguments are
    // evaluated is not fixed. A separate copy keeps the dialer's argument intact.
    auto dialTarget = target.dial;
    dialer->dial(dialTarget, [self = shared_from_this(), target = std::move(target), generation,
                              dialer](foundation::Expected<void> outcome) mutable {
        self->queue_.async([self, target = std::move(target), generation, dialer,
                            outcome = std::move(outcome)]() mutable {
            bool next = false;
            {
                std::lock_guard lock(self->mutex_);
                // A cancel, a move or a newer dial has changed the generation or the state by now.
                // Without this check a late success would bring back a connection the user had
                // ended.
                if (generation != self->dialGeneration_ || self->state_ != KelvoVPNState::Connecting) return;
                if (!outcome && !target.fallbacks.empty()) {
                    // The protocol switch: the next transport, as one more attempt of this connect.
                    next = true;
                    // If UDP fails with TCP and IKEV left, TCP is dialled next, IKEV stays in
                    // reserve and the count goes from 1 to 2. Server and generation remain the
                    // same, so one cancel ends the whole chain.
                    target.dial.protocolSlug = target.fallbacks.front();
                    target.fallbacks.erase(target.fallbacks.begin());
                    if (self->details_) {
                        self->details_->protocol = KelvoProtocol(target.dial.protocolSlug);
                        ++self->details_->connectionAttempts;
                    }
                }
            }
            if (next) self->attempt(std::move(target), generation, std::move(dialer));
            else self->finishDial(target, outcome);
        });
    });
}

// Settles a dial. On failure target is not read, which is why callers may pass an empty one. It
// locks mutex_ and calls the delegate, so it must be entered without the lock.
void KelvoManager::finishDial(const Target& target, foundation::Expected<void> outcome) {
    KelvoConnectionDetails details;
    {
        std::lock_guard lock(mutex_);
        if (outcome) {
            connected_ = target;
            connectedTime_ = std::chrono::system_clock::now();
            // Set on success alone, and to the protocol that really connected, which may be a
            // fallback. chooseProtocol puts it first when the request asks for the last successful
            // one.
            lastDialedProtocol_ = target.dial.protocolSlug;
        } else {
            connected_.reset();
            connectedTime_.reset();
        }
        details = details_.value_or(KelvoConnectionDetails{});
    }
    if (!outcome) {
        changeState(KelvoVPNState::Disconnected);
        std::optional<foundation::Error> error = outcome.error();
        withDelegate([&](KelvoManagerDelegate& d) { d.kelvoManagerDialErrorReceived(error, details); });
        return;
    }
    // The firewall gets the resolved address and the protocol in use before the app hears of
    // Connected.
    FirewallManager::shared().noteDialledServer(target.dial.serverIp, target.dial.protocolSlug);
    changeState(KelvoVPNState::Connected);
    withDelegate([&](KelvoManagerDelegate& d) { d.kelvoManagerDidConnect(details); });
    auto location = locationOf(target);
    withDelegate([&](KelvoManagerDelegate& d) { d.kelvoManagerDidReceivedConnectedLocation(location, std::nullopt); });
}

// Builds the callbacks for one dial. They hold the manager weakly, so a dialer that keeps them
// does not keep the manager alive, and an event arriving after its end is dropped.
DialEvents KelvoManager::eventsFor(std::uint64_t generation) {
    std::weak_ptr<KelvoManager> weak = weak_from_this();
    // Each runs on the manager's queue and only while its dial is the current one.
    auto onQueue = [weak, generation](std::function<void(KelvoManager&)> work) {
        if (auto self = weak.lock())
            self->queue_.async([self, generation, work = std::move(work)] {
                {
                    // The lock covers just the comparison, because the work that follows locks
                    // mutex_ itself. Each handler then checks the state again for its own case.
                    std::lock_guard lock(self->mutex_);
                    if (generation != self->dialGeneration_) return;
                }
                work(*self);
            });
    };
    DialEvents events;
    events.redialing = [onQueue](std::optional<foundation::Error> error) {
        onQueue([error](KelvoManager& m) {
            KelvoConnectionDetails details;
            {
                std::lock_guard lock(m.mutex_);
                // A redial is reported from Connected alone, so a repeated event does not report
                // it twice. restored is the counterpart and needs Reasserting.
                if (m.state_ != KelvoVPNState::Connected) return;
                details = m.details_.value_or(KelvoConnectionDetails{});
            }
            m.changeState(KelvoVPNState::Reasserting);
            m.withDelegate([&](KelvoManagerDelegate& d) { d.kelvoManagerOnRedialing(details, error); });
        });
    };
    events.restored = [onQueue] {
        onQueue([](KelvoManager& m) {
            KelvoConnectionDetails details;
            {
                std::lock_guard lock(m.mutex_);
                if (m.state_ != KelvoVPNState::Reasserting) return;
                details = m.details_.value_or(KelvoConnectionDetails{});
            }
            m.changeState(KelvoVPNState::Connected);
            m.withDelegate([&](KelvoManagerDelegate& d) { d.kelvoManagerDidConnect(details); });
        });
    };
    events.dropped = [onQueue](std::optional<foundation::Error>) {
        onQueue([](KelvoManager& m) {
            KelvoConnectionDetails details;
            {
                std::lock_guard lock(m.mutex_);
                if (m.state_ != KelvoVPNState::Connected && m.state_ != KelvoVPNState::Reasserting) return;
                // The tunnel is over, so later events of this dial must not pass the check in
                // onQueue. Type 3 marks a drop, where disconnectVPN sets 1 and cancelVPN 2.
                ++m.dialGeneration_;
                details = m.details_.value_or(KelvoConnectionDetails{});
                details.disconnectionType = 3;
                details.isDisconnectedManually = false;
                m.details_ = details;
                m.connected_.reset();
                m.connectedTime_.reset();
            }
            m.changeState(KelvoVPNState::Disconnected);
            m.withDelegate([&](KelvoManagerDelegate& d) { d.kelvoManagerDidDisconnect(details); });
        });
    };
    events.transmitted = [onQueue](std::uint64_t received, std::uint64_t sent) {
        onQueue([received, sent](KelvoManager& m) {
            PacketsHandler handler;
            {
                std::lock_guard lock(m.mutex_);
                if (m.state_ != KelvoVPNState::Connected && m.state_ != KelvoVPNState::Reasserting) return;
                // Copied under the lock and called after it, so the handler may call the manager
                // without meeting a held mutex_.
                handler = m.packetsHandler_;
            }
            if (handler) handler(received, sent);
        });
    };
    events.paused = [onQueue] {
        onQueue([](KelvoManager& m) {
            {
                std::lock_guard lock(m.mutex_);
                // A pause is passed on to the delegate but leaves state_ at Connected.
                if (m.state_ != KelvoVPNState::Connected) return;
            }
            m.withDelegate([&](KelvoManagerDelegate& d) { d.kelvoManagerDidPaused(m); });
        });
    };
    return events;
}

// Ends an established tunnel. While Connecting it does nothing; that case belongs to cancelVPN.
// Unlike a cancel, it reports Disconnected after the hang-up has returned.
void KelvoManager::disconnectVPN() {
    queue_.async([self = shared_from_this()] {
        std::shared_ptr<Dialer> dialer;
        {
            std::lock_guard lock(self->mutex_);
            if (self->state_ != KelvoVPNState::Connected && self->state_ != KelvoVPNState::Reasserting) return;
            // Raised first, so that a drop caused by our own hang-up is not reported as a lost
            // connection.
            ++self->dialGeneration_;
            dialer = self->dialerLocked();
        }
        self->changeState(KelvoVPNState::Disconnecting);
        dialer->hangUp();
        KelvoConnectionDetails details;
        {
            std::lock_guard lock(self->mutex_);
            details = self->details_.value_or(KelvoConnectionDetails{});
            details.disconnectionType = 1;
            details.isDisconnectedManually = true;
            self->details_ = details;
            self->connected_.reset();
            self->connectedTime_.reset();
        }
        self->changeState(KelvoVPNState::Disconnected);
        self->withDelegate([&](KelvoManagerDelegate& d) { d.kelvoManagerDidDisconnect(details); });
    });
}

void KelvoManager::cancelVPN() {
    queue_.async([self = shared_from_this()] {
        std::shared_ptr<Dialer> dialer;
        KelvoConnectionDetails details;
        {
            std::lock_guard lock(self->mutex_);
            // A cancel read Connecting and may meet the connect already finished: the user still
            // asked for no connection, so the tunnel ends all the same, reported as cancelled.
            if (self->state_ != KelvoVPNState::Connecting && self->state_ != KelvoVPNState::Reasserting &&
                self->state_ != KelvoVPNState::Connected)
                return;
            // Makes attempt discard the outcome of the dial being cancelled, and with it any
            // fallback still waiting.
            ++self->dialGeneration_;
            dialer = self->dialerLocked();
            details = self->details_.value_or(KelvoConnectionDetails{});
            details.isCancelled = true;
            details.disconnectionType = 2;
            self->details_ = details;
            self->connected_.reset();
            self->connectedTime_.reset();
        }
        // Reported before the hang-up, which may take seconds: the app then drops the kill
        // switch it would load for a connect that finished just before the cancel.
        self->changeState(KelvoVPNState::Disconnected);
        self->withDelegate([&](KelvoManagerDelegate& d) { d.kelvoManagerDidDisconnect(details); });
        dialer->hangUp();
    });
}

// Repeats the last request as a redial, which carries the attempt count on. It does nothing while
// Connecting or Connected, or when there was no connect before.
void KelvoManager::reconnectVPN() {
    queue_.async([self = shared_from_this()] {
        std::optional<KelvoProperties> last;
        {
            std::lock_guard lock(self->mutex_);
            if (self->state_ == KelvoVPNState::Connecting || self->state_ == KelvoVPNState::Connected) return;
            last = self->lastProperties_;
        }
        if (last) self->dial(std::move(*last), true);
    });
}

}  // namespace kelvosdk
