#pragma once

#include "foundation/EventTracker.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/User.h"

#include <QUrl>

#include <string>

namespace korvex {

// The tab bar's view of the password-manager add-on: whether the account holds it, the
// member area's add-ons page, and the add-on's analytics events.
class TabsModel final {
public:
    TabsModel(User user, EventTracker eventTracker, PreservedPreferences preservedPreferences);

    QUrl addonsURL() const;
    bool hasTresslyAddon() const;
    bool isExpired() const;
    void trackAddonDetailsClick(const std::string& addon) const;
    void trackAddonClick(const std::string& addon) const;

    const User user;
    const EventTracker eventTracker;
    const PreservedPreferences preservedPreferences;

private:
    void trackAddon(AnalyticsEvent event, const std::string& addon) const;
};

}  // namespace korvex
