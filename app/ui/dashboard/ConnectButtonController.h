/*
 * Declares the view controller for an animated connect button with a status label, and the model
 * that carries out the connect. The model is held by value and reached through model(), so a
 * reference to it must not outlive the controller. The widgets sit in QPointers, which turn null
 * when Qt deletes the widget, so the widget accessors can return null while the controller is
 * still alive.
 */
#pragma once

#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <string>

#include "appkit/AnimationView.h"
#include "shell/BaseViewController.h"
#include "dashboard/ConnectButtonModel.h"
#include "engine/KelvoConnectionState.h"
#include "foundation/NotificationCenter.h"

#include <QLabel>
#include <QPushButton>

namespace korvex {

// The large animated connect button and the status label under it.
class ConnectButtonController final : public BaseViewController, public ConnectButtonModelDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConnectButtonController)
    Q_PROPERTY(QString connectionStatus READ connectionStatus WRITE setConnectionStatus NOTIFY connectionStatusChanged)

public:
    explicit ConnectButtonController(QObject* parent = nullptr);
    ~ConnectButtonController() override;

    QString connectionStatus() const { return connectionStatus_; }
    void setConnectionStatus(const QString& status);

    void applyState(KelvoConnectionState state, const std::optional<std::string>& connectionId);
    void refreshFromEngine();
    void toggleConnection();

    ConnectButtonModel& model() { return model_; }
    QPushButton* buttonConnect() const { return buttonConnect_; }
    QLabel* labelStatus() const { return labelStatus_; }
    appkit::AnimationView* animationView() const { return animationView_; }
    // The animation file last started, for the look's checks.
    QString playingAnimation() const { return playing_; }

    inline static const QString seguePreferences = "seguePreferences";

signals:
    void connectionStatusChanged(const QString& status);

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    enum class Step { connected, connectedLoop, connecting, connectingLoop, disconnected };
    void play(Step step);

    // Destroying the controller destroys this model and its alive flag, so a connect still waiting
    // for a recommendation under this model is dropped instead of dialing.
    ConnectButtonModel model_;
    QPointer<appkit::AnimationView> animationView_;
    std::optional<std::string> playedConnectingForId_;
    QString connectionStatus_;
    QPointer<QPushButton> buttonConnect_;
    QPointer<QLabel> labelStatus_;
    QString playing_;
    unsigned playGeneration_ = 0;
    // The tokens are declared last, so they are destroyed before the widget pointers and the model
    // above.
    foundation::ObserverToken stateObserver_;
    foundation::ObserverToken preferencesObserver_;
    foundation::ObserverToken initializedObserver_;
};

}  // namespace korvex
