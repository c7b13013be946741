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
#include "foundation/AppError.h"
#include "foundation/AppPreferences.h"
#include "foundation/ConnectionAttribution.h"
#include "foundation/EventTracker.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/Timer.h"
#include "foundation/User.h"
#include "kelvosdk/KelvoManager.h"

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
