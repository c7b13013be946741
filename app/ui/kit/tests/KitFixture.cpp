/*
 * Replaces the process-wide services with test ones: defaults in a fresh folder, an in-memory
 * keychain, a resource bundle, a notification centre and a link opener that only records. It then
 * shows a window for sheets to attach to. Teardown first closes what could still call these
 * services, then uninstalls them, and deletes the folder last.
 */
#include "KitFixture.h"

#include "foundation/AppPreferences.h"
#include "foundation/DeferredStore.h"
#include "foundation/PreservedPreferences.h"

#include <unistd.h>

namespace korvex::test {

KitFixture::KitFixture() {
    auto pattern = (std::filesystem::temp_directory_path() / "korvex-kit-XXXXXX").string();
    // The template characters are overwritten in place, so the string holds the real folder name
    // afterwards. A failure throws before any shared service has been replaced, which matters
    // because the destructor would not run.
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("no temporary folder");
    }
    dir_ = pattern;
    defaults_ = std::make_shared<foundation::UserDefaults>(dir_ / "defaults.plist");
    foundation::UserDefaults::setStandard(defaults_);
    keychain::Keychain::setDefaultStore(std::make_shared<keychain::MemoryStore>());
    foundation::Bundle::setMain(std::make_shared<foundation::Bundle>(
        KORVEX_RESOURCES_DIR, foundation::Dictionary{}, std::vector<std::string>{"en"}));
    center_ = std::make_shared<foundation::NotificationCenter>();
    foundation::NotificationCenter::setDefaultCenter(center_);
    token_ = center_->addObserver("", [this](const foundation::Notification& n) { posted_.push_back(n.name); });
    appkit::Workspace::shared().setURLOpener([this](const QUrl& url) {
        opened_.push_back(url);
        return true;
    });
    window_ = std::make_unique<appkit::Window>();
    window_->setContentSize({400, 600});
    window_->show();
}

KitFixture::~KitFixture() {
    // An open sheet is ended and its pending work drained while the window and the services still
    // exist.
    if (window_) {
        if (auto* sheet = window_->attachedSheet()) {
            window_->endSheet(sheet);
        }
    }
    runUntilIdle();
    window_.reset();
    appkit::Workspace::shared().setURLOpener({});
    token_ = {};
    foundation::NotificationCenter::setDefaultCenter(nullptr);
    foundation::UserDefaults::setStandard(nullptr);
    keychain::Keychain::setDefaultStore(nullptr);
    foundation::Bundle::setMain(nullptr);
    // Stores still queued would write into the folder while it goes.
    DeferredStore::flush();
    std::filesystem::remove_all(dir_);
}

// Builds a tracker on the current standard preferences, so it has to be called while the fixture's
// defaults are installed.
EventTracker KitFixture::tracker() const {
    return EventTracker(recorder_, AppPreferences::makeStandard(), PreservedPreferences::makeStandard());
}

}  // namespace korvex::test
