/*
 * Fills an alert with texts and two buttons, presents it over the first app window and acts on the
 * answer in a callback. In each method the texts go in before the sheet is presented, and the
 * pressed button comes back as a response code. The invite and location sheets report to analytics
 * from the callback, while the Tressly sheet reports its click before it is shown. What a callback
 * needs is captured by value, so it does not depend on the caller's references.
 */
#include "kit/Alert.h"

#include "appkit/Strings.h"
#include "appkit/Workspace.h"
#include "engine/KorvexVPNService.h"
#include "foundation/LoginMethod.h"

#include <QLineEdit>
#include <QPointer>
#include <QUrlQuery>

namespace korvex {

namespace {

using Style = appkit::Alert::Style;

using appkit::localized;

}  // namespace

void Alert::showReferAFriend(const PreservedPreferences& preservedPreferences, const User& user,
                             const EventTracker& eventTracker, std::string invitePage) {
    texts(localized("alert.refer.a.friend.title"), localized("alert.refer.a.friend.message"), Style::informational,
          {localized("alert.refer.a.friend.button.one"), localized("alert.refer.a.friend.button.two")});
    // The lambda is mutable because the setter below changes the captured preferences, which are
    // const inside an ordinary lambda.
    present(firstAppWindow(),
            [prefs = preservedPreferences, user, eventTracker, invitePage](int response) mutable {
                // A response that matches neither button sets no preference and tracks nothing.
                if (response == appkit::alertFirstButtonReturn) {
                    prefs.setReferredAFriend(true);
                    const auto method = user.loginMethod();
                    // A user without a login method still gets a link: nullopt is passed on, and
                    // the raw value is converted only when there is one.
                    const auto link = user.memberAreaURL(invitePage, user.vpnUsername(), user.uuid(),
                                                         method ? loginMethodFromRaw(*method) : std::nullopt, "",
                                                         std::nullopt);
                    appkit::Workspace::shared().openURL(QUrl(QString::fromStdString(link)));
                    eventTracker.track(AnalyticsEvent::ReferAFriend, EventProperties{{"referred", true}});
                } else if (response == appkit::alertSecondButtonReturn) {
                    eventTracker.track(AnalyticsEvent::ReferAFriend, EventProperties{{"referred", false}});
                }
            });
}

void Alert::showRequestLocation(const QString& searchText, const QString& searchFilter,
                                std::function<void()> completion) {
    auto* field = new QLineEdit;
    field->setGeometry(0, 0, 275, 50);
    field->setFixedSize(275, 50);
    field->setPlaceholderText(localized("request.location.alert.comment.field.placeholder"));
    texts(localized("request.location.alert.title"), QString(), Style::informational,
          {localized("request.location.alert.button.one"), localized("request.location.alert.button.two")});
    nsAlert_->setAccessoryView(field);
    // The callback reads the text later, when the field may already be destroyed. The QPointer
    // turns null in that case, and the comment is then sent as an empty string.
    QPointer<QLineEdit> comments(field);
    present(firstAppWindow(), [searchText, searchFilter, comments, completion](int response) {
        if (response == appkit::alertFirstButtonReturn) {
            KorvexVPNService::makeEventTracker().track(
                AnalyticsEvent::SubmitRequestLocationComments,
                EventProperties{{"search_bar_content", searchText.toStdString()},
                                {"search_filter", searchFilter.toStdString()},
                                {"comments", comments ? comments->text().toStdString() : std::string()}});
        }
        // Outside the button test, so the caller is told whichever way the sheet ends. An empty
        // function is allowed and skipped.
        if (completion) {
            completion();
        }
    });
}

void Alert::showTresslyWebApp(const QString& screen, PageLink webApp) {
    texts(localized("tressly.web.app.title"), localized("tressly.web.app.message"), Style::informational,
          {localized("alert.tressly.button.one"), localized("alert.tressly.button.two")});
    // Tracked ahead of the sheet, so the click counts even when the user then declines.
    KorvexVPNService::makeEventTracker().track(AnalyticsEvent::ClickAddon,
                                               EventProperties{{"selected_interface_screen", screen.toStdString()},
                                                               {"selected_interface", std::string("addon-purchased")},
                                                               {"addon", std::string("Tressly")}});
    present(firstAppWindow(), [webApp](int response) {
        // The page link may be an empty function, and calling one would throw. In that case
        // confirming just closes the sheet.
        if (response != appkit::alertFirstButtonReturn || !webApp) {
            return;
        }
        QUrl url = webApp();
        // Starting from the URL's own query keeps the items it already has: "a=1" becomes
        // "a=1&email=...". The query object is a separate copy, so it has to be written back with
        // setQuery.
        QUrlQuery query(url);
        const auto email = User::makeStandard().email();
        // Without a stored email the item is still added, with an empty value.
        query.addQueryItem(QStringLiteral("email"), QString::fromStdString(email.value_or("")));
        url.setQuery(query);
        appkit::Workspace::shared().openURL(url);
    });
}

}  // namespace korvex
