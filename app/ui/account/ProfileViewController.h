/*
 * Declares the account page as a set of read-only values that share a single change signal. The
 * private handlers write the fields and emit profileChanged through changed(), and a listener then
 * reads all the getters again, as the signal does not say which value moved. Texts start at the
 * placeholder and messages start unset, so the page can be drawn before any profile has arrived.
 * The widget pointers belong to the view and are null until loadView has run, whereas the state is
 * usable from construction.
 */
#pragma once

#include "api/ProfileModel.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Timer.h"
#include "shell/BaseViewController.h"

#include <QColor>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace korvex {

// The account page: the signed-in account's profile and subscription, its messages, its
// add-ons, and the member-area, renewal, logout and switch-user actions. Every value shown
// is a property; the view follows profileChanged.
class ProfileViewController final : public BaseViewController {
    Q_OBJECT
    Q_PROPERTY(QString email READ email NOTIFY profileChanged)
    Q_PROPERTY(QString subscriptionType READ subscriptionType NOTIFY profileChanged)
    Q_PROPERTY(QString subscriptionStatus READ subscriptionStatus NOTIFY profileChanged)
    Q_PROPERTY(QString expiry READ expiry NOTIFY profileChanged)
    Q_PROPERTY(QString billingCycle READ billingCycle NOTIFY profileChanged)
    Q_PROPERTY(bool loadingProfile READ loadingProfile NOTIFY profileChanged)
    Q_PROPERTY(bool showUsernameCopiedLabel READ showUsernameCopiedLabel NOTIFY profileChanged)

public:
    // Stands for a missing value, and is also compared against: showCopyUsername and the message
    // boxes treat this exact text as nothing to show.
    static constexpr const char* placeholder = "---";
    // These names go to the model's add-on click tracking, so they are fixed text and not
    // localised.
    static constexpr const char* dedicatedIpAddon = "Dedicated IP";
    static constexpr const char* portForwardingAddon = "Port Forwarding";

    explicit ProfileViewController(QObject* parent = nullptr);
    ~ProfileViewController() override;

    QString email() const { return email_; }
    // Has two forms of absence: unset after a login change, and the placeholder after a reset or
    // when no username is stored.
    const std::optional<QString>& username() const { return username_; }
    QString subscriptionType() const { return subscriptionType_; }
    QString subscriptionStatus() const { return subscriptionStatus_; }
    QString expiry() const { return expiry_; }
    // Unset until the first successful answer; the view then uses an empty style, so the page's
    // own label colour applies.
    const std::optional<QColor>& expiryTextColor() const { return expiryTextColor_; }
    QString billingCycle() const { return billingCycle_; }
    bool loadingProfile() const { return loadingProfile_; }
    // True when the last answer listed a dedicated IP add-on, in which case the view hides the
    // button that offers one.
    bool activeDedicatedAddons() const { return activeDedicatedAddons_; }
    bool hideGetPortForwardingButton() const { return hideGetPortForwardingButton_; }
    bool hideTresslyAddon() const { return hideTresslyAddon_; }
    bool hideAddonsTableView() const { return hideAddonsTableView_; }
    // Counts the accounts saved in the preferences, as read at the last refresh. The view shows
    // the switch button from 2 upwards.
    int vpnAccountCount() const { return vpnAccountCount_; }
    bool shouldShowSwitchUserButton() const { return shouldShowSwitchUserButton_; }
    bool hideMemberAreaButton() const { return hideMemberAreaButton_; }
    bool showAddonsSection() const { return showAddonsSection_; }
    bool showUsernameCopiedLabel() const { return showUsernameCopiedLabel_; }
    const std::optional<QString>& expiryReason() const { return expiryReason_; }
    const std::optional<QString>& gracePeriodMessage() const { return gracePeriodMessage_; }
    const std::optional<QString>& subscriptionStatusMessage() const {
        return subscriptionStatusMessage_;
    }
    const std::vector<ActiveAddon>& activeAddonsContent() const { return activeAddonsContent_; }
    // False for an unset username and for the placeholder, so the user is not offered dashes to
    // copy.
    bool showCopyUsername() const { return username_ && *username_ != placeholder; }
    // Null before the view is loaded, so callers have to check it.
    QLabel* lblExpire() const { return lblExpire_; }

    void memberAreaClicked();
    void gracePeriodClicked();
    void renewNowClicked();
    void subcriptionStatusButtonClicked();
    void logoutClicked();
    void switchUserClicked();
    void copyUsernameClicked();
    void buyDedicatedIPAddonsClicked();
    void buyPortForwardingAddonsClicked();
    void buyTresslyAddonsClicked() {}

    // Can be called before the view is loaded: the results are kept in the fields and drawn when
    // loadView emits its first change.
    void refreshProfile();

signals:
    void profileChanged();

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;

private:
    void registerObservers();
    // Takes the user as an argument instead of reading it from model_; handleProfileResult passes
    // in a newly made one.
    void showAccountStateMessages(const User& user);
    void resetProfile();
    void handleProfileResult(const ProfileModel::ProfileResult& result);
    void showCancelledSubscriptionMessage(const ProfileResponseModel& profile);
    void loggedInPreferenceChanged();
    void vpnAccountDidChange();
    void applyTestGroup();
    void openAddonDialog(const char* name, WebLink details, const std::string& memberAreaPage);
    void changed();
    void refreshView();

    std::shared_ptr<ProfileModel> model_;
    QString email_ = placeholder;
    std::optional<QString> username_ = QString(placeholder);
    QString subscriptionType_ = placeholder;
    QString subscriptionStatus_ = placeholder;
    QString expiry_ = placeholder;
    // Written with the profile, then overwritten in a grace period, so the later step decides the
    // colour.
    std::optional<QColor> expiryTextColor_;
    QString billingCycle_ = placeholder;
    bool loadingProfile_ = false;
    bool activeDedicatedAddons_ = false;
    bool hideGetPortForwardingButton_ = false;
    bool hideTresslyAddon_ = false;
    bool hideAddonsTableView_ = false;
    int vpnAccountCount_ = 0;
    bool shouldShowSwitchUserButton_ = false;
    bool hideMemberAreaButton_ = false;
    bool showAddonsSection_ = false;
    bool showUsernameCopiedLabel_ = false;
    std::optional<QString> expiryReason_;
    std::optional<QString> gracePeriodMessage_;
    std::optional<QString> subscriptionStatusMessage_;
    std::vector<ActiveAddon> activeAddonsContent_;

    // Set only while the copied label is showing; a non-null value means a click must not start
    // another timer.
    std::shared_ptr<foundation::Timer> usernameCopiedTimer_;
    // Lifetime marker for callbacks. This must stay the only strong reference: callbacks hold weak
    // ones and test expired(), so a strong copy elsewhere would make a destroyed controller look
    // alive.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<foundation::ObserverToken> observers_;

    // Both pointers are non-owning; Qt deletes these widgets together with the page that contains
    // them.
    QLabel* lblExpire_ = nullptr;
    QWidget* content_ = nullptr;
};

}  // namespace korvex
