/*
 * Fills an alert with texts, style and buttons and shows it as a sheet, on the window given or on
 * the first app window. A method usually calls texts and then present, both of which work on the
 * one alert in nsAlert_. The order of the button titles decides which response code each button
 * returns, so titles and handlers have to change together. The handlers run after the showing
 * method has returned and therefore hold copies of what they need; they open pages, log out,
 * retry, change preferences or restart the app.
 */
#include "kit/Alert.h"

#include "appkit/Application.h"
#include "appkit/LinkDetector.h"
#include "appkit/Strings.h"
#include "appkit/Workspace.h"
#include "foundation/NotificationCenter.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>

#include <cstdlib>

namespace korvex {

// Raised by relaunchApp before termination begins and not lowered again here; being atomic, it can
// be read from other threads.
std::atomic<bool> isRelaunching{false};

namespace {

using Style = appkit::Alert::Style;

using appkit::localized;

// A key that was never stored and one stored empty both give the empty text, so callers need a
// single check.
std::string storedText(const foundation::UserDefaults& defaults, std::string_view key) {
    auto value = defaults.lookup<std::string>(key);
    return value ? *value : std::string();
}

// The link is a callable, so the address is worked out at the click and not when the alert is
// built; an empty link opens nothing.
void openPage(const Alert::PageLink& link) {
    if (link) {
        appkit::Workspace::shared().openURL(link());
    }
}

}  // namespace

// The real steps of a restart. relaunchApp takes them as callables and skips an empty one, so a
// caller can pass steps that leave the process running.
Alert::Relaunch Alert::Relaunch::standard() {
    Relaunch relaunch;
    relaunch.terminate = [] {
        if (auto* app = appkit::Application::shared()) {
            app->terminate();
        }
    };
    relaunch.launch = [](const QString& program, const QStringList& arguments) {
        return appkit::Workspace::shared().launchApplication(program, arguments).has_value();
    };
    // Must be the last step, since std::exit does not return; it runs static destructors but does
    // not unwind the stack.
    relaunch.exit = [] { std::exit(0); };
    return relaunch;
}

// The alert is shared and not copied, so a second Alert built around the same pointer acts on the
// same sheet; confirmLanguageChange does this.
Alert::Alert(std::shared_ptr<appkit::Alert> nsAlert) : nsAlert_(std::move(nsAlert)) {}

// With a shared application its answer is final, even when it is null. The window list is searched
// only when there is no application, and panels and sheets are passed over.
appkit::Window* Alert::firstAppWindow() {
    if (auto* app = appkit::Application::shared()) {
        return app->firstAppWindow();
    }
    for (auto* window : appkit::Window::windows()) {
        if (!window->isPanel() && !window->isSheet()) {
            return window;
        }
    }
    return nullptr;
}

void Alert::texts(const QString& title, const QString& message, Style style, const QStringList& buttons) {
    nsAlert_->setMessageText(title);
    // A null QString leaves the informative text untouched, while an empty but non-null one
    // replaces it; showMessageWithAccessory passes a null one for that reason.
    if (!message.isNull()) {
        nsAlert_->setInformativeText(message);
    }
    nsAlert_->setAlertStyle(style);
    // The first title answers with alertFirstButtonReturn, the second and third with the codes
    // that follow, so reordering a list changes what its handler does.
    for (const auto& button : buttons) {
        nsAlert_->addButtonWithTitle(button);
    }
}

void Alert::present(appkit::Window* window, Response completion) {
    nsAlert_->beginSheetModal(window, std::move(completion));
}

void Alert::showCritical(const QString& message, const QString& informativeText) {
    // No titles are passed, so the choice of buttons is left to appkit::Alert.
    texts(message, informativeText, Style::critical, {});
    present(firstAppWindow());
}

void Alert::showMessage(const QString& title, const QString& message) {
    texts(title, message, Style::informational, {"OK"});
    present(firstAppWindow());
}

void Alert::showMessageWithAccessory(const QString& title, QWidget* accessoryView) {
    texts(title, QString(), Style::informational, {"OK"});
    nsAlert_->setAccessoryView(accessoryView);
    present(firstAppWindow());
}

// The address appears in a read-only field below the message. For 20 characters the selection
// starts at 20 and runs back by 20, which leaves the cursor at 0 and so keeps the beginning
// visible.
void Alert::showLinkNotOpened(const QUrl& url) {
    texts(localized("link.not.opened.title"), localized("link.not.opened.message"), Style::warning, {"OK"});
    auto* address = new QLineEdit(url.toString());
    address->setObjectName("linkAddress");
    address->setReadOnly(true);
    address->setMinimumWidth(260);
    // All of it selected, to copy, with its start in view.
    address->setSelection(int(address->text().size()), -int(address->text().size()));
    nsAlert_->setAccessoryView(address);
    present(firstAppWindow());
}

void Alert::showError(const foundation::Error& error) {
    // Starts from a new alert and does not use texts, so nothing set on the previous one carries
    // over to this error.
    nsAlert_ = appkit::Alert::make();
    nsAlert_->setMessageText(QString::fromStdString(error.localizedDescription()));
    // The suggestion is optional: when the key is missing or holds something other than text, the
    // alert shows the description alone.
    if (auto it = error.userInfo.find("NSLocalizedRecoverySuggestion"); it != error.userInfo.end()) {
        if (auto* text = it->second.toText()) {
            nsAlert_->setInformativeText(QString::fromStdString(*text));
        }
    }
    QString link;
    // The value is expected to be an array whose first entry is a link as text. A missing key,
    // another type or an empty array leaves the link empty, and the handler below then does
    // nothing.
    if (auto it = error.userInfo.find("NSRecoveryAttempter"); it != error.userInfo.end()) {
        if (auto* items = it->second.toArray(); items && !items->empty()) {
            if (auto* first = items->front().toText()) {
                link = QString::fromStdString(*first);
            }
        }
    }
    present(firstAppWindow(), [link](int response) {
        if (response != appkit::alertFirstButtonReturn || link.isEmpty()) {
            return;
        }
        // Only a text that is one link as a whole is opened, and only a web one.
        const auto url = appkit::LinkDetector::wholeTextLink(link);
        if (!url || !appkit::Workspace::isWebURL(*url)) {
            return;
        }
        appkit::Workspace::shared().openURL(*url);
    });
}

// Ends the sheet on the first app window only if it is a panel; a sheet of another kind stays
// open.
void Alert::endAttachedSheet() {
    auto* window = firstAppWindow();
    if (!window) {
        return;
    }
    auto* sheet = window->attachedSheet();
    if (sheet && sheet->isPanel()) {
        window->endSheet(sheet);
    }
}

void Alert::showNoSubscription() {
    texts(localized("alert.title.error"), localized("no.subscription"), Style::informational, {"OK"});
    present(firstAppWindow(), [](int) {});
}

void Alert::showAccountInactive() {
    // The English sentence is itself the lookup key, so it has to match the strings table
    // character for character.
    static constexpr const char* inactive =
        "Your account is currently inactive. Please check your subscription status and contact support for further assistance.";
    texts(localized("Account is Inactive"), localized(inactive), Style::informational, {"OK"});
    present(firstAppWindow(), [](int) {});
}

// Common body of the two renewal alerts, which differ in the message key. "Renew Now" comes first,
// so the callers' handlers test for the first button.
void Alert::showAccountExpired(const QString& messageKey, Response completion) {
    texts(localized("Account is Expired"), appkit::Strings::localized(messageKey), Style::informational,
          {"Renew Now", "Cancel"});
    present(firstAppWindow(), std::move(completion));
}

void Alert::showRenewNow(PageLink memberAreaLogin) {
    showAccountExpired("Your subscription has expired. Renew now to enjoy safe and secure connection.",
                       [memberAreaLogin](int response) {
                           if (response == appkit::alertFirstButtonReturn) {
                               openPage(memberAreaLogin);
                           }
                       });
}

void Alert::showRenewNowAlternate(PageLink memberAreaLogin) {
    // This key ends in two full stops where showRenewNow has one, which makes it a different key;
    // removing the extra dot would change the lookup.
    showAccountExpired("Your subscription has expired. Renew now to enjoy safe and secure connection..",
                       [memberAreaLogin](int response) {
                           if (response == appkit::alertFirstButtonReturn) {
                               openPage(memberAreaLogin);
                           }
                       });
}

namespace {

// Serves the expired and the disabled alert alike, so both must list their buttons in the same
// order: live chat first, the account list third. The second button only closes the alert.
Alert::Response accountAlertAction(const PreservedPreferences& preservedPreferences, Alert::PageLink liveChat) {
    return [preservedPreferences, liveChat](int response) {
        if (response == appkit::alertFirstButtonReturn) {
            openPage(liveChat);
        } else if (response == appkit::alertThirdButtonReturn && preservedPreferences.vpnAccounts().size() >= 2) {
            foundation::NotificationCenter::defaultCenter().post("ShowVPNAccountsNotification");
        }
    };
}

}  // namespace

void Alert::showUserExpired(const User& user, const PreservedPreferences& preservedPreferences,
                            ExpiryPopupSource source, const EventTracker& eventTracker, PageLink liveChat) {
    const auto reason = storedText(user.defaults(), "UserPreferences.expiryReason");
    // A stored reason takes the place of the general message.
    QString message = reason.empty() ? localized("user.expire.message") : QString::fromStdString(reason);
    QStringList buttons{localized("user.expire.popup.button.one"), localized("user.expire.popup.button.two")};
    // One account gives two buttons and the plain message; two accounts give three buttons and a
    // longer message. The addition is appended without a separator, so a space between the two has
    // to come from the strings.
    if (preservedPreferences.vpnAccounts().size() >= 2) {
        message += localized("expiry.message.addition");
        buttons << localized("user.expire.popup.button.three");
    }
    texts(localized("user.expire.popup.title"), message, Style::informational, buttons);
    // Tracked before the alert is presented, so the event does not depend on the answer. Values
    // missing from the user's defaults are sent as empty texts.
    eventTracker.track(AnalyticsEvent::ExpiryPopupShown,
                       EventProperties{
                           {"via", std::string(viaText(source))},
                           {"billing_cycle", storedText(user.defaults(), "UserPreferences.billingCycle")},
                           {"payment_gateway", storedText(user.defaults(), "UserPreferences.paymentGateway")},
                       });
    present(firstAppWindow(), accountAlertAction(preservedPreferences, std::move(liveChat)));
}

void Alert::showUserDisabled(const PreservedPreferences& preservedPreferences, PageLink liveChat) {
    QStringList buttons{localized("user.disable.popup.button.one"), localized("user.disable.popup.button.two")};
    // The same threshold as in accountAlertAction, which gives the third button its meaning.
    if (preservedPreferences.vpnAccounts().size() >= 2) {
        buttons << localized("user.disable.popup.button.three");
    }
    texts(localized("user.disable.popup.title"), localized("user.disable.message"), Style::informational, buttons);
    present(firstAppWindow(), accountAlertAction(preservedPreferences, std::move(liveChat)));
}

// Builds a handler in which only the first button logs out. The values are captured by copy
// because the handler outlives this call and the reference it was given.
Alert::Response Alert::logoutWithReason(AppScreen screen, const EventTracker& eventTracker, std::string reason,
                                        Logout logout) {
    return [screen, eventTracker, reason, logout](int response) {
        if (response != appkit::alertFirstButtonReturn) {
            return;
        }
        // The event is sent before logout runs, and it is sent even if no logout callable was
        // given.
        eventTracker.track(AnalyticsEvent::Logout,
                           EventProperties{{"selected_interface_screen", std::string(rawValue(screen))},
                                           {"reason", reason}});
        if (logout) {
            logout();
        }
    };
}

void Alert::showPasswordChanged(AppScreen screen, const EventTracker& eventTracker, Logout logout) {
    texts(localized("alert.password.changed.title"), localized("alert.password.changed.message"),
          Style::informational,
          {localized("alert.password.changed.button.one"), localized("alert.password.changed.button.two")});
    present(firstAppWindow(), logoutWithReason(screen, eventTracker, "password changed", std::move(logout)));
}

void Alert::showSubscriptionRequired(PageLink store) {
    texts("Subscription Required", localized("no.paid.user"), Style::informational, {"Buy Now", "Cancel"});
    present(firstAppWindow(), [store](int response) {
        if (response == appkit::alertFirstButtonReturn) {
            openPage(store);
        }
    });
}

// Needs an explicit "Yes"; unlike logoutWithReason, it tracks no event of its own.
void Alert::confirmLogout(Logout logout) {
    texts("Caution", "Are you sure you want to logout from KorvexVPN?", Style::informational, {"Yes", "No"});
    present(firstAppWindow(), [logout](int response) {
        if (response == appkit::alertFirstButtonReturn && logout) {
            logout();
        }
    });
}

void Alert::confirmClearPreferences(const PreservedPreferences& preservedPreferences, appkit::Window* window) {
    texts(localized("clear.preference.alert.title"), localized("clear.preference.alert.message"), Style::warning,
          {localized("clear.preference.alert.button.one"), localized("clear.preference.alert.button.two")});
    // The handler owns a copy because the argument is a reference that may be gone when the user
    // answers, and it is mutable because the reset changes that copy.
    present(window, [prefs = preservedPreferences](int response) mutable {
        if (response == appkit::alertFirstButtonReturn) {
            prefs.resetAccountSettings();
        }
    });
}

void Alert::showClearPreferencesWhileConnected() {
    texts(localized("clear.preference.alert.connected.title"), localized("clear.preference.alert.connected.message"),
          Style::warning, {localized("clear.preference.alert.connected.button.one")});
    present(firstAppWindow());
}

void Alert::showKillSwitchCannotChange(appkit::Window* window) {
    texts(localized("alert.iks.cannot.change.title"), localized("alert.iks.cannot.change.message"),
          Style::informational, {});
    present(window);
}

// The completion hears of a refusal too: true for the first button, false for every other
// response.
void Alert::confirmDisableAutomaticProtocol(appkit::Window* window, std::function<void(bool)> completion) {
    texts(localized("automatic.disable.alert.heading"), localized("automatic.disable.alert.message"), Style::warning,
          {localized("automatic.disable.alert.button.one"), localized("automatic.disable.alert.button.two")});
    present(window, [completion](int response) {
        if (completion) {
            completion(response == appkit::alertFirstButtonReturn);
        }
    });
}

// Follows the same contract as confirmDisableAutomaticProtocol and borrows its button texts, so a
// change to those strings shows in both alerts.
void Alert::confirmDisableFallback(appkit::Window* window, std::function<void(bool)> completion) {
    texts("Warning!",
          "By disabling the fallback feature, you might experience connectivity issues. Are you sure you wish to "
          "proceed?",
          Style::warning,
          {localized("automatic.disable.alert.button.one"), localized("automatic.disable.alert.button.two")});
    present(window, [completion](int response) {
        if (completion) {
            completion(response == appkit::alertFirstButtonReturn);
        }
    });
}

void Alert::confirmLanguageChange(appkit::Window* window, Relaunch relaunch) {
    texts(localized("setting.change.language.alert.title"), localized("setting.change.language.alert.message"),
          Style::informational,
          {localized("setting.change.language.alert.button.one"),
           localized("setting.change.language.alert.button.two")});
    // A separate Alert around the same nsAlert_, kept alive by the handler, so the restart does
    // not depend on this object still existing when the button is clicked.
    auto self = std::make_shared<Alert>(nsAlert_);
    present(window, [self, relaunch](int response) {
        if (response == appkit::alertFirstButtonReturn) {
            self->relaunchApp(1.0, relaunch);
        }
    });
}

// The app starts again by its own program path and arguments once the termination
// sequence has run; no shell ever sees the path.
void Alert::relaunchApp(double, const Relaunch& relaunch) {
    // Comes before every other step, so code that runs during termination already sees the flag.
    isRelaunching = true;
    QStringList arguments = QCoreApplication::arguments();
    // The first argument is the program's own path, which launch receives separately. From {"app",
    // "--x"} only {"--x"} is passed on; with the path left in, the new process would see it as an
    // extra argument.
    if (!arguments.isEmpty()) {
        arguments.removeFirst();
    }
    // Path and arguments are collected before terminate runs, so the launch needs nothing more
    // from the application object.
    const QString program = QCoreApplication::applicationFilePath();
    // The order matters: launch is reached only when terminate returns, and exit comes last
    // because the standard one never does.
    if (relaunch.terminate) {
        relaunch.terminate();
    }
    if (relaunch.launch) {
        relaunch.launch(program, arguments);
    }
    if (relaunch.exit) {
        relaunch.exit();
    }
}

void Alert::showDisconnectBeforeUpdate() {
    texts("Warning", "You are currently connected to VPN. Please disconnect first to check for updates.",
          Style::warning, {"OK"});
    present(firstAppWindow());
}

void Alert::showCharacterLimitExceeded() {
    // The message key is spelled with three s and has to stay identical to the entry in the
    // strings table.
    texts(localized("Warning!"), localized("character.limit.exceeded.messsage"), Style::informational, {"OK"});
    present(firstAppWindow());
}

void Alert::showDataStoreUpgraded() {
    texts(localized("data.store.version.upgraded.alert.title"), localized("data.store.version.upgraded.alert.message"),
          Style::informational, {});
    present(firstAppWindow());
}

void Alert::showTicketSubmitted(const QString& ticketNumber) {
    texts(localized("submit.ticket.popup.title"),
          appkit::Strings::localizedFormat("submit.ticket.popup.message %@", {ticketNumber}), Style::informational,
          {"OK"});
    present(firstAppWindow(), [](int) {});
}

// The first and third answers set the rated flag, the second leaves it alone, and each of the
// three is tracked under its own action text. The popup argument affects only the "prompt-type"
// value.
void Alert::showRateOnStore(bool popup, const PreservedPreferences& preservedPreferences,
                            const EventTracker& eventTracker) {
    texts(localized("alert.rate.on.store.title"), localized("alert.rate.on.store.message"), Style::informational,
          {localized("alert.rate.on.store.button.one"), localized("alert.rate.on.store.button.two"),
           localized("alert.rate.on.store.button.three")});
    present(firstAppWindow(), [popup, prefs = preservedPreferences, eventTracker](int response) mutable {
        std::string action;
        switch (response) {
        case appkit::alertFirstButtonReturn:
            action = "Rate 5 Stars";
            prefs.setRatedOnStore(true);
            break;
        case appkit::alertSecondButtonReturn: action = "Remind Later"; break;
        case appkit::alertThirdButtonReturn:
            action = "Do not ask again";
            // The flag is set here without a rating, so a true value means that the user has rated
            // or does not want to be asked.
            prefs.setRatedOnStore(true);
            break;
        // A response from none of the three buttons is no answer: it leaves without an event and
        // without touching the flag.
        default: return;
        }
        eventTracker.track(AnalyticsEvent::StoreRating,
                           EventProperties{{"action", action},
                                           {"prompt-type", std::string(popup ? "popup" : "in-session")}});
    });
}

// Only the screen whose raw value is "Login" counts as a fresh login; all others report an
// existing one.
std::string Alert::loginForm(AppScreen screen) {
    return rawValue(screen) == "Login" ? "fa_login" : "fa_already_logged_in";
}

namespace {

// Reports the failure itself, apart from what the user then does about it; the callers send it
// just before they present the alert.
void trackFetchFailed(const EventTracker& tracker, const foundation::Error& error, const std::string& method,
                      const std::string& action) {
    tracker.track(AnalyticsEvent::FailFetchUserDetails,
                  EventProperties{{"reason", error.localizedDescription()},
                                  {"error_code", static_cast<std::int64_t>(error.code)},
                                  {"method", method},
                                  {"action", action}});
}

}  // namespace

// Common flow of the user info and VPN password alerts. The failure is tracked at once; then
// either a retry event and the retry follow, or a logout event and the logout. The action text
// goes into the two fetch events, the reason only into the logout event.
void Alert::retryFailed(AppScreen screen, const foundation::Error& error, const EventTracker& eventTracker,
                        std::function<void()> retry, Logout logout, const char* messageKey,
                        const QString& secondButton, std::string action, std::string reason) {
    texts(localized("alert.title.something.went.wrong"), localized(messageKey), Style::informational,
          {"Retry", secondButton});
    trackFetchFailed(eventTracker, error, loginForm(screen), action);
    // Capturing by copy also copies the error-independent parameters that came in as references,
    // such as the tracker, so the handler can run after this call has returned.
    present(firstAppWindow(), [=](int response) {
        if (response == appkit::alertFirstButtonReturn) {
            eventTracker.track(AnalyticsEvent::ClickRetryFetchUserDetails,
                               EventProperties{{"method", loginForm(screen)}, {"action", action}});
            if (retry) {
                retry();
            }
        } else if (response == appkit::alertSecondButtonReturn) {
            eventTracker.track(AnalyticsEvent::Logout,
                               EventProperties{{"selected_interface_screen", std::string(rawValue(screen))},
                                               {"reason", reason}});
            if (logout) {
                logout();
            }
        }
    });
}

void Alert::showUserInfoFailed(AppScreen screen, const foundation::Error& error, const EventTracker& eventTracker,
                               std::function<void()> retry, Logout logout) {
    // The second button reads "OK" here, yet in retryFailed it leads to the logout and not merely
    // to closing the alert.
    retryFailed(screen, error, eventTracker, std::move(retry), std::move(logout), "user.info.failed", "OK",
                "user info", "fetch user details failed");
}

void Alert::showVPNPasswordFailed(AppScreen screen, const foundation::Error& error, const EventTracker& eventTracker,
                                  std::function<void()> retry, Logout logout) {
    // "Cancel" likewise ends in a logout, reported with the reason "vpn password error".
    retryFailed(screen, error, eventTracker, std::move(retry), std::move(logout), "vpn.password.failed", "Cancel",
                "vpn password", "vpn password error");
}

void Alert::showImportTokenFailed(AppScreen screen, const foundation::Error& error, const EventTracker& eventTracker,
                                  Logout logout) {
    texts(localized("alert.title.something.went.wrong"), localized("import.token.failed"), Style::informational,
          {"OK"});
    // The method is a fixed text here and not derived from the screen through loginForm, so it is
    // the same on the login screen.
    trackFetchFailed(eventTracker, error, "fa_already_logged_in", "import token");
    // "OK" is the only button, so acknowledging the failure logs the user out.
    present(firstAppWindow(), logoutWithReason(screen, eventTracker, "fa migration failed", std::move(logout)));
}

// The completion's flag tells whether the user chose to log out: "Proceed" gives false, "Logout"
// gives true. Other responses call neither callable.
void Alert::showMigrationConsentFailed(AppScreen screen, const EventTracker& eventTracker, Logout logout,
                                       std::function<void(bool)> completion) {
    texts(localized("alert.title.pardon"), localized("migrate.consent.failed"), Style::informational,
          {"Proceed", "Logout"});
    // Kept as a std::string so the handler owns its text; the view event and both answers report
    // the same value.
    const std::string via(rawValue(screen));
    eventTracker.track(AnalyticsEvent::ViewMigrationPopup, EventProperties{{"login_via", via}, {"action", std::string("email")}});
    present(firstAppWindow(), [=](int response) {
        if (response == appkit::alertFirstButtonReturn) {
            eventTracker.track(AnalyticsEvent::ProceedMigration,
                               EventProperties{{"login_via", via}, {"action", std::string("email")}});
            if (completion) {
                completion(false);
            }
        } else if (response == appkit::alertSecondButtonReturn) {
            eventTracker.track(AnalyticsEvent::Logout,
                               EventProperties{{"selected_interface_screen", via}, {"reason", std::string("profile")}});
            if (logout) {
                logout();
            }
            // Runs after logout has been called, so the receiver of true can count on that call
            // having returned.
            if (completion) {
                completion(true);
            }
        }
    });
}

}  // namespace korvex
