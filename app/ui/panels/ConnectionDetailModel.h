#pragma once

#include "api/NetworkingProtocol.h"
#include "api/WebLink.h"
#include "foundation/AppPreferences.h"
#include "foundation/EventTracker.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/User.h"
#include "panels/PanelLinks.h"

#include <QUrl>

#include <array>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

namespace korvex {

// The connection-detail panel's account side: the port-forwarding status from the
// backend and the add-on pages.
class ConnectionDetailModel final {
public:
    struct PortForwardingResponseModel {
        enum class Status { Active, Disabled, Expired };

        bool allOpened = false;
        bool allBlocked = false;
        bool blockAllExcept = false;
        std::string enabledPorts;
        Status status = Status::Active;
        std::string expiryDate;

        static PortForwardingResponseModel decode(const nlohmann::json& json);
        static std::span<const std::string_view> jsonKeys();
    };

    struct PortForwardingStatus {
        enum class Kind { AllBlockedExpect, AllOpened, AllBlocked, FailedToLoad, Retry };
        Kind kind = Kind::FailedToLoad;
        std::string ports;  // AllBlockedExpect only

        static PortForwardingStatus AllBlockedExpect(std::string ports) { return {Kind::AllBlockedExpect, std::move(ports)}; }
        static PortForwardingStatus AllOpened() { return {Kind::AllOpened, {}}; }
        static PortForwardingStatus AllBlocked() { return {Kind::AllBlocked, {}}; }
        static PortForwardingStatus FailedToLoad() { return {Kind::FailedToLoad, {}}; }
        static PortForwardingStatus Retry() { return {Kind::Retry, {}}; }
        friend bool operator==(const PortForwardingStatus&, const PortForwardingStatus&) = default;
    };

    ConnectionDetailModel(std::shared_ptr<NetworkingProtocol> networkingManager, PreservedPreferences preservedPreference,
                          AppPreferences appPreferences, User user, EventTracker eventTracker, PanelLinks links);
    // Over the shared backend client, fresh standard stores and the default tracker.
    static ConnectionDetailModel makeDefault();

    QUrl addonsURL() const;
    bool hasPortForwardingAddon() const;
    QUrl portForwardingURL() const;
    QUrl getPortForwardingURL() const;
    // The add-on details page shown in the app's add-on sheet: the web-link catalogue's
    // details page (its app-link page host), with the app's query items.
    static QUrl addonDetailsURL(WebLink details);

    // Sends the request; the completion runs on the main queue.
    void getPortForwarding(std::function<void(PortForwardingStatus)> completion);
    void handlePortForwardingResponse(const foundation::Expected<PortForwardingResponseModel>& result,
                                      const std::function<void(PortForwardingStatus)>& completion) const;
    static PortForwardingStatus makePortForwardingStatus(const PortForwardingResponseModel& model);

    PreservedPreferences& preservedPreference() { return preservedPreference_; }
    const PreservedPreferences& preservedPreference() const { return preservedPreference_; }
    const AppPreferences& appPreferences() const { return appPreferences_; }
    const User& user() const { return user_; }
    const EventTracker& eventTracker() const { return eventTracker_; }

private:
    std::shared_ptr<NetworkingProtocol> networkingManager_;
    PreservedPreferences preservedPreference_;
    AppPreferences appPreferences_;
    User user_;
    EventTracker eventTracker_;
    PanelLinks links_;
};

}  // namespace korvex
