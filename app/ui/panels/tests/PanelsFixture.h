#pragma once

// A real widget tree under a manual main loop, a defaults file and the in-memory keychain
// in a temporary home, the app's string tables, the local backend on loopback with a
// signed-in backend client, the SDK stand-in scripted through its control interface, a
// recording analytics client and a recording link opener.

#include "api/Networking.h"
#include "appkit/Window.h"
#include "appkit/testing/QtTestCase.h"
#include "foundation/EventTracker.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "foundation/testing/RecordingTracking.h"
#include "kelvosdk/testing/KelvoControl.h"
#include "keychain/testing/MemoryStore.h"
#include "support/TempHome.h"
#include "support/backend/LocalBackend.h"

#include <QUrl>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvex::test {

class PanelsFixture : public appkit::testing::QtTestCase {
protected:
    PanelsFixture();
    ~PanelsFixture() override;

    EventTracker tracker() const;
    // Runs the main loop until the predicate holds; the backend answers on its own threads.
    bool waitFor(const std::function<bool()>& done);
    void setAccount(const std::string& vpnUsername, const std::string& uuid);
    // Lets the stand-in's threads finish, then runs what they handed the main queue.
    void settle();

    support::TempHome home_;
    std::shared_ptr<foundation::UserDefaults> defaults_;
    std::shared_ptr<foundation::NotificationCenter> center_ = std::make_shared<foundation::NotificationCenter>();
    std::shared_ptr<RecordingTracking> recorder_ = std::make_shared<RecordingTracking>();
    std::unique_ptr<support::LocalBackend> backend_;
    std::shared_ptr<Networking> networking_;
    std::vector<QUrl> opened_;
    std::vector<foundation::Notification> posted_;
    std::unique_ptr<appkit::Window> window_;
    std::shared_ptr<kelvosdk::KelvoManager> sdk_;
    std::unique_ptr<kelvosdk::KelvoControl> sdkControl_;

private:
    foundation::ObserverToken token_;
};

// Where the gallery programs write their pictures: $KORVEX_PNG_DIR, else "panels-gallery"
// in the working directory; made when missing.
std::filesystem::path galleryOutputDir();

}  // namespace korvex::test
