/*
 * Declares a panel whose fields can be read as Qt properties and change only through its own
 * methods, with two signals announcing the changes. Traffic fields move together under
 * trafficChanged, and the three port-forwarding fields under portForwardingChanged. The model
 * supplies account data and requests, while the controller keeps the display text and widget
 * pointers. Construction builds no widgets; loadView creates them, and viewDidLoad then subscribes
 * and starts the first fetch.
 */
#pragma once

#include "appkit/ViewController.h"
#include "foundation/NotificationCenter.h"
#include "panels/ConnectionDetailModel.h"

#include <QColor>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <optional>

// Forward declarations are enough because the header only holds pointers to these widgets.
class QLabel;
class QPushButton;

namespace korvex {

// The dashboard's connection-detail panel: traffic of the running connection and the
// account's port-forwarding status, with the add-on and preferences actions.
class ConnectionDetailController final : public appkit::ViewController {
    Q_OBJECT
    Q_PROPERTY(QString dataIn READ dataIn NOTIFY trafficChanged)
    Q_PROPERTY(QString dataOut READ dataOut NOTIFY trafficChanged)
    Q_PROPERTY(QString dataInUnit READ dataInUnit NOTIFY trafficChanged)
    Q_PROPERTY(QString dataOutUnit READ dataOutUnit NOTIFY trafficChanged)
    Q_PROPERTY(QString ipType READ ipType CONSTANT)
    Q_PROPERTY(bool isDedicatedConnection READ isDedicatedConnection CONSTANT)
    Q_PROPERTY(QColor iksStatusTextColor READ iksStatusTextColor CONSTANT)
    Q_PROPERTY(QColor p2pStatusTextColor READ p2pStatusTextColor CONSTANT)
    Q_PROPERTY(bool loadingPortForwardingStatus READ loadingPortForwardingStatus NOTIFY portForwardingChanged)
    Q_PROPERTY(QString portForwardingStatus READ portForwardingStatus NOTIFY portForwardingChanged)
    Q_PROPERTY(bool portForwardingStatusUpdated READ portForwardingStatusUpdated NOTIFY portForwardingChanged)

public:
    using PortForwardingStatus = ConnectionDetailModel::PortForwardingStatus;
    // Opens an add-on page in a sheet on the given window; the completion gets the sheet's response.
    using AddonDialogPresenter = std::function<void(appkit::Window*, QUrl, std::function<void(int)>)>;

    // Builds the default model and passes it to the constructor below, which accepts a ready-made
    // one.
    explicit ConnectionDetailController(QObject* parent = nullptr);
    ConnectionDetailController(ConnectionDetailModel model, QObject* parent = nullptr);
    ~ConnectionDetailController() override;

    const ConnectionDetailModel& model() const { return model_; }

    QString dataIn() const { return dataIn_; }
    QString dataOut() const { return dataOut_; }
    QString dataInUnit() const { return dataInUnit_; }
    QString dataOutUnit() const { return dataOutUnit_; }
    const std::optional<QString>& dialedProtocol() const { return dialedProtocol_; }
    const std::optional<QString>& iksStatus() const { return iksStatus_; }
    const std::optional<QString>& p2pStatus() const { return p2pStatus_; }
    const std::optional<QString>& quantumResistantStatus() const { return quantumResistantStatus_; }
    const std::optional<QString>& obfuscationStatus() const { return obfuscationStatus_; }
    QString ipType() const { return ipType_; }
    bool isDedicatedConnection() const { return isDedicatedConnection_; }
    QColor iksStatusTextColor() const { return iksStatusTextColor_; }
    QColor p2pStatusTextColor() const { return p2pStatusTextColor_; }
    bool loadingPortForwardingStatus() const { return loadingPortForwardingStatus_; }
    QString portForwardingStatus() const { return portForwardingStatus_; }
    bool portForwardingStatusUpdated() const { return portForwardingStatusUpdated_; }

    // Running byte totals since the connection started, each direction shown on its own.
    void showTraffic(std::uint64_t bytesIn, std::uint64_t bytesOut);
    // Gives at most two decimals with no trailing zeros, so 0.25 stays "0.25" and 3.10 becomes
    // "3.1".
    static QString formatted(double value);
    // Returns an empty string for a number that has no unit.
    static QString unitName(int unit);

    // Replaces the add-on sheet; without one the panel's own AddonDialog is shown.
    static void setAddonDialogPresenter(AddonDialogPresenter presenter);

    void showPreferencesScreen();
    void infoButtonClicked() {}
    // Offers the add-on's details only to an account without a dedicated server.
    void buyDedicatedIpButtonClicked();
    void buyPortForwardingButtonClicked();
    // Runs the whole status request again, including the check for users who are not migrated.
    void retryButton();

signals:
    // Emitted on each traffic update, even when the rounded text comes out the same.
    void trafficChanged();
    // Emitted twice per fetch: once when loading starts and once when the outcome is stored.
    void portForwardingChanged();

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    // Receives totals from the notification and passes them to showTraffic on the main queue.
    void kelvoDataTransmitted(const foundation::Notification& notification);
    void fetchPortForwardingStatus();
    // The one place that ends loading; each fetch outcome has to pass through it, or the panel
    // would stay on the loading text.
    void applyPortForwardingStatus(const PortForwardingStatus& status);
    // The link is taken by value because it has to last until the sheet is answered.
    void openAddonDialog(const QUrl& page, const std::string& addonName, QUrl link);
    void handleAddonDialogResponse(int response, const std::string& addonName, const QUrl& link);
    void trackAddon(AnalyticsEvent event, const std::string& addonName) const;
    // Does nothing until loadView has created the widgets, and can be called repeatedly since it
    // only copies fields into them.
    void refreshView();

    ConnectionDetailModel model_;
    // Already formatted text, not a number. refreshView compares it with "0" to choose the "0 B"
    // form, so a zero must stay exactly "0".
    QString dataIn_ = "0";
    QString dataOut_ = "0";
    QString dataInUnit_ = "KB";
    QString dataOutUnit_ = "KB";
    std::optional<QString> dialedProtocol_;
    std::optional<QString> iksStatus_;
    QColor iksStatusTextColor_ = QColor::fromRgbF(1.0f, 0.09f, 0.267f, 1.0f);
    std::optional<QString> p2pStatus_;
    QColor p2pStatusTextColor_ = QColor::fromRgbF(1.0f, 0.09f, 0.267f, 1.0f);
    std::optional<QString> quantumResistantStatus_;
    std::optional<QString> obfuscationStatus_;
    // Exposed as a CONSTANT property and copied into its label once, so a later assignment would
    // reach neither bindings nor the label.
    QString ipType_ = "Shared";
    bool isDedicatedConnection_ = false;
    bool loadingPortForwardingStatus_ = false;
    QString portForwardingStatus_;
    // False after a Retry outcome, which is what brings up the retry button. It is not reset when
    // a new fetch starts.
    bool portForwardingStatusUpdated_ = false;

    // This and the three pointers below are null until loadView runs. The widgets are children of
    // the panel's view, which deletes them, so they must not be deleted here.
    QLabel* received_ = nullptr;
    QLabel* sent_ = nullptr;
    QLabel* portStatus_ = nullptr;
    QPushButton* retry_ = nullptr;
    // Before the observer tokens, so it outlives them: a token waits for a callback running
    // on the engine's thread, and that callback copies this guard.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    foundation::ObserverToken trafficToken_;
    foundation::ObserverToken feedbackToken_;
};

}  // namespace korvex
