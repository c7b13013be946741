#include "dashboard/ConnectButtonModel.h"

#include "dashboard/DashboardSupport.h"
#include "kit/Alert.h"
#include "kit/SupportLinks.h"

namespace korvex {

namespace {

// The connect button, the connection section and the menu-bar item each have a model, and
// a click on any of them may find no recommendation yet. The app holds one pending connect:
// a later click takes it over, a click that finds a server ends it, so one recommendation
// never dials twice. Touched on the main queue only.
struct PendingConnect {
    ConnectButtonModel* model = nullptr;
    std::weak_ptr<bool> alive;
    unsigned generation = 0;
    foundation::ObserverToken token;
};

PendingConnect& pending() {
    static PendingConnect instance;
    return instance;
}

}  // namespace

ConnectButtonModel::ConnectButtonModel(std::shared_ptr<Kelvo> kelvo, AppPreferences appPreference,
                                       SelectedInterfaceScreen screen)
    : kelvo(std::move(kelvo)), appPreference(std::move(appPreference)), screen_(screen) {}

bool ConnectButtonModel::isWaitingForRecommendation() const {
    const auto& wait = pending();
    return wait.token.isActive() && wait.model == this && !wait.alive.expired();
}

void ConnectButtonModel::connect() {
    // Read before asking for a fresh recommendation: the refresh runs on the SDK's
    // thread and may replace or clear the stored server at any moment.
    auto server = appPreference.recommendedServer();
    // The button asks for a fresh recommendation on every click, the menu-bar item only when it has none.
    if (screen_ == SelectedInterfaceScreen::Dashboard || !server) Kelvo::makeDefault()->refreshRecommendedLocation();
    if (server) {
        pending().token.reset();
        connectTo(server);
        return;
    }
    waitForRecommendation();
}

void ConnectButtonModel::connectTo(const ServerPointer& server) {
    kelvo->connectToServer(server, connectViaFor(server->type), screen_,
                           ConnectionInitiatedBy::User, SelectedInterface::Recommended, false, true,
                           [](std::optional<foundation::Error> error) {
                               foundation::DispatchQueue::main().async(
                                   [error = std::move(error)] { handleConnectError(error); });
                           });
}

// The click that found no recommendation connects once, on the main queue, when the
// refresh it started answers with a server. A refresh that fails ends the wait, and so
// does the time limit, counted from the latest click: the SDK reports some failures to
// nobody, and a connect long after the click would surprise the user.
void ConnectButtonModel::waitForRecommendation() {
    auto& wait = pending();
    wait.model = this;
    wait.alive = alive_;
    const auto generation = ++wait.generation;
    foundation::DispatchQueue::main().asyncAfter(recommendationWaitLimit, [generation] {
        if (pending().generation == generation) pending().token.reset();
    });
    if (wait.token.isActive()) return;
    wait.token = foundation::NotificationCenter::defaultCenter().addObserver(
        std::string(AppPreferences::KelvoRecommendedServerUpdated), [](const foundation::Notification& n) {
            const auto* posted = std::any_cast<ServerPointer>(&n.object);
            ServerPointer server = posted ? *posted : nullptr;
            foundation::DispatchQueue::main().async([server] {
                auto& current = pending();
                if (!current.token.isActive()) return;
                current.token.reset();
                if (server && !current.alive.expired()) current.model->connectTo(server);
            });
        });
}

void ConnectButtonModel::handleConnectError(const std::optional<foundation::Error>& error) {
    if (!error || Alert::showAccountRefusal(error->code, SupportLinks::liveChat, dashboard::logout)) return;
    dashboard::showRefusal(*error);
}

}  // namespace korvex
