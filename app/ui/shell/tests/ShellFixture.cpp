/*
 * Gives each test its own process-wide defaults, keychain, bundle and notification center, and
 * takes them away afterwards. The constructor installs them before a derived fixture's constructor
 * runs, and the destructor removes them after the derived one has finished. Posts are collected in
 * posted_, which postedCount searches by name.
 */
#include "ShellFixture.h"

#include "appkit/Window.h"
#include "foundation/Bundle.h"
#include "foundation/DeferredStore.h"
#include "keychain/Keychain.h"
#include "keychain/testing/MemoryStore.h"

#include <stdexcept>

#include <unistd.h>

namespace korvex::test {

ShellFixture::ShellFixture() {
    auto pattern = (std::filesystem::temp_directory_path() / "korvex-shell-XXXXXX").string();
    // Replaces the X characters in place, so pattern then holds the real folder name.
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("no temporary folder");
    }
    dir_ = pattern;
    defaults_ = std::make_shared<foundation::UserDefaults>(dir_ / "defaults.plist");
    foundation::UserDefaults::setStandard(defaults_);
    keychain::Keychain::setDefaultStore(std::make_shared<keychain::MemoryStore>());
    foundation::Bundle::setMain(std::make_shared<foundation::Bundle>(KORVEX_RESOURCES_DIR, std::vector<std::string>{"en"}));
    center_ = std::make_shared<foundation::NotificationCenter>();
    foundation::NotificationCenter::setDefaultCenter(center_);
    // The empty name matches posts of every name.
    token_ = center_->addObserver("", [this](const foundation::Notification& n) { posted_.push_back(n); });
}

ShellFixture::~ShellFixture() {
    for (auto* window : appkit::Window::windows()) {
        if (auto* sheet = window->attachedSheet()) {
            window->endSheet(sheet);
        }
    }
    // Lets work queued by closing sheets run while the shared objects still exist.
    runUntilIdle();
    // The observer writes to posted_ through this, so it is dropped before the members go.
    token_ = {};
    foundation::NotificationCenter::setDefaultCenter(nullptr);
    foundation::UserDefaults::setStandard(nullptr);
    keychain::Keychain::setDefaultStore(nullptr);
    foundation::Bundle::setMain(nullptr);
    // Stores still queued would write into the folder while it goes.
    DeferredStore::flush();
    std::filesystem::remove_all(dir_);
}

void ShellFixture::installDataStoreVersion(std::int64_t version) {
    foundation::Dictionary info = foundation::Bundle(KORVEX_RESOURCES_DIR).infoDictionary();
    info["Data Store Version"] = foundation::Value(static_cast<long long>(version));
    foundation::Bundle::setMain(
        std::make_shared<foundation::Bundle>(KORVEX_RESOURCES_DIR, std::move(info), std::vector<std::string>{"en"}));
}

std::size_t ShellFixture::postedCount(const std::string& name) const {
    std::size_t count = 0;
    for (const auto& n : posted_) {
        count += n.name == name ? 1 : 0;
    }
    return count;
}

}  // namespace korvex::test
