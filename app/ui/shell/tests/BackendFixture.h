#pragma once

// A real widget tree under the manual clock in a temporary home (defaults, in-memory
// keychain, a secrets file with the app's RSA key), the app's resources, and the local
// backend on loopback with a signed-in backend client installed as the shared one, and the
// SDK stand-in.

#include "api/Networking.h"
#include "appkit/Window.h"
#include "appkit/testing/QtTestCase.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "kelvosdk/KelvoManager.h"
#include "support/TempHome.h"
#include "support/backend/LocalBackend.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvex::test {

class BackendFixture : public appkit::testing::QtTestCase {
protected:
    BackendFixture();
    ~BackendFixture() override;

    // Runs the main loop until the predicate holds; the backend answers on its own threads.
    bool waitFor(const std::function<bool()>& done);
    std::size_t postedCount(const std::string& name) const;
    std::size_t requestsTo(const std::string& path) const;

    support::TempHome home_;
    std::shared_ptr<foundation::UserDefaults> defaults_;
    std::shared_ptr<foundation::NotificationCenter> center_ = std::make_shared<foundation::NotificationCenter>();
    std::unique_ptr<support::LocalBackend> backend_;
    std::shared_ptr<Networking> networking_;
    std::vector<foundation::Notification> posted_;
    std::unique_ptr<appkit::Window> window_;
    std::shared_ptr<kelvosdk::KelvoManager> manager_;

private:
    foundation::ObserverToken token_;
};

// The backend's route of the password sign-in.
inline constexpr const char* passwordRoute = "/vpn/account/password";

}  // namespace korvex::test
