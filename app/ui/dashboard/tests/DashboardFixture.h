#pragma once

// A real Qt widget tree under the manual clock, a defaults file in a fresh folder,
// the in-memory keychain, the app's real resources and string tables, and a fresh
// SDK stand-in scripted through its control interface.

#include <QString>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "appkit/Window.h"
#include "appkit/testing/QtTestCase.h"
#include "engine/Kelvo.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "kelvosdk/testing/KelvoControl.h"

namespace korvex::test {

class DashboardFixture : public appkit::testing::QtTestCase {
protected:
    DashboardFixture();
    ~DashboardFixture() override;

    // Lets the stand-in's threads finish, then runs what they handed the main queue.
    void settle();
    void post(KelvoConnectionState state, std::optional<std::string> connectionId = std::nullopt);
    void postInfo(const Kelvo::ConnectionInfo& info, foundation::Dictionary userInfo = {});
    void signIn(const std::string& status = "active");
    void storeRecommended(const ServerPointer& server);
    std::vector<std::string> posted(std::string_view name);
    // The text and buttons of the sheet on the window, empty when none.
    QString sheetText() const;
    bool pressSheetButton(int index);

    std::filesystem::path dir_;
    std::shared_ptr<foundation::UserDefaults> defaults_;
    std::shared_ptr<foundation::NotificationCenter> center_;
    std::shared_ptr<kelvosdk::KelvoManager> manager_;
    std::unique_ptr<kelvosdk::KelvoControl> control_;
    std::unique_ptr<appkit::Window> window_;

private:
    foundation::ObserverToken token_;
    std::mutex mutex_;
    std::vector<foundation::Notification> posted_;
};

}  // namespace korvex::test
