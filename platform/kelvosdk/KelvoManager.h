#pragma once

// The VPN SDK's process-wide manager. Every delegate call, block and answer
// runs on the stand-in's own threads, and of each request's completion and
// error block exactly one runs, once. The connection is a state machine on
// the manager's queue; latency probes run on a queue of their own.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "foundation/Error.h"
#include "kelvosdk/ConnectionTypes.h"
#include "kelvosdk/Dialer.h"
#include "kelvosdk/Inventory.h"
#include "kelvosdk/KelvoManagerDelegate.h"
#include "kelvosdk/SdkQueue.h"
#include "kelvosdk/SdkError.h"

namespace kelvosdk {

class KelvoControl;

class KelvoManager final : public std::enable_shared_from_this<KelvoManager> {
public:
    // The dial error when the connectivity check finds no network.
    static constexpr std::int64_t NoNetworkCode = codeOf(SdkErrorCode::noNetwork);

    using ErrorBlock = std::function<void(std::optional<foundation::Error>)>;
    using TextCompletion = std::function<void(std::optional<std::string>)>;
    using StateHandler = std::function<void(std::int64_t state)>;
    using PacketsHandler =
        std::function<void(std::optional<std::uint64_t> received, std::optional<std::uint64_t> sent)>;
    using LocationBlock = std::function<void(std::optional<KelvoLocation>)>;

    // Makes the manager on first use and configures it again on later calls.
    static std::shared_ptr<KelvoManager> sharedInstanceWithKelvoConfiguration(KelvoConfiguration configuration);
    static std::shared_ptr<KelvoManager> sharedInstance();

    ~KelvoManager();
    KelvoManager(const KelvoManager&) = delete;
    KelvoManager& operator=(const KelvoManager&) = delete;

    KelvoConfiguration configuration() const;

    void setDelegate(std::weak_ptr<KelvoManagerDelegate> delegate);
    std::shared_ptr<KelvoManagerDelegate> delegate() const;
    // Whether a delegate has been told that the manager is ready; true from just before
    // that call on. Any thread.
    bool isInitialized() const { return initialized_.load(); }
    void setStateDidChangedHandler(StateHandler handler);
    void setOnPacketsTransmitted(PacketsHandler handler);
    void setExcludeProtocols(std::vector<KelvoProtocol> protocols);
    std::vector<KelvoProtocol> excludeProtocols() const;
    void setKelvoCredential(KelvoCredential credential);

    std::int64_t getCurrentVPNStatus() const;
    std::optional<KelvoConnectionDetails> kelvoConnectionDetails() const;
    std::optional<std::chrono::system_clock::time_point> getConnectedTime() const;

    // While connecting or connected, a connect for another request moves the connection
    // there (the kill switch's rules stay loaded); the same request again answers 5043.
    void connectWithProperties(KelvoProperties properties, TextCompletion completion, ErrorBlock errorBlock);
    // When on, each dial first checks that the network is reachable.
    void setDoCheckInternetConnectivity(bool check);
    void disconnectVPN();
    void cancelVPN();
    void reconnectVPN();

    void getCountriesWithSuccess(std::function<void(std::optional<std::vector<KelvoCountry>>)> success,
                                 ErrorBlock errorBlock);
    void getRecommendedLocation(LocationBlock success, ErrorBlock errorBlock);
    void getConnectedLocation(LocationBlock success, ErrorBlock errorBlock);
    void pingDedicatedIPServer(KelvoDedicatedIPServerPing ping,
                               std::function<void(std::optional<KelvoDedicatedIPServerPing>)> success,
                               ErrorBlock errorBlock);

    void setOnDemandConfiguration(KelvoOnDemandConfiguration configuration);
    std::optional<KelvoOnDemandConfiguration> onDemandConfiguration() const;
    void updateOnDemandVpnStatusWithCompletion(TextCompletion completion, ErrorBlock errorBlock);

    // Latencies of the lists' data centres (0 where a measurement failed); a
    // country or city takes the best of its data centres.
    void getOptimizedCountries(std::vector<KelvoCountry> countries,
                               std::function<void(std::vector<KelvoCountry>)> response);
    void getOptimizedCities(std::vector<KelvoCity> cities, std::function<void(std::vector<KelvoCity>)> response);
    // The same measurements as the SDK answers them: once, on the probe thread, with
    // the measured list, or without a list and with the error when the request failed.
    using CountriesAnswer =
        std::function<void(std::optional<std::vector<KelvoCountry>>, std::optional<foundation::Error>)>;
    using CitiesAnswer = std::function<void(std::optional<std::vector<KelvoCity>>, std::optional<foundation::Error>)>;
    void getOptimizedCountries(std::vector<KelvoCountry> countries, CountriesAnswer response);
    void getOptimizedCities(std::vector<KelvoCity> cities, CitiesAnswer response);

