#pragma once

// The app's facade over the VPN SDK. Many facades live at once, all over the
// one SDK manager; callbacks handed to the SDK keep their facade alive until
// the SDK answers.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "engine/ErrorSender.h"
#include "engine/KelvoConnectionState.h"
#include "engine/KelvoDataFetcher.h"
#include "engine/ProtocolAlertConfig.h"
#include "foundation/AppError.h"
#include "foundation/AppPreferences.h"
#include "foundation/ConnectionAttribution.h"
#include "foundation/EventTracker.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/Timer.h"
#include "foundation/User.h"
#include "kelvosdk/KelvoManager.h"

namespace net {
class ReachabilityMonitor;
}

namespace korvex {

class NetworkingProtocol;

class Kelvo final : public std::enable_shared_from_this<Kelvo> {
public:
    using SelectedInterface = korvex::SelectedInterface;
    using ConnectVia = korvex::ConnectVia;
    using SelectedInterfaceScreen = korvex::SelectedInterfaceScreen;
    using ConnectionInitiatedBy = korvex::ConnectionInitiatedBy;

    struct ConnectionInfo {
        KelvoConnectionState state = KelvoConnectionState::Disconnected;
        std::optional<AppError> error;
        std::optional<std::string> connectedTo;
        std::optional<std::string> connectedIp;
        std::optional<std::string> connectionId;
        bool cancelled = false;
        bool manualDisconnection = false;
        std::optional<std::string> connectionDns;
        std::string selectedProtocol;
        std::optional<std::string> dialedProtocol;
        std::optional<bool> quantumResistentServer;
        std::optional<bool> obfuscationEnabled;
    };

    struct DataTransmission {
        std::uint64_t bitsIn = 0;
        std::uint64_t bitsOut = 0;
    };

    struct ConnectedInfo {
        std::optional<std::string> locationName;
        std::optional<std::string> isoCode;
        std::optional<std::string> ip;
        friend bool operator==(const ConnectedInfo&, const ConnectedInfo&) = default;
    };

    // A count scaled for display: unit 0 bytes, 1 KB, 2 MB, 3 GB, 4 TB.
    struct ScaledCount {
        double value = 0;
        int unit = 0;
        friend bool operator==(const ScaledCount&, const ScaledCount&) = default;
    };

    static constexpr std::string_view ErrorDomain = "KorvexVPNErrorDomain";

    // Every connect request ends in exactly one call of its completion: no
    // error for a request the SDK took (or the protocol sheet shown instead),
    // else the refusal or failure.
    using ConnectCompletion = std::function<void(std::optional<foundation::Error>)>;
    // Connect requests that cannot reach the SDK, in ErrorDomain.
    static constexpr std::int64_t CityNotCachedCode = 4011;
    static constexpr std::int64_t ServerNotConnectableCode = 4012;
    static constexpr std::int64_t ConnectFailedCode = 4013;
    static constexpr std::int64_t CountryNotCachedCode = 4014;

    // Presents the protocol sheet on the app's first window; called on the
    // main queue. Installed by the interface; without one nothing is shown.
    using ProtocolAlertPresenter = std::function<void(ProtocolAlertConfig)>;
    static void setProtocolAlertPresenter(ProtocolAlertPresenter presenter);

    Kelvo(std::shared_ptr<kelvosdk::KelvoManager> kelvoManager, ErrorSender sentry,
          std::shared_ptr<KelvoDataFetcher> kelvoDataFetcher, User user, AppPreferences appPreference,
          EventTracker eventTracker, PreservedPreferences preservedPreferences,
          std::shared_ptr<NetworkingProtocol> networkingManager);

    // Over the SDK's shared manager, fresh standard stores and the process-wide networking client.
    static std::shared_ptr<Kelvo> makeDefault();

    // Configures the SDK, installs a new state listener and hands over the
    // stored credential when the user is signed in with one.
    static void initializeSDK(const User& user);

    ConnectionInfo connectionInfo() const;
    static std::pair<ScaledCount, ScaledCount> formatByteCount(std::uint64_t received, std::uint64_t sent);
    std::optional<std::string> lastConnectionCode() const;

    void connectToServer(ServerPointer server, ConnectVia connectVia, SelectedInterfaceScreen selectedInterfaceScreen,
                         ConnectionInitiatedBy connectionInitiatedBy, SelectedInterface selectedInterface,
                         bool forceIKEv2, bool refuseIfActive, ConnectCompletion completion);
    void quickConnect(ConnectVia connectVia, SelectedInterfaceScreen selectedInterfaceScreen,
                      ConnectionInitiatedBy connectionInitiatedBy, SelectedInterface selectedInterface,
                      bool refuseIfActive, ConnectCompletion completion);
    void connectToCountry(kelvosdk::KelvoCountry country, LastConnection lastConnection, bool refuseIfActive,
                          ConnectCompletion completion);
    void connectToCity(ServerPointer server, LastConnection lastConnection, bool refuseIfActive,
                       ConnectCompletion completion);
    std::optional<kelvosdk::KelvoProtocol> dedicatedIPProtocol(bool forceIKEv2) const;
    static std::vector<kelvosdk::KelvoCity> matchingCities(const std::vector<kelvosdk::KelvoCountry>& countries,
                                                           const Server& server);

    void connect(kelvosdk::KelvoProperties properties, std::optional<LastConnection> lastConnection,
                 bool refuseIfActive, ConnectCompletion completion);
    kelvosdk::KelvoProperties& configureProperties(kelvosdk::KelvoProperties& properties,
                                                   const std::optional<LastConnection>& lastConnection) const;
    // Presents the sheet on the main queue; the connect attempt is over.
    void showProtocolAlert() const;
    void connectSucceeded(const kelvosdk::KelvoProperties& properties, const ConnectCompletion& completion) const;
    void connectFailed(const std::optional<foundation::Error>& error, const std::optional<std::string>& previousId,
                       const std::optional<LastConnection>& lastConnection,
                       const std::optional<LastConnection>& previousLastConnection,
                       const ConnectCompletion& completion);

    // The absolute time of the platform clock (seconds since 2001-01-01 UTC) as shortest decimal text.
    static std::string newConnectionId();
    // True without a monitor, and while the monitor has not yet learnt the network's state.
    static bool isNetworkReachable();

    void refreshRecommendedLocation();
    void recommendedLocationFailed(std::optional<foundation::Error> error);
    void getConnectedLocation(std::function<void(foundation::Expected<ConnectedInfo>)> completion);
    void pingDedicatedIPServer();
    void updateOnDemandConfiguration();
    // Answers on the main queue.
    void isKillSwitchActive(std::function<void(bool)> completion);

    std::shared_ptr<kelvosdk::KelvoManager> kelvoManager;
    ErrorSender sentry;
    std::shared_ptr<KelvoDataFetcher> kelvoDataFetcher;
    User user;
    AppPreferences appPreference;
    EventTracker eventTracker;
    PreservedPreferences preservedPreferences;
    std::shared_ptr<foundation::Timer> timer;
    std::shared_ptr<NetworkingProtocol> networkingManager;

private:
    void storeRecommended(const ServerPointer& server);
    void recommendedFailure(std::int64_t code, std::string_view text);
};

}  // namespace korvex
