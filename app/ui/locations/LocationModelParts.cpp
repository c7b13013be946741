/*
 * Holds the logic that location models share: sort keys, a list that keeps itself arranged,
 * favourite marks and the connect started from a row. ArrangedServers passes every change of
 * content or order to its array controller before telling the model, so a callback can read the
 * arranged list at once. For a connect, rowConnectRequest fills the request and connectFromRow
 * checks it, picks the call on Kelvo and brings an error back to the main queue for its sheet.
 */
#include "locations/LocationModelParts.h"

#include "foundation/User.h"
#include "kelvosdk/KelvoManager.h"
#include "kit/SupportLinks.h"
#include "shell/SessionLogout.h"

namespace korvex {

appkit::SortKey locationSortKey(const ServerPointer& server, std::string_view key) {
    // An empty key stands for no value, here as for a missing latency or an unknown property.
    if (!server) return {};
    if (key == "name") return QString::fromStdString(server->name);
    if (key == "priority") return server->priority;
    if (key == "latency") {
        // A failed or missing measurement is no latency at all: it sorts last.
        if (server->latency == 0 || server->latency == Server::LatencyNotMeasured) return {};
        return server->latency;
    }
    // Other keys are looked up by name. An integer is tried before text, so numeric properties
    // compare as numbers: 9 before 10, where text would put "10" first.
    const auto value = server->valueForKey(key);
    if (const auto number = value.toInteger()) return *number;
    if (const auto* text = value.toText()) return QString::fromStdString(*text);
    return {};
}

ArrangedServers::ArrangedServers(SortDescriptors order, std::function<void()> contentChanged,
                                 std::function<void()> orderChanged)
    : order_(std::move(order)) {
    // The callbacks capture this, which is why the class cannot be copied. Absent content is
    // arranged as an empty list, while content() still tells the two apart.
    content_.onChange([this, changed = std::move(contentChanged)](const auto& list) {
        arranged_.setContent(list.value_or(Servers{}));
        changed();
    });
    order_.onChange([this, changed = std::move(orderChanged)](const SortDescriptors& descriptors) {
        arranged_.setSortDescriptors(descriptors);
        changed();
    });
    // Gives the controller the starting order, which was stored before the change callback was
    // attached.
    arranged_.setSortDescriptors(order_.get());
}

void markFavorite(const std::optional<std::vector<ServerPointer>>& content, const std::string& id, bool added,
                  const std::weak_ptr<ContentUpdateDelegate>& screen) {
    if (!content) return;
    for (const auto& row : *content) {
        if (!row || row->id != id) continue;
        // The mark is written through the shared pointer before the reload, so the row is redrawn
        // with the new value. It is set even when the screen is gone; only the redraw is dropped.
        row->favorite = added;
        if (auto shown = screen.lock()) shown->reloadRow(id);
        return;
    }
}

SelectedInterface listOrSearch(bool fromSearch) {
    return fromSearch ? SelectedInterface::Search : SelectedInterface::List;
}

Alert::ConnectRequest rowConnectRequest(const ServerPointer& server, ConnectVia connectVia,
                                        SelectedInterface selectedInterface) {
    Alert::ConnectRequest request;
    request.server = server;
    request.connectVia = connectVia;
    request.selectedInterfaceScreen = SelectedInterfaceScreen::Location;
    request.connectionInitiatedBy = ConnectionInitiatedBy::User;
    request.selectedInterface = selectedInterface;
    request.forceIKEv2 = false;
    request.refuseIfActive = true;
    return request;
}

void showRowConnectError(const std::optional<foundation::Error>& error, const Alert::ConnectRequest& request,
                         AppScreen screen) {
    if (!error) return;
    Alert::handleConnectError(
        *error, request, &SupportLinks::liveChat,
        [] {
            // The manager, user and tracker are fetched when the sign-out runs, not when the sheet
            // is prepared.
            SessionLogout::logout(kelvosdk::KelvoManager::sharedInstance(), User::makeStandard(),
                                  EventTracker::makeDefault());
        },
        screen);
}

void connectFromRow(const std::shared_ptr<Kelvo>& kelvo, bool needsExtensionInstall,
                    const std::weak_ptr<ExtensionNoticeDelegate>& notice, const Alert::ConnectRequest& request,
                    AppScreen screen) {
    if (!request.server) return;
    // Checked before kelvo, so the notice can appear without an engine. No connect is attempted in
    // this case, and if the screen is gone the click ends silently.
    if (needsExtensionInstall) {
        if (auto shown = notice.lock()) shown->showExtensionNotice();
        return;
    }
    if (!kelvo) return;
    // Refusals come from the SDK's threads; sheets belong on the main queue.
    auto completion = [request, screen](std::optional<foundation::Error> error) {
        if (!error) return;
        foundation::DispatchQueue::main().async(
            [request, screen, error] { showRowConnectError(error, request, screen); });
    };
    // The quick connect receives no server, and it uses SmartConnect whatever request.connectVia
    // says. The other interface fields are passed on unchanged.
    if (request.server->type == ServerType::FastestServer) {
        kelvo->quickConnect(ConnectVia::SmartConnect, request.selectedInterfaceScreen, request.connectionInitiatedBy,
                            request.selectedInterface, true, std::move(completion));
        return;
    }
    kelvo->connectToServer(request.server, request.connectVia, request.selectedInterfaceScreen,
                           request.connectionInitiatedBy, request.selectedInterface, request.forceIKEv2,
                           request.refuseIfActive, std::move(completion));
}

}  // namespace korvex
