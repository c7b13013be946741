#include "dashboard/ConnectButtonModel.h"

#include "dashboard/DashboardSupport.h"
#include "kit/Alert.h"

namespace korvex {

ConnectButtonModel::ConnectButtonModel(std::shared_ptr<Kelvo> kelvo, AppPreferences appPreference,
                                       SelectedInterfaceScreen screen)
    : kelvo(std::move(kelvo)), appPreference(std::move(appPreference)), screen_(screen) {}

void ConnectButtonModel::connect() {
    // Read before asking for a fresh recommendation: the refresh runs on the SDK's
    // thread and may replace or clear the stored server at any moment.
    auto server = appPreference.recommendedServer();
    // The button asks for a fresh recommendation on every click, the menu-bar item only when it has none.
    if (screen_ == SelectedInterfaceScreen::Dashboard || !server) Kelvo::makeDefault()->refreshRecommendedLocation();
    if (server) {
        recommendationToken_.reset();
        connectTo(server);
        return;
    }
    waitForRecommendation();
}

void ConnectButtonModel::connectTo(const ServerPointer& server) {
    kelvo->connectToServer(server, dashboard::connectViaFor(server->type), screen_,
                           ConnectionInitiatedBy::User, SelectedInterface::Recommended, false, true,
                           [](std::optional<foundation::Error> error) {
                               foundation::DispatchQueue::main().async(
                                   [error = std::move(error)] { handleConnectError(error); });
                           });
}

// The click that found no recommendation connects once, on the main queue, when the
// refresh it started answers with a server. A refresh that fails ends the wait, and so
// does the time limit: the SDK reports some failures to nobody, and a connect long
// after the click would surprise the user.
void ConnectButtonModel::waitForRecommendation() {
    if (recommendationToken_.isActive()) return;
    std::weak_ptr<bool> alive = alive_;
    const auto generation = ++waitGeneration_;
    foundation::DispatchQueue::main().asyncAfter(recommendationWaitLimit, [this, alive, generation] {
        if (!alive.expired() && waitGeneration_ == generation) recommendationToken_.reset();
    });
    recommendationToken_ = foundation::NotificationCenter::defaultCenter().addObserver(
        std::string(AppPreferences::KelvoRecommendedServerUpdated), [this, alive](const foundation::Notification& n) {
            const auto* posted = std::any_cast<ServerPointer>(&n.object);
            ServerPointer server = posted ? *posted : nullptr;
            foundation::DispatchQueue::main().async([this, alive, server] {
                if (alive.expired() || !recommendationToken_.isActive()) return;
                recommendationToken_.reset();
                if (server) connectTo(server);
            });
        });
}

void ConnectButtonModel::handleConnectError(const std::optional<foundation::Error>& error) {
    if (!error || Alert::showAccountRefusal(error->code, dashboard::liveChatLink, dashboard::logout)) return;
    dashboard::showRefusal(*error);
}

}  // namespace korvex
