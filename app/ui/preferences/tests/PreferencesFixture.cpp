/*
 * Sets up and takes down the process-wide surroundings of the pane tests. The constructor installs
 * the test's own defaults, keychain, bundle, notification centre and analytics before it creates
 * the SDK instance, the application object and the window; the destructor releases the objects
 * first and clears the shared slots last. In between, settle() moves work from the SDK's threads
 * through the main queue, and the sheet helpers look at the fixture's window.
 */
#include "PreferencesFixture.h"

#include "api/AppManager.h"
#include "appkit/Alert.h"
#include "appkit/Image.h"
#include "appkit/testing/SheetProbe.h"
#include "engine/KorvexVPNService.h"
#include "foundation/Bundle.h"
#include "foundation/PreservedPreferences.h"
#include "keychain/Keychain.h"
#include "keychain/testing/MemoryStore.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

namespace korvex::test {

PreferencesFixture::PreferencesFixture() {
    // The defaults come first because later steps write through them: the username and protocol
    // set below must land in the temporary home.
    defaults_ = std::make_shared<foundation::UserDefaults>(home_.configHome() / "defaults.plist");
    foundation::UserDefaults::setStandard(defaults_);
    keychain::Keychain::setDefaultStore(std::make_shared<keychain::MemoryStore>());
    foundation::Bundle::setMain(std::make_shared<foundation::Bundle>(KORVEX_RESOURCES_DIR));
    appkit::Image::setDirectory(std::filesystem::path(KORVEX_RESOURCES_DIR) / "images");
    foundation::NotificationCenter::setDefaultCenter(center_);
    token_ = center_->addObserver("", [this](const foundation::Notification& n) {
        // posted() counts under the same lock, so a notification from another thread cannot change
        // the list during a count.
        std::lock_guard lock(postedMutex_);
        posted_.push_back(n.name);
    });
    AppManager::setShared(std::make_shared<AppManager>());
    KorvexVPNService::installAnalytics(recorder_);
    (void)defaults_->set("UserPreferences.vpnUsername", std::string("tester"));
    PreservedPreferences::makeStandard().setSelectedProtocol(VPNProtocol::IKEv2);
    // The SDK instance is shared by the process, so it is reset before it is fetched; otherwise
    // state from an earlier test could carry over.
    kelvosdk::KelvoControl::reset();
    sdk_ = kelvosdk::KelvoManager::sharedInstanceWithKelvoConfiguration({});
    sdkControl_ = std::make_unique<kelvosdk::KelvoControl>(sdk_);
    sdkControl_->setInventory({});
    application_ = std::make_unique<appkit::Application>(
        *qApp, appkit::Application::Options{.installMainQueueDriver = false, .watchSleep = false});
    window_ = std::make_unique<appkit::Window>();
    window_->setContentSize({400, 600});
    window_->show();
    runUntilIdle();
}

PreferencesFixture::~PreferencesFixture() {
    // Sheets are closed while their window still exists, and the SDK's threads are drained before
    // the objects they may call back into are released.
    endSheets();
    kelvosdk::KelvoControl::drain();
    runUntilIdle();
    window_.reset();
    runUntilIdle();
    // Detached before the delegate is destroyed, so the application is not left pointing at a dead
    // object.
    if (application_) application_->setDelegate(nullptr);
    delegate_.reset();
    application_.reset();
    sdkControl_.reset();
    sdk_.reset();
    kelvosdk::KelvoControl::reset();
    runUntilIdle();
    // The observer captures this, so it is dropped while posted_ and its mutex still exist.
    token_ = {};
    KorvexVPNService::installAnalytics(nullptr);
    AppManager::setShared(nullptr);
    foundation::NotificationCenter::setDefaultCenter(nullptr);
    foundation::UserDefaults::setStandard(nullptr);
    keychain::Keychain::setDefaultStore(nullptr);
    foundation::Bundle::setMain(nullptr);
}

void PreferencesFixture::settle() {
    // Work on the main queue can start new SDK work, whose answer is queued again, so one pass is
    // not enough. A chain needing more than four rounds would be left partly run.
    for (int i = 0; i < 4; ++i) {
        kelvosdk::KelvoControl::drain();
        runUntilIdle();
    }
}

std::size_t PreferencesFixture::posted(const std::string& name) const {
    std::lock_guard lock(postedMutex_);
    return static_cast<std::size_t>(std::count(posted_.begin(), posted_.end(), name));
}

QString PreferencesFixture::sheetText() const {
    auto* sheet = appkit::testing::sheetOn(window_.get());
    if (!sheet) return {};
    QStringList texts;
    // Non-empty labels are joined in child order, so "Title" and "Body" give "Title | Body". Tests
    // therefore match a title with startsWith and a message with endsWith.
    for (auto* label : sheet->findChildren<QLabel*>())
        if (!label->text().isEmpty()) texts << label->text();
    return texts.join(" | ");
}

int PreferencesFixture::sheetButtonCount() const {
    auto* sheet = appkit::testing::sheetOn(window_.get());
    return sheet ? static_cast<int>(sheet->findChildren<QPushButton*>().size()) : 0;
}

void PreferencesFixture::endSheets() {
    if (!window_) return;
    // Ending one sheet may bring up another, hence the loop; the limit of five keeps a sheet that
    // returns each time from hanging the teardown.
    for (int i = 0; i < 5; ++i) {
        auto* sheet = window_->attachedSheet();
        if (!sheet) break;
        window_->endSheet(sheet);
        runUntilIdle();
    }
}

void PreferencesFixture::setVPNState(kelvosdk::KelvoVPNState state) {
    sdkControl_->setState(state);
    settle();
}

}  // namespace korvex::test
