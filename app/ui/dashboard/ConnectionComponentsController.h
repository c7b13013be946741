#pragma once

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/BaseViewController.h"
#include "dashboard/ConnectButtonModel.h"
#include "dashboard/ConnectionComponentsModel.h"
#include "foundation/AppError.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Timer.h"

#include <QLabel>
#include <QPushButton>

namespace korvex {

// The upper part of the dashboard: the state's title and subtitle, the shown
// location with its flag, the protocol of the running connection and the
// connected time.
class ConnectionComponentsController : public BaseViewController, public ConnectButtonModelDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConnectionComponentsController)

public:
    explicit ConnectionComponentsController(QObject* parent = nullptr);
    ~ConnectionComponentsController() override;

    inline static const QString segueConnectionDetail = "segueConnectionDetail";

    // Where the dashboard's panels and top bar plug in. The detail panel opens and
    // closes through the first two, on the page that holds it; the others hear what
    // the section heard.
    std::function<void(ConnectionComponentsController&)> openConnectionDetail;
    std::function<void(ConnectionComponentsController&)> closeConnectionDetail;
    std::function<void(ConnectionComponentsController&)> checkExpiryHandler;
    std::function<void(ConnectionComponentsController&, const Kelvo::ConnectionInfo&)> unableToConnectHandler;
    std::function<void(ConnectionComponentsController&, const foundation::Notification&)> reachabilityHandler;

    virtual void showRecommendedServer();
    void getConnectedLocation();
    virtual void handleVPNState(const Kelvo::ConnectionInfo& info, const foundation::Dictionary& userInfo);
    virtual void updateTitles(KelvoConnectionState state);
    virtual void showProtocol();
    virtual void hideProtocol();
    virtual void showConnectionDetail();
    virtual void dismissPresentedControllers();
    void recommendedLocation();
    // "seguePreferences": the preferences page, on its Advanced tab (2) or its Protocols tab (1).
    void openPreferences(int tabIndex);
    void showPreferencesScreen();
    void prepareForSegue(appkit::StoryboardSegue& segue, QObject* sender) override;
    // The tab the preferences page was last asked to open on.
    int preferencesTabIndex() const { return preferencesTabIndex_; }
    void connectionRequested(const std::any& object);

    const ServerPointer& requestedServer() const { return requestedServer_; }
    void setRequestedServer(ServerPointer server) { requestedServer_ = std::move(server); }
    const std::optional<AppError>& error() const { return error_; }
    const std::optional<foundation::Dictionary>& utcProperties() const { return utcProperties_; }
    bool isTimerRunning() const { return timer_ && timer_->isValid(); }
    const std::optional<std::string>& locationLoadedForId() const { return locationLoadedForId_; }
    QString connectedTimeText() const;
    // The protocol line's name for an SDK protocol slug or name.
    static QString protocolName(const std::string& protocol);

    ConnectionComponentsModel& model() { return model_; }
    ConnectButtonModel& connectButtonModel() { return connectButtonModel_; }

    QLabel* lblTitle() const { return lblTitle_; }
    QLabel* lblSubTitle() const { return lblSubTitle_; }
    QLabel* recommendedName() const { return recommendedName_; }
    QLabel* recommendedImgView() const { return recommendedImgView_; }
    QPushButton* recommendedBtn() const { return recommendedBtn_; }
    QLabel* connectionTimer() const { return connectionTimer_; }
    QLabel* connectionProtocolTitle() const { return connectionProtocolTitle_; }
    QLabel* connectionProtocol() const { return connectionProtocol_; }
    QPushButton* connectionProtocolBtn() const { return connectionProtocolBtn_; }
    QLabel* backgroundImageView() const { return backgroundImageView_; }
    // Where the panels that sit under the section go.
    QWidget* panelSlot() const { return panelSlot_; }

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidAppear() override;

private:
    void kelvoInitialized();
    void startConnectionTimer();
    void refreshConnectedTime();
    void stopTimer();
    void showLocation(const std::string& name, const std::string& code, bool styled);
    static QString locationText(const ServerPointer& server);
    static PreservedPreferences preserved() { return PreservedPreferences::makeStandard(); }

    QPointer<QLabel> backgroundImageView_;
    QPointer<QLabel> connectionTimer_;
    QPointer<QLabel> connectionProtocolTitle_;
    QPointer<QLabel> connectionProtocol_;
    QPointer<QPushButton> connectionProtocolBtn_;
    QPointer<QLabel> lblTitle_;
    QPointer<QLabel> lblSubTitle_;
    QPointer<QPushButton> recommendedBtn_;
    QPointer<QLabel> recommendedImgView_;
    QPointer<QLabel> recommendedName_;
    QPointer<QWidget> panelSlot_;
    std::optional<std::string> locationLoadedForId_;
    ConnectButtonModel connectButtonModel_;
    ConnectionComponentsModel model_;
    std::optional<AppError> error_;
    std::optional<foundation::Dictionary> utcProperties_;
    std::shared_ptr<foundation::Timer> timer_;
    ServerPointer requestedServer_;
    int preferencesTabIndex_ = 1;
    // The VPN account the page last knew, so that only a switch hides the bar.
    std::optional<std::string> vpnAccount_;
    std::vector<foundation::ObserverToken> observers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvex
