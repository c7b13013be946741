#pragma once

#include "engine/Kelvo.h"
#include "foundation/AppPreferences.h"
#include "foundation/EventTracker.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/VPNProtocol.h"
#include "kit/Alert.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace appkit {
class Window;
}

namespace korvex {

class ProtocolsModelDelegate {
public:
    virtual ~ProtocolsModelDelegate() = default;
    // The window the model's sheets attach to; none shows no sheet.
    virtual appkit::Window* sheetWindow() = 0;
    virtual void selectedProtocolChanged(VPNProtocol protocol) = 0;
};

// The Protocols pane's logic: the manual protocol, the reconnect question while connected,
// and the two packet-tunnel extensions' statuses condensed into one.
class ProtocolsModel final {
public:
    ProtocolsModel(PreservedPreferences preservedPreference, AppPreferences appPreferences,
                   std::shared_ptr<Kelvo> kelvo, EventTracker eventTracker, Alert::Connect connect = Alert::engineConnect());
    static ProtocolsModel makeDefault();

    PreservedPreferences preservedPreference;
    AppPreferences appPreferences;
    std::shared_ptr<Kelvo> kelvo;
    EventTracker eventTracker;
    ProtocolsModelDelegate* delegate = nullptr;
    bool isProtocolChanged = true;

    void selectProtocol(VPNProtocol protocol);
    // beforeReconnect runs on acceptance, before the reconnect is asked for, so a setting the
    // answer changes is stored before the engine reads it.
    void promptReconnect(VPNProtocol protocol, std::function<void(bool)> completion,
                         std::function<void()> beforeReconnect = {});
    // 0 to 4; a stored value outside 0..4 reads as 5 and makes the result 0.
    std::int64_t systemExtensionStatus() const;
    // The error code the extension row names: OpenVPN's when it failed, else WireGuard's, else 0.
    std::int64_t extensionErrorCode() const;
    void trackExtensionLiveChat(const std::string& type) const;
    static void showReconnectError(const std::optional<foundation::Error>& error, const Alert::ConnectRequest& request);

    bool isConnected() const;

private:
    Alert::Connect connect_;
};

std::string_view extensionStatusName(std::int64_t status);

}  // namespace korvex
