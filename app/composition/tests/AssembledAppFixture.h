#pragma once

// The app as main assembles it, through the same composition-root functions, with only
// the outside ends replaced: a temporary home whose secrets file points the backend
// client and the analytics client at the local backend on loopback and trusts its CA,
// and the SDK stand-in's control for the dial. The bus and the keyring are the private
// ones the test's wrapper starts; the display is Xvfb's. The main queue is the manual
// run loop, so the roads run without waiting on real time.

#include "api/Networking.h"
#include "appkit/Application.h"
#include "appkit/ViewController.h"
#include "appkit/Window.h"
#include "appkit/testing/QtTestCase.h"
#include "composition/AppSession.h"
#include "foundation/NotificationCenter.h"
#include "support/TempHome.h"
#include "support/backend/LocalBackend.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvex::test {

class AssembledAppFixture : public appkit::testing::QtTestCase {
protected:
    AssembledAppFixture();
    ~AssembledAppFixture() override;

    // Seeds a stored sign-in (as an earlier run would have left it) when asked, then
    // starts the app.
    struct Start {
        bool signedIn = true;
        // Age of the stored token set; older than the refresh token's life means expired.
        std::chrono::seconds tokenAge{0};
        // False returns as soon as the main window shows, before the rest of the start.
        bool waitForStart = true;
    };
    void startApp(Start start);
    void startApp() { startApp(Start{}); }

    // Runs the main loop, the SDK's threads and Qt until the predicate holds.
    bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20));
    void settle();
    std::size_t postedCount(const std::string& name) const;
    // The signed-in start's account checks have ended: they end by showing the dashboard, which
    // would replace a tab a road chose before.
    bool waitForTheStartsAccountChecks();
    // The analytics batches that reached the ingestion route, by event name.
    std::vector<nlohmann::json> ingested(const std::string& event) const;
    appkit::Window* mainWindow() const;
    // The first controller of the type under the main window's content, depth first.
    template <typename T>
    T* findController() const {
        std::function<T*(appkit::ViewController*)> search = [&](appkit::ViewController* node) -> T* {
            if (!node) return nullptr;
            if (auto* found = qobject_cast<T*>(node)) return found;
            for (auto* child : node->childViewControllers())
                if (auto* found = search(child)) return found;
            return nullptr;
        };
        return search(mainWindow() ? mainWindow()->contentViewController() : nullptr);
    }
    // The texts of the shown labels, for a failure's message.
    static std::string shownTexts();

    support::TempHome home_;
    support::BackendKeys keys_;
    std::unique_ptr<support::LocalBackend> backend_;
    std::unique_ptr<appkit::Application> application_;
    std::unique_ptr<AppSession> session_;
    std::vector<foundation::Notification> posted_;

    // The secrets file a start reads, with the roles given besides the backend's own.
    void writeSecrets(const foundation::Dictionary& extra = {});

private:
    foundation::ObserverToken token_;
};

}  // namespace korvex::test
