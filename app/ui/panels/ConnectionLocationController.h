/*
 * Declares the location panel's controller, which keeps everything on show in plain fields and
 * exposes them as properties sharing the stateChanged signal. The accessors read those fields and
 * work without a view; the widgets are a second copy that refreshView fills. The model and the two
 * factories come through the constructor, so the panel can run on substitutes. Member order
 * matters at the end of the class: observer tokens go first on destruction, then the lifetime
 * guard.
 */
#pragma once

#include "appkit/ViewController.h"
#include "engine/KelvoConnectionState.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Timer.h"
#include "panels/ConnectionLocationModel.h"

#include <QPixmap>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QPushButton;
class QWidget;

namespace korvex {

class KillDedicatedSession;

// The dashboard's location panel: the recommended location while disconnected, the
// dialled one while connecting, and the reported one with its IP and connected time
// while connected; a star marks it as a favourite.
class ConnectionLocationController final : public appkit::ViewController {
    Q_OBJECT
    Q_PROPERTY(QString locationName READ locationName NOTIFY stateChanged)
    Q_PROPERTY(bool loadingLocation READ loadingLocation NOTIFY stateChanged)
    Q_PROPERTY(bool buttonFavoriteHidden READ buttonFavoriteHidden CONSTANT)
    Q_PROPERTY(QString ip READ ipText NOTIFY stateChanged)
    Q_PROPERTY(QString connectedTime READ connectedTimeText NOTIFY stateChanged)

public:
    static constexpr double ALPHA_HIDDEN = 0;
    static constexpr double ALPHA_SHOWN = 1.0;
    // Left margins in pixels, applied to the contents of a line through setSpacing.
    static constexpr double SPACING_HIDDEN = 20.0;
    static constexpr double SPACING_SHOWN = 0;
    // Seconds for the fade between the recommended and the address line.
    static constexpr double ANIMATION_DURATION = 0.4;

    using SheetFactory = std::function<KillDedicatedSession*()>;
    using TrackerFactory = std::function<EventTracker()>;

    explicit ConnectionLocationController(QObject* parent = nullptr);
    ConnectionLocationController(std::shared_ptr<ConnectionLocationModel> model, TrackerFactory makeTracker,
                                 SheetFactory makeSheet, QObject* parent = nullptr);
    ~ConnectionLocationController() override;

    ConnectionLocationModel& model() { return *model_; }
    // Null while a lookup runs, after a failed one, or when the model has nothing to offer.
    const ServerPointer& location() const { return location_; }
    QString locationName() const { return location_ ? QString::fromStdString(location_->name) : QString(); }
    bool loadingLocation() const { return loadingLocation_; }
    bool buttonFavoriteHidden() const { return buttonFavoriteHidden_; }
    const std::string& buttonFavoriteImageName() const { return buttonFavoriteImageName_; }
    const QPixmap& buttonFavoriteImage() const { return buttonFavoriteImage_; }
    // The address from the location lookup, absent until one succeeds and again after a
    // disconnect. connectedIp() is the one the VPN state notification reported.
    const std::optional<std::string>& ip() const { return ip_; }
    QString ipText() const { return QString::fromStdString(ip_.value_or("")); }
    const std::optional<std::string>& connectedTime() const { return connectedTime_; }
    QString connectedTimeText() const { return QString::fromStdString(connectedTime_.value_or("")); }
    const std::string& connectedIp() const { return connectedIp_; }
    const std::optional<std::string>& locationLoadedForId() const { return locationLoadedForId_; }
    // True between a Connected state and the next stop, as long as the timer itself is still
    // valid.
    bool timerRunning() const { return timer_ && timer_->isValid(); }
    // The target of the fade, not the opacity at this moment while an animation runs.
    double ipDurationAlpha() const { return ipDurationAlpha_; }
    double recommendedAlpha() const { return recommendedAlpha_; }

    void favoriteButtonClicked();
    void getConnectedLocation();
    // Touches the widgets and timer directly, so call it on the main thread.
    void applyState(KelvoConnectionState state);

signals:
    // Emitted after the fields have changed; one state change can emit it several times, so slots
    // must tolerate repeats.
    void stateChanged();

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;

private:
    void onMain(std::function<void()> work);
    void kelvoInitalized();
    void kelvoStateDidChanged(const foundation::Notification& notification);
    void startConnectedTimer();
    void stopTimer();
    void setFavoriteImage();
    void handleConnectedLocation(const foundation::Expected<Kelvo::ConnectedInfo>& result);
    void presentKillSession();
    void animateConnected();
    void animateConnecting();
    void animateDisconnected();
    void fade();
    void refreshView();

    std::shared_ptr<ConnectionLocationModel> model_;
    TrackerFactory makeTracker_;
    SheetFactory makeSheet_;
    // Reported with the last Connected notification, and empty when that carried no address. An
    // empty value keeps the kill-session sheet from opening.
    std::string connectedIp_;
    ServerPointer location_;
    // Set from the start of a lookup until its answer is handled, which blocks a second request in
    // between.
    bool loadingLocation_ = false;
    bool buttonFavoriteHidden_ = true;
    std::string buttonFavoriteImageName_;
    QPixmap buttonFavoriteImage_;
    std::optional<std::string> ip_;
    std::optional<std::string> connectedTime_;
    std::shared_ptr<foundation::Timer> timer_;
    // The connection id read when the last successful answer arrived; getConnectedLocation
    // compares against it to avoid repeating a lookup.
    std::optional<std::string> locationLoadedForId_;
    // These defaults are the disconnected look, used when the view loads before a state was
    // applied.
    double ipDurationAlpha_ = ALPHA_HIDDEN;
    double recommendedAlpha_ = ALPHA_SHOWN;

    // The widgets belong to the view through Qt parents, so these pointers are not deleted here.
    // They stay null until loadView.
    QLabel* flag_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* recommended_ = nullptr;
    QWidget* ipDuration_ = nullptr;
    QLabel* ipLabel_ = nullptr;
    QLabel* timeLabel_ = nullptr;
    QPushButton* star_ = nullptr;
    // Before the observer tokens, so it outlives them: a token waits for a callback running
    // on the engine's thread, and that callback copies this guard.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Holding the tokens keeps the observers registered for the controller's lifetime.
    std::vector<foundation::ObserverToken> tokens_;
};

}  // namespace korvex
