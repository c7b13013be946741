#pragma once

#include "appkit/Alert.h"
#include "engine/Kelvo.h"
#include "foundation/AppPreferences.h"
#include "foundation/ConnectionAttribution.h"
#include "foundation/Error.h"
#include "foundation/EventTracker.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/Server.h"
#include "foundation/User.h"
#include "kit/ExpiryPopupSource.h"
#include "kit/SupportLinks.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace korvex {

// Set once a relaunch begins; the application delegate then quits without asking.
extern std::atomic<bool> isRelaunching;

// The catalogue of the app's alert sheets. Make one per sheet and call one builder; the
// sheet keeps what its completion needs alive until it ends.
class Alert final {
public:
    using Response = std::function<void(int)>;
    // The logout sequence of the service layer.
    using Logout = std::function<void()>;
    // A web page's address with the app's query items added.
    using PageLink = std::function<QUrl()>;

    struct Relaunch {
        std::function<void()> terminate;
        std::function<bool(const QString& program, const QStringList& arguments)> launch;
        std::function<void()> exit;
        static Relaunch standard();
    };

    // A connect through the engine, with its refusals and failures reported to the completion.
    struct ConnectRequest {
        ServerPointer server;
        ConnectVia connectVia = ConnectVia::SmartConnect;
        SelectedInterfaceScreen selectedInterfaceScreen = SelectedInterfaceScreen::None;
        ConnectionInitiatedBy connectionInitiatedBy = ConnectionInitiatedBy::User;
        SelectedInterface selectedInterface = SelectedInterface::Button;
        bool forceIKEv2 = false;
        bool refuseIfActive = false;
    };
    using ConnectCompletion = std::function<void(std::optional<foundation::Error>)>;
    using Connect = std::function<void(std::shared_ptr<Kelvo>, const ConnectRequest&, ConnectCompletion)>;
    // The engine's own connect on the given facade; tests put a recording one in its place.
    static Connect engineConnect();

    // How long a change of connection waits for the old one to go down before it connects anyway.
    static constexpr std::chrono::duration<double> changeConnectionTimeout{10.0};
    static constexpr std::chrono::duration<double> changeConnectionPoll{0.25};

    explicit Alert(std::shared_ptr<appkit::Alert> nsAlert = appkit::Alert::make());
    const std::shared_ptr<appkit::Alert>& nsAlert() const { return nsAlert_; }

    // The first window that is neither a panel nor a sheet.
    static appkit::Window* firstAppWindow();

    void showCritical(const QString& message, const QString& informativeText);
    void showMessage(const QString& title, const QString& message);
    void showMessageWithAccessory(const QString& title, QWidget* accessoryView);
    // The desktop opened no application for the address: says so and shows the address,
    // selected, to copy into a browser.
    void showLinkNotOpened(const QUrl& url);
    // Texts from the error; the first button opens the recovery link when it is one web link.
    void showError(const foundation::Error& error);
    static void endAttachedSheet();

    void showNoSubscription();
    void showAccountInactive();
    void showAccountExpired(const QString& messageKey, Response completion);
    void showRenewNow(PageLink memberAreaLogin);
    void showRenewNowAlternate(PageLink memberAreaLogin);
    void showUserExpired(const User& user, const PreservedPreferences& preservedPreferences,
                         ExpiryPopupSource source, const EventTracker& eventTracker, PageLink liveChat);
    void showUserDisabled(const PreservedPreferences& preservedPreferences, PageLink liveChat);
    void showPasswordChanged(AppScreen screen, const EventTracker& eventTracker, Logout logout);
    void showSubscriptionRequired(PageLink store);
    void confirmLogout(Logout logout);

    void confirmClearPreferences(const PreservedPreferences& preservedPreferences, appkit::Window* window);
    void showClearPreferencesWhileConnected();
    void showKillSwitchCannotChange(appkit::Window* window);
    void confirmDisableAutomaticProtocol(appkit::Window* window, std::function<void(bool)> completion);
    void confirmDisableFallback(appkit::Window* window, std::function<void(bool)> completion);
    void confirmLanguageChange(appkit::Window* window, Relaunch relaunch = Relaunch::standard());
    void relaunchApp(double delay, const Relaunch& relaunch = Relaunch::standard());
    void showDisconnectBeforeUpdate();

