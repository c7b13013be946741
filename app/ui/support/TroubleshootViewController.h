/*
 * Declares the page that turns a connection failure into a status, a screen and button actions.
 * The owner passes in the failed attempt through setTroubleshootRequest, and the check starts when
 * the page next appears with a new connection id. Texts, flags and actions are kept in members
 * apart from the widgets, so they can be set or read before the view is loaded. The private
 * refresh carries them over to the widgets.
 */
#pragma once

#include <QUrl>

#include <functional>
#include <optional>

#include "appkit/ViewController.h"
#include "foundation/AppError.h"
#include "shell/TroubleshootPage.h"
#include "support/TroubleshootModel.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace korvex {

// The dashboard's troubleshooting page: once per failed connection attempt it checks the
// account with the backend and offers the fix that fits.
class TroubleshootViewController final : public appkit::ViewController, public TroubleshootPage {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TroubleshootViewController)

public:
    using Action = void (TroubleshootViewController::*)();
    // The first three screens answer a status other than Valid. The remaining four belong to a
    // valid account and depend on the error, the last server and the protocol setting.
    enum class Screen { expired, disabled, invalid, accountActive, contactSupport, switchAutomaticProtocol, servicesMissing };

    explicit TroubleshootViewController(QObject* parent = nullptr);
    ~TroubleshootViewController() override;

    TroubleshootModel model;
    QString seguePreferences = "seguePreferences";

    std::optional<QString> userStatusTitle;
    std::optional<QString> userStatusMessage;
    std::optional<QString> primaryButtonText;
    std::optional<QString> secondaryButtonText;
    std::optional<QString> tertiaryButtonText;
    std::optional<QString> resolutionPointOne, resolutionPointTwo, resolutionPointThree;
    bool showUserStatusView = true;
    // While true, refresh hides the texts and the three action buttons and shows the loading bar.
    bool loading = false;
    std::optional<QUrl> supportArticleURL;
    // The connection id of the last check that was started. A page that appears with the same id
    // does not check again.
    std::optional<QString> troublesootShownForConnectionID;
    std::optional<foundation::Dictionary> utcProperties;
    std::optional<AppError> error;

    QPushButton* buttonPrimary = nullptr;
    QPushButton* buttonSecondary = nullptr;
    QPushButton* buttonTertiary = nullptr;
    QPushButton* cancelButton = nullptr;

    // Call this before the page appears: the properties are handed to the model when the check
    // starts, whereas the error is read when the status arrives.
    void setTroubleshootRequest(std::optional<foundation::Dictionary> utcProperties,
                                std::optional<AppError> error) override;
    void updateSupportArticleURL();
    void showStatus(TroubleshootModel::UserStatus status);
    void resetActions();
    Screen screen() const { return screen_; }
    // The action each button runs now; none when the button has none.
    Action primaryAction() const { return primary_; }
    Action secondaryAction() const { return secondary_; }

    void renewNowPrimaryActionHandler();
    void liveChatActionHandler();
    void disablePrimaryActionHandler();
    void invalidPrimaryActionHandler();
    void activeTertiaryActionHandler();
    void openAppPreferences();
    void activePrimaryActionHandler();
    void resolutionPrimaryActionHandler();
    void cancelButtonClicked();

    void prepareForSegue(appkit::StoryboardSegue& segue, QObject* sender) override;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;

private:
    void showStatusScreen(Screen screen, Action primary);
    void refresh();
    void dismissTroubleshoot();

    // Has this value before any status is known too, so it does not by itself mean that a check
    // has finished.
    Screen screen_ = Screen::accountActive;
    // These point to methods of this class and are read at each click; null means the button does
    // nothing.
    Action primary_ = nullptr;
    Action secondary_ = nullptr;
    Action tertiary_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QLabel* messageLabel_ = nullptr;
    QProgressBar* loadingIndicator_ = nullptr;
};

}  // namespace korvex
