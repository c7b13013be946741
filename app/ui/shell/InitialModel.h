#pragma once

#include "foundation/AppPreferences.h"
#include "foundation/ConnectionAttribution.h"
#include "foundation/NotificationCenter.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/Server.h"
#include "foundation/Error.h"
#include "foundation/User.h"
#include "shell/UpdateRequirement.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

class NetworkingProtocol;
class KelvoDataFetcher;

// The start-up model of the root scene: it turns the version check, the VPN state and the
// sign-in state into a status for its delegate, and runs auto-connect once per launch
// after the SDK reports itself ready.
class InitialModel final {
public:
    struct Status {
        enum class Kind {
            UpdateAvailable,
            ForceUpdateAvailable,
            LoggedIn,
            LoggedOut,
            AppUptoDate,
            ForceUpdateAvailableAndConnected,
        };
        Kind kind;
        std::string version{};
        std::string releaseNote{};
        friend bool operator==(const Status&, const Status&) = default;
    };

    class Delegate {
    public:
        virtual ~Delegate() = default;
        // Called on any thread.
        virtual void didChangeStatus(const Status& status) = 0;
    };

    struct ConnectRequest {
        ServerPointer server;
        ConnectVia via;
        SelectedInterface interface;
    };

    // What the model asks of the engine.
    struct Engine {
        std::function<std::int64_t()> currentVPNStatus;
        std::function<void()> refreshRecommendedLocation;
        std::function<void()> fetchLocations;
        std::function<void(const ConnectRequest&)> connectToServer;
        // Names the account's dedicated server after its country and stores it.
        std::function<void(const ServerPointer&)> storeDedicatedServer;
        // Whether the SDK already announced itself ready; any thread.
        std::function<bool()> sdkInitialized;
        // The start-up account checks of a signed-in user, against the backend.
        std::function<void()> runLaunchChecks;
    };

    struct DedicatedIPDetail {
        std::string ip;
        std::string host;
        std::string countryISO;
        static DedicatedIPDetail decode(const nlohmann::json& json);
    };
    // {"dedicated_ip_detail": {"ip", "host", "country_iso"}}, all required.
    struct DedicatedIpResponseModel {
        DedicatedIPDetail dedicatedIPDetail;
        static DedicatedIpResponseModel decode(const nlohmann::json& json);
        static std::span<const std::string_view> jsonKeys();
    };
    static constexpr std::string_view VPNAccountDidChangeNotification = "VPNAccountDidChangeNotification";

    static constexpr double autoConnectDelay = 3.0;
    static constexpr std::string_view ShowDashboard = "ShowDashboard";

    InitialModel(AppPreferences appPreferences, User user, PreservedPreferences preference, Engine engine);
    ~InitialModel();
    InitialModel(const InitialModel&) = delete;
    InitialModel& operator=(const InitialModel&) = delete;

    void setDelegate(Delegate* delegate) { delegate_.store(delegate); }
    const Engine& engine() const { return engine_; }

    // Registers every value transformer the scenes bind through, each under its class name.
    static void registerValueTransformers();
    // True when the stored data came from an older data model: the user was signed out and
    // the bundle's version stored. The first launch stores the bundle's version and answers false.
    bool checkDataStoreVersion();
    // The refusals of the launch's auto-connect that concern the account get their sheet;
    // every other error shows nothing.
    static void handleConnectError(const std::optional<foundation::Error>& error);
    // Delivers the cached SDK list at once, so the stored locations stay until the SDK answers.
    static void loadLocations(const std::shared_ptr<KelvoDataFetcher>& fetcher);
    bool showDashboard() const { return showDashboard_.load(); }

    // The silent version check of the launch, with the profile of a signed-in account. The
    // client is kept for the dedicated-IP requests that follow.
    void checkForUpdate(NetworkingProtocol& networking);
    // Refreshes the stored profile over the sign-in road; an account not yet on the web
    // sign-in fetches nothing.
    static void fetchProfile();
    bool busy() const;

    // The request the stored settings ask for at launch, if any.
    std::optional<ConnectRequest> autoConnectRequest() const;
    void autoConnect();

    void handleSDKInitialized();
    void handleLoggedInChange(const foundation::Notification& notification);
    void handleVersionReply(const foundation::Notification& notification);
    void handleStateChange(std::int64_t state, bool manualDisconnection);
    void fetchDedicatedIp();
    void handleDedicatedIpReply(foundation::Expected<DedicatedIpResponseModel> reply);

private:
    void addObservers();
    void report(const Status& status);

    AppPreferences appPreferences_;
    User user_;
    PreservedPreferences preference_;
    Engine engine_;
    NetworkingProtocol* networking_ = nullptr;
    std::atomic<Delegate*> delegate_{nullptr};
    std::atomic<bool> showDashboard_{false};
    std::atomic<bool> autoConnectScheduled_{false};
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<foundation::ObserverToken> observers_;
};

}  // namespace korvex
