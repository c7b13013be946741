#pragma once

#include "foundation/DispatchQueue.h"
#include "foundation/NotificationCenter.h"
#include "shell/VersionCheck.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

namespace kelvosdk {
class KelvoManager;
}

namespace korvex {

class NetworkingProtocol;

// The target of the application menu's commands. It runs the core set-up (reachability,
// analytics, SDK) on its serial queue at creation and after each sign-in.
class StatusMenuOptionsHandler final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StatusMenuOptionsHandler)
public:
    struct Core {
        std::function<void()> startReachability;
        std::function<void()> initializeAnalytics;
        std::function<void()> initializeSDK;
        std::function<std::shared_ptr<kelvosdk::KelvoManager>()> kelvoManager;
        std::function<NetworkingProtocol*()> networking;
    };

    static constexpr const char* queueLabel = "StatusHandler.serial.queue";
    // The caller waits for the set-up, but a stuck set-up must not freeze the app.
    static constexpr std::chrono::seconds setupWaitLimit{10};

    explicit StatusMenuOptionsHandler(Core core, QObject* parent = nullptr);
    ~StatusMenuOptionsHandler() override;

    // False when the set-up did not finish within the limit.
    bool setupCore();
    void checkForUpdate();
    void handleUpdateCheckResult(const foundation::Expected<CheckUpdateVersionModel>& outcome);
    void contactSupport();
    void showFaq();
    void logout();

private:
    Core core_;
    foundation::DispatchQueue serialQueue_{queueLabel};
    foundation::ObserverToken fetchObserver_;
};

}  // namespace korvex
