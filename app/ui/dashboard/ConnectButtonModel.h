#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "engine/Kelvo.h"
#include "foundation/AppPreferences.h"
#include "foundation/Error.h"
#include "foundation/NotificationCenter.h"

namespace korvex {

class ConnectButtonModelDelegate {
public:
    virtual ~ConnectButtonModelDelegate() = default;
};

// The dashboard's connect to the stored recommended server.
class ConnectButtonModel final {
public:
    // The menu-bar item connects the same way, attributed to its own screen.
    ConnectButtonModel(std::shared_ptr<Kelvo> kelvo, AppPreferences appPreference,
                       SelectedInterfaceScreen screen = SelectedInterfaceScreen::Dashboard);

    // Connects to the stored recommended server. With none stored it asks for a
    // recommendation and connects once that has been stored.
    void connect();
    static void handleConnectError(const std::optional<foundation::Error>& error);

    static constexpr std::chrono::seconds recommendationWaitLimit{30};
    // Whether the app's one pending connect is this model's.
    bool isWaitingForRecommendation() const;

    std::shared_ptr<Kelvo> kelvo;
    AppPreferences appPreference;
    ConnectButtonModelDelegate* delegate = nullptr;

private:
    void connectTo(const ServerPointer& server);
    void waitForRecommendation();

    SelectedInterfaceScreen screen_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvex
