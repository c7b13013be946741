#include "DashboardFixture.h"

#include <QLabel>

#include <unistd.h>

#include "api/AppManager.h"
#include "appkit/Alert.h"
#include "appkit/testing/SheetProbe.h"
#include "engine/KelvoNotificationName.h"
#include "foundation/AppPreferences.h"
#include "foundation/Bundle.h"
#include "foundation/DeferredStore.h"
#include "foundation/User.h"
#include "keychain/Keychain.h"
#include "keychain/testing/MemoryStore.h"

namespace korvex::test {

DashboardFixture::DashboardFixture() {
    auto pattern = (std::filesystem::temp_directory_path() / "korvex-dashboard-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so it needs a writable buffer, which
    // afterwards holds the real path.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
    dir_ = pattern;
    defaults_ = std::make_shared<foundation::UserDefaults>(dir_ / "defaults.plist");
    foundation::UserDefaults::setStandard(defaults_);
    keychain::Keychain::setDefaultStore(std::make_shared<keychain::MemoryStore>());
    foundation::Bundle::setMain(std::make_shared<foundation::Bundle>(
        KORVEX_RESOURCES_DIR,
        foundation::Dictionary{{"Application Bundle identifier", "com.korvexvpn.test"},
                               {"Packet Tunnel Identifier", "com.korvexvpn.test.tunnel"},
                               {"Packet Tunnel Group", "group.com.korvexvpn.test"},
                               {"Wireguard Packet Tunnel Identifier", "com.korvexvpn.test.wg"},
                               {"Live Chat URL", "https://support.korvexvpn.test/chat"},
                               {"Support Site URL", "https://www.korvexvpn.test"},
                               {"Data Store Version", 3}},
        std::vector<std::string>{"en"}));
    // Made after the defaults, keychain and bundle, so that anything the manager looks up finds
    // the test's own.
    AppManager::setShared(std::make_shared<AppManager>());
    center_ = std::make_shared<foundation::NotificationCenter>();
    foundation::NotificationCenter::setDefaultCenter(center_);
    // Keeps a copy of each notification it receives, in order. The lock covers a post made on
    // another thread while posted() is reading.
    token_ = center_->addObserver("", [this](const foundation::Notification& n) {
        std::lock_guard lock(mutex_);
        posted_.push_back(n);
    });
    // The control's static state is shared by the tests of one process, so it is reset before the
    // manager is made and again in the destructor.
    kelvosdk::KelvoControl::reset();
    kelvosdk::KelvoControl::simulateDials();
    manager_ = kelvosdk::KelvoManager::sharedInstanceWithKelvoConfiguration({});
    control_ = std::make_unique<kelvosdk::KelvoControl>(manager_);
    control_->setInventory({});
    window_ = std::make_unique<appkit::Window>();
    window_->setContentSize({400, 600});
    window_->show();
}

DashboardFixture::~DashboardFixture() {
    if (window_) {
        while (auto* sheet = window_->attachedSheet()) window_->endSheet(sheet);
    }
    kelvosdk::KelvoControl::drain();
    runUntilIdle();
    window_.reset();
    runUntilIdle();
    control_.reset();
    manager_.reset();
    kelvosdk::KelvoControl::reset();
    // Ends the observer, whose lambda writes to this object's mutex_ and posted_.
    token_ = {};
    foundation::NotificationCenter::setDefaultCenter(nullptr);
    AppManager::setShared(nullptr);
    foundation::UserDefaults::setStandard(nullptr);
    keychain::Keychain::setDefaultStore(nullptr);
    foundation::Bundle::setMain(nullptr);
    // Stores still queued would write into the folder while it goes.
    DeferredStore::flush();
    std::filesystem::remove_all(dir_);
}

void DashboardFixture::settle() {
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(kelvosdk::KelvoControl::drain());
        runUntilIdle();
    }
}

void DashboardFixture::post(KelvoConnectionState state, std::optional<std::string> connectionId) {
    Kelvo::ConnectionInfo info;
    info.state = state;
    info.connectionId = std::move(connectionId);
    postInfo(info);
}

void DashboardFixture::postInfo(const Kelvo::ConnectionInfo& info, foundation::Dictionary userInfo) {
    center_->post(std::string(KelvoNotificationName::KelvoVPNStateNotification), info, std::move(userInfo));
    runUntilIdle();
}

// Writes the stored account only; a test that needs the sign-in announced posts LoggedInChanged
// itself.
void DashboardFixture::signIn(const std::string& status) {
    (void)defaults_->set("UserPreferences.vpnUsername", std::string("vpnuser"));
    (void)defaults_->set("UserPreferences.status", status);
    (void)defaults_->set("UserPreferences.loggedIn", true);
}

void DashboardFixture::storeRecommended(const ServerPointer& server) {
    AppPreferences::makeStandard().setRecommendedServer(server);
}

// Gives one entry per matching notification: the server's id when the object holds a server,
// otherwise an empty string. The size is therefore also the number of posts, so two without a
// server give two empty strings.
std::vector<std::string> DashboardFixture::posted(std::string_view name) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& n : posted_) {
        if (n.name != name) continue;
        if (const auto* server = std::any_cast<ServerPointer>(&n.object); server && *server) {
            out.push_back((*server)->id);
        } else {
            out.push_back({});
        }
    }
    return out;
}

QString DashboardFixture::sheetText() const {
    auto* sheet = appkit::testing::sheetOn(window_.get());
    if (!sheet) return {};
    auto* alert = appkit::Alert::forWindow(sheet);
    // A sheet that is not an alert still yields text, so a test expecting no sheet fails on it.
    if (!alert) return "<sheet>";
    return alert->messageText() + " | " + alert->informativeText();
}

bool DashboardFixture::pressSheetButton(int index) {
    // The result is taken before the queue runs, since that run may remove the sheet.
    const bool pressed = appkit::testing::pressAlertButton(window_.get(), index);
    runUntilIdle();
    return pressed;
}

}  // namespace korvex::test