    void showChangeConnection(std::shared_ptr<Kelvo> kelvo, ServerPointer server, ConnectVia connectVia,
                              SelectedInterfaceScreen selectedInterfaceScreen,
                              ConnectionInitiatedBy connectionInitiatedBy, SelectedInterface selectedInterface,
                              bool forceIKEv2, Connect connect = engineConnect());
    void showSameLocation(ConnectVia connectVia, SelectedInterface selectedInterface,
                          SelectedInterfaceScreen selectedInterfaceScreen, const std::string& locationName);
    void showSwitchServer(const AppPreferences& appPreferences, const EventTracker& eventTracker,
                          std::shared_ptr<Kelvo> kelvo, Connect connect = engineConnect());
    void showDedicatedProtocolNotSupported(ServerPointer server, const PreservedPreferences& preservedPreferences,
                                           std::shared_ptr<Kelvo> kelvo, Connect connect = engineConnect());
    void showDedicatedIPInfo();
    // The countdown view is the accessory; every answer stops its countdown.
    void showKillSwitchUnableToConnect(QWidget* autoDialView, std::function<void()> invalidateCountdown,
                                       const AppPreferences& appPreferences, const EventTracker& eventTracker);
    void confirmCancelConnection(const EventTracker& eventTracker, std::shared_ptr<Kelvo> kelvo);
    // Without a window there is no sheet and the answer is false.
    void confirmProtocolChangeReconnect(appkit::Window* window, const QString& messageKey,
                                        const EventTracker& eventTracker, ServerPointer server,
                                        ConnectVia connectVia, SelectedInterfaceScreen selectedInterfaceScreen,
                                        SelectedInterface selectedInterface,
                                        const PreservedPreferences& preservedPreferences,
                                        std::function<void(bool)> completion);
    static void handleConnectError(std::optional<foundation::Error> error, std::shared_ptr<Kelvo> kelvo,
                                   ServerPointer server, Connect connect = engineConnect(),
                                   PageLink liveChat = &SupportLinks::liveChat);
    static void handleAccountError(std::optional<foundation::Error> error,
                                   PageLink liveChat = &SupportLinks::liveChat);
    // The connect refusals that concern the account rather than the location: no
    // subscription, expired (reported as coming from source), disabled, and password
    // changed when there is a signOut for its sheet to offer. False, showing nothing,
    // for every other code.
    static bool showAccountRefusal(std::int64_t code, PageLink liveChat, Logout signOut,
                                   ExpiryPopupSource source = ExpiryPopupSource::Connect,
                                   AppScreen screen = AppScreen::Dashboard);
    // A refused connect that a screen started, with that screen's values: the account
    // refusals, the change-connection and same-location sheets, and the messages for no
    // network and an unsupported protocol. Other codes (the SDK's own) show nothing here.
    static void handleConnectError(const foundation::Error& error, const ConnectRequest& request,
                                   PageLink liveChat, Logout signOut, AppScreen screen = AppScreen::Locations,
                                   Connect connect = engineConnect());
    // The text of a protocol as the sheets show and report it.
    static std::string protocolText(VPNProtocol protocol);

    // invitePage: the member area's invite page, to which the account's sign-in items are added.
    void showReferAFriend(const PreservedPreferences& preservedPreferences, const User& user,
                          const EventTracker& eventTracker, std::string invitePage);
    void showRequestLocation(const QString& searchText, const QString& searchFilter,
                             std::function<void()> completion);
    void showTresslyWebApp(const QString& screen, PageLink webApp);

    void showCharacterLimitExceeded();
    void showDataStoreUpgraded();
    void showTicketSubmitted(const QString& ticketNumber);
    void showRateOnStore(bool popup, const PreservedPreferences& preservedPreferences,
                         const EventTracker& eventTracker);

    void showUserInfoFailed(AppScreen screen, const foundation::Error& error, const EventTracker& eventTracker,
                            std::function<void()> retry, Logout logout);
    void showVPNPasswordFailed(AppScreen screen, const foundation::Error& error, const EventTracker& eventTracker,
                               std::function<void()> retry, Logout logout);
    void showImportTokenFailed(AppScreen screen, const foundation::Error& error, const EventTracker& eventTracker,
                               Logout logout);
    void showMigrationConsentFailed(AppScreen screen, const EventTracker& eventTracker, Logout logout,
                                    std::function<void(bool)> completion);

    // "fa_login" on the sign-in screen, "fa_already_logged_in" elsewhere.
    static std::string loginForm(AppScreen screen);

private:
    void texts(const QString& title, const QString& message, appkit::Alert::Style style,
               const QStringList& buttons);
    void present(appkit::Window* window, Response completion = {});
    static Response logoutWithReason(AppScreen screen, const EventTracker& eventTracker, std::string reason,
                                     Logout logout);
    void retryFailed(AppScreen screen, const foundation::Error& error, const EventTracker& eventTracker,
                     std::function<void()> retry, Logout logout, const char* messageKey,
                     const QString& secondButton, std::string action, std::string reason);

    std::shared_ptr<appkit::Alert> nsAlert_;
};

}  // namespace korvex
