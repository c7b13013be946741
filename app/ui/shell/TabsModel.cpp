#include "shell/TabsModel.h"

#include "api/WebLink.h"
#include "foundation/LoginMethod.h"

namespace korvex {

TabsModel::TabsModel(User user, EventTracker eventTracker, PreservedPreferences preservedPreferences)
    : user(std::move(user)), eventTracker(std::move(eventTracker)), preservedPreferences(std::move(preservedPreferences)) {}

QUrl TabsModel::addonsURL() const {
    const auto method = user.loginMethod();
    // Neither "username" nor "email" leaves the choice to the remembered sign-in.
    const std::optional<LoginMethod> loginMethod = method ? loginMethodFromRaw(*method) : std::nullopt;
    return QUrl(QString::fromStdString(user.memberAreaURL(appendingAppParameters(urlText(WebLink::addons)),
                                                          user.vpnUsername().value_or(""), user.uuid().value_or(""),
                                                          loginMethod, "", std::nullopt)));
}

bool TabsModel::hasTresslyAddon() const {
    if (!preservedPreferences.isB2C()) {
        return false;
    }
    for (const auto& addon : user.activeAddons()) {
        if (addon.slug.find("tressly") != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool TabsModel::isExpired() const {
    return user.status() == User::Status::Expired;
}

void TabsModel::trackAddonDetailsClick(const std::string& addon) const {
    trackAddon(AnalyticsEvent::ClickAddonDetails, addon);
}

void TabsModel::trackAddonClick(const std::string& addon) const {
    trackAddon(AnalyticsEvent::ClickAddon, addon);
}

void TabsModel::trackAddon(AnalyticsEvent event, const std::string& addon) const {
    eventTracker.track(event, EventProperties{{"selected_interface_screen", std::string("Dashboard")},
                                              {"selected_interface", std::string("addon-not-purchased")},
                                              {"addon", addon}});
}

}  // namespace korvex
