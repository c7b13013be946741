#pragma once

#include <optional>

#include "appkit/TabViewController.h"
#include "engine/ConnectionModel.h"
#include "engine/Kelvo.h"
#include "foundation/AppError.h"
#include "foundation/AppPreferences.h"
#include "foundation/NotificationCenter.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/User.h"
#include "foundation/Value.h"

namespace korvex {

// The dashboard's two pages: its content (tab 0) and the troubleshooting page
// (tab 1). It also tells the user when a connection comes up or ends.
class ConnectionStateViewController final : public appkit::TabViewController {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConnectionStateViewController)

public:
    // Takes ownership of both pages.
    ConnectionStateViewController(appkit::ViewController* content, appkit::ViewController* troubleshoot,
                                  QObject* parent = nullptr);
    ~ConnectionStateViewController() override;

    void handleVPNState(const Kelvo::ConnectionInfo& info);
    void showTroubleshoot(const std::any& object);
    void handlePasswordChanged(const std::any& object);

    // What the last troubleshooting request carried, for the troubleshooting page.
    const std::optional<foundation::Dictionary>& utcProperties() const { return utcProperties_; }
    const std::optional<AppError>& error() const { return error_; }

    ConnectionModel model;

protected:
    void viewDidLoad() override;

private:
    void addObservers();
    void notifyConnected();
    void notifyDisconnected(const Kelvo::ConnectionInfo& info);

    std::optional<foundation::Dictionary> utcProperties_;
    std::optional<AppError> error_;
    std::vector<foundation::ObserverToken> observers_;
};

}  // namespace korvex