    // The dial seam: the given dialer, or with nullptr the process's dial control.
    void setDialer(std::shared_ptr<Dialer> dialer);
    // The SDK's dial control, for every manager without a dialer of its own: the given
    // dialer, or with nullptr (as the app runs) the one dialling through the
    // network-extension service.
    static void setDialControl(std::shared_ptr<Dialer> dialer);

private:
    friend class KelvoControl;
    template <class T>
    using Scripted = std::variant<std::monostate, std::optional<T>, std::optional<foundation::Error>>;

    struct Target {
        DialTarget dial;
        // The protocols to try next when this dial fails.
        std::vector<std::string> fallbacks;
        std::optional<std::string> country;
        std::optional<KelvoCity> city;
    };

    explicit KelvoManager(KelvoConfiguration configuration);
    static std::shared_ptr<KelvoManager> releaseShared();

    // Runs f with the delegate held strongly for the whole call.
    void withDelegate(const std::function<void(KelvoManagerDelegate&)>& f);
    void changeState(KelvoVPNState state);
    void dial(KelvoProperties properties, bool redial, bool moving = false);
    void hangUpForMove();
    void attempt(Target target, std::uint64_t generation, std::shared_ptr<Dialer> dialer);
    void finishDial(const Target& target, foundation::Expected<void> outcome);
    std::shared_ptr<Dialer> dialerLocked();
    bool isExcludedLocked(const std::string& slug) const;
    // What a dial reports once it is up, bound to that dial.
    DialEvents eventsFor(std::uint64_t generation);
    std::optional<Target> resolve(const KelvoProperties& properties, foundation::Error& failure);
    std::string chooseProtocol(const KelvoProperties& properties) const;
    const Inventory& inventoryLocked();
    KelvoLocation locationOf(const Target& target) const;
    std::int64_t latencyOf(const std::string& address);
    void measure(std::optional<std::vector<KelvoDatacenters>>& centres, std::int64_t& best);
    // On the probe queue: each place's data centres measured, or, where it may fail, the probing's failure.
    template <typename Place, typename Centres>
    void measurePlaces(std::vector<Place> places,
                       std::function<void(std::optional<std::vector<Place>>, std::optional<foundation::Error>)> response,
                       Centres centresOf, bool mayFail);

    mutable std::mutex mutex_;
    std::atomic<bool> initialized_{false};
    KelvoConfiguration configuration_;
    std::weak_ptr<KelvoManagerDelegate> delegate_;
    StateHandler stateHandler_;
    PacketsHandler packetsHandler_;
    std::vector<KelvoProtocol> excluded_;
    std::optional<KelvoCredential> credential_;
    KelvoVPNState state_ = KelvoVPNState::Disconnected;
    std::optional<KelvoConnectionDetails> details_;
    std::optional<Target> connected_;
    std::optional<std::chrono::system_clock::time_point> connectedTime_;
    std::optional<KelvoProperties> lastProperties_;
    std::optional<std::string> lastDialedProtocol_;
    std::uint64_t dialGeneration_ = 0;
    bool checkInternet_ = false;
    std::optional<KelvoOnDemandConfiguration> onDemand_;
    // Set by setDialer; otherwise defaultDialer_, made on first dial.
    std::shared_ptr<Dialer> dialer_;
    std::shared_ptr<Dialer> defaultDialer_;
    std::optional<Inventory> inventory_;

    // Scripted by KelvoControl.
    Scripted<std::vector<KelvoCountry>> countriesScript_;
    Scripted<KelvoLocation> recommendedScript_;
    Scripted<KelvoLocation> connectedLocationScript_;
    Scripted<KelvoDedicatedIPServerPing> pingScript_;
    std::deque<foundation::Error> connectErrors_;
    std::deque<foundation::Error> dialErrors_;
    std::map<std::string, std::int64_t, std::less<>> latencies_;
    std::chrono::milliseconds probeTimeout_{1000};
    // Set: latency requests answer without a list, with this error.
    std::optional<foundation::Error> latencyFailure_;

    SdkQueue probes_{"kelvosdk.latency"};
    SdkQueue queue_{"kelvosdk.manager"};
};

}  // namespace kelvosdk
