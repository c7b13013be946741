#pragma once

#include "appkit/AttributedString.h"
#include "appkit/ViewController.h"
#include "foundation/EventTracker.h"
#include "foundation/NotificationCenter.h"

#include <functional>
#include <optional>

namespace appkit {
class AttributedLabel;
}

namespace korvex {

enum class KelvoConnectionState : std::int64_t;

// The dashboard's refer-a-friend banner: hidden while a connection is being set up.
class ReferAFriendMessageController final : public appkit::ViewController {
    Q_OBJECT
    Q_PROPERTY(bool hide READ hide NOTIFY stateChanged)

public:
    using TrackerFactory = std::function<EventTracker()>;

    explicit ReferAFriendMessageController(QObject* parent = nullptr);
    ReferAFriendMessageController(TrackerFactory makeTracker, QObject* parent = nullptr);
    ~ReferAFriendMessageController() override;

    const std::optional<appkit::AttributedString>& message() const { return message_; }
    bool hide() const { return hide_; }

    static appkit::AttributedString buildMessage();
    void messageClicked();
    void updateVisibility(KelvoConnectionState state);

signals:
    void stateChanged();

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;

private:
    void connectionDetailToggle(const foundation::Notification& notification);
    void kelvoStateChanged(const foundation::Notification& notification);
    EventProperties properties(bool withCategory) const;
    void refreshView();

    TrackerFactory makeTracker_;
    std::optional<appkit::AttributedString> message_;
    bool hide_ = false;
    appkit::AttributedLabel* label_ = nullptr;
    // Before the observer tokens, so it outlives them: a token waits for a callback running
    // on the engine's thread, and that callback copies this guard.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    foundation::ObserverToken detailToken_;
    foundation::ObserverToken stateToken_;
};

}  // namespace korvex
