#pragma once

// What the location models share: the hop to the main thread, the sort keys, the list
// with its order, their observers, the favourite marks and the connect a row starts.

#include "appkit/ArrayController.h"
#include "appkit/ObservableProperty.h"
#include "engine/Kelvo.h"
#include "foundation/DispatchQueue.h"
#include "foundation/NotificationCenter.h"
#include "kit/Alert.h"

#include <QPointer>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvex {

// Posted when the signed-in VPN account changes; both location models reload on it.
inline constexpr std::string_view VPNAccountDidChangeNotification = "VPNAccountDidChangeNotification";

// How a list model asks its screen to reload one row or the whole table.
class ContentUpdateDelegate {
public:
    virtual ~ContentUpdateDelegate() = default;
    virtual void reloadRow(const std::string& id) = 0;
    virtual void reloadAll() = 0;
};

// How a model asks its screen to tell the user that the system extension is missing.
class ExtensionNoticeDelegate {
public:
    virtual ~ExtensionNoticeDelegate() = default;
    virtual void showExtensionNotice() = 0;
};

// Runs work on the main queue, at once when already there, and only while the model lives.
template <typename Model, typename Work>
void onMain(const QPointer<Model>& model, Work work) {
    if (foundation::DispatchQueue::isMainThread()) {
        if (model) work(*model);
        return;
    }
    foundation::DispatchQueue::main().async([model, work = std::move(work)]() mutable {
        if (model) work(*model);
    });
}

// The value a location sorts by under key.
appkit::SortKey locationSortKey(const ServerPointer& server, std::string_view key);

// A model's list and its order: the content, the sort descriptors and the content arranged by them.
class ArrangedServers final {
public:
    using Servers = std::vector<ServerPointer>;
    using SortDescriptors = std::vector<appkit::SortDescriptor>;

    ArrangedServers(SortDescriptors order, std::function<void()> contentChanged, std::function<void()> orderChanged);
    ArrangedServers(const ArrangedServers&) = delete;
    ArrangedServers& operator=(const ArrangedServers&) = delete;

    const std::optional<Servers>& content() const { return content_.get(); }
    void setContent(std::optional<Servers> value) { content_.set(std::move(value)); }
    const SortDescriptors& sortDescriptors() const { return order_.get(); }
    void setSortDescriptors(SortDescriptors value) { order_.set(std::move(value)); }
    const Servers& arranged() { return arranged_.arrangedObjects(); }

private:
    appkit::ObservableProperty<std::optional<Servers>> content_;
    appkit::ObservableProperty<SortDescriptors> order_;
    appkit::ArrayController<ServerPointer> arranged_{&locationSortKey};
};

template <typename Model>
using NotificationHandler = void (Model::*)(const foundation::Notification&);

// Adds one observer a row of the table, each calling its handler on model; the tokens go
// first when the model goes, and wait for a handler running on another thread.
template <typename Model>
void observe(std::vector<foundation::ObserverToken>& tokens, Model* model,
             std::initializer_list<std::pair<std::string_view, NotificationHandler<Model>>> table) {
    auto& center = foundation::NotificationCenter::defaultCenter();
    for (const auto& [name, handler] : table)
        tokens.push_back(center.addObserver(std::string(name), [model, handler = handler](const auto& n) {
            (model->*handler)(n);
        }));
}

// The shown row with that id takes the new mark, and only it is drawn again.
void markFavorite(const std::optional<std::vector<ServerPointer>>& content, const std::string& id, bool added,
                  const std::weak_ptr<ContentUpdateDelegate>& screen);

// A favourite changed elsewhere: the model's shown row follows, on the main thread.
template <typename Model>
void followFavorite(const QPointer<Model>& model, const foundation::Notification& notification) {
    const auto change = KelvoDataFetcher::favoriteChange(notification);
    if (!change) return;
    onMain(model, [added = change->added, id = change->id](Model& m) {
        markFavorite(m.content(), id, added, m.delegate);
    });
}

// A connect that a click on a location row starts, as the user's, refused while a connection is up.
Alert::ConnectRequest rowConnectRequest(const ServerPointer& server, ConnectVia connectVia,
                                        SelectedInterface selectedInterface);
SelectedInterface listOrSearch(bool fromSearch);

// The sheet of a refused row connect, with the sign-out the password sheets offer.
void showRowConnectError(const std::optional<foundation::Error>& error, const Alert::ConnectRequest& request,
                         AppScreen screen);

// Connects as request says; the fastest server goes through the quick connect. Without the
// system extension the screen's notice shows instead; a refusal's sheet shows on the main queue.
void connectFromRow(const std::shared_ptr<Kelvo>& kelvo, bool needsExtensionInstall,
                    const std::weak_ptr<ExtensionNoticeDelegate>& notice, const Alert::ConnectRequest& request,
                    AppScreen screen);

}  // namespace korvex
