/*
 * Isolates store tests from the machine by replacing the process-wide defaults, keychain, bundle
 * and notification centre before each test and clearing them afterwards. Code under test reaches
 * these through their global accessors, so a test must create its objects after SetUp has run. The
 * fixture keeps its own pointers to the same instances, which lets a test plant values behind the
 * back of the code and inspect what it wrote or posted.
 */
#pragma once

// A real defaults file in a fresh folder installed as the standard defaults,
// the in-memory keychain, a bundle with a known Info.plist and a fresh default
// notification centre that records what is posted.

#include <gtest/gtest.h>
#include <unistd.h>

#include <any>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Bundle.h"
#include "foundation/DeferredStore.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "keychain/Keychain.h"
#include "keychain/testing/MemoryStore.h"

namespace korvex::test {

class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        auto pattern = (std::filesystem::temp_directory_path() / "korvex-stores-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so pattern holds the real folder name
        // afterwards. A failure here ends SetUp, and GoogleTest then skips the test body.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        defaults_ = std::make_shared<foundation::UserDefaults>(dir_ / "defaults.plist");
        foundation::UserDefaults::setStandard(defaults_);
        keychainStore_ = std::make_shared<keychain::MemoryStore>();
        keychain::Keychain::setDefaultStore(keychainStore_);
        installBundle(info());
        center_ = std::make_shared<foundation::NotificationCenter>();
        foundation::NotificationCenter::setDefaultCenter(center_);
        // The callback writes into this fixture through the captured pointer, so the registration
        // must not outlive it.
        token_ = center_->addObserver("", [this](const foundation::Notification& n) {
            std::lock_guard lock(mutex_);
            posted_.push_back(n);
        });
    }

    void TearDown() override {
        // The observer goes first, before the shared objects it lives among are taken away.
        token_.reset();
        foundation::NotificationCenter::setDefaultCenter(nullptr);
        foundation::UserDefaults::setStandard(nullptr);
        keychain::Keychain::setDefaultStore(nullptr);
        foundation::Bundle::setMain(nullptr);
        // Stores still queued would write into the folder while it goes.
        DeferredStore::flush();
        std::filesystem::remove_all(dir_);
    }

    // Fixed values that tests can rely on. UserTest, for example, finds the bundle identifier
    // inside the name of a keychain item.
    static foundation::Dictionary info() {
        return {{"Application Bundle identifier", "com.korvexvpn.test"},
                {"CFBundleShortVersionString", "3.4.1"},
                {"CFBundleVersion", "27"},
                {"Data Store Version", 3},
                {"Release Code", "STAGING"},
                {"Live Chat URL", "https://chat.example.test/live"},
                {"Live Chat Service Host", "chat.example.test"},
                {"Live Chat Account", "4242"},
                {"Auth Host", "auth.example.test"},
                {"API Gateway Host", "api.example.test"}};
    }

    // May be called again from a test to swap in other Info.plist values, as creating a folder
    // that already exists is no error.
    void installBundle(foundation::Dictionary info) {
        std::filesystem::create_directories(dir_ / "bundle");
        foundation::Bundle::setMain(std::make_shared<foundation::Bundle>(dir_ / "bundle", std::move(info),
                                                                         std::vector<std::string>{}));
    }

    // The same file read by a second, independent instance: what is on disk.
    foundation::Dictionary onDisk() const { return foundation::UserDefaults(dir_ / "defaults.plist").dictionaryRepresentation(); }

    // Names come back in the order of posting, repeats included.
    std::vector<std::string> postedNames() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> names;
        for (const auto& n : posted_) names.push_back(n.name);
        return names;
    }
    // Returns a copy, so the caller can look through it without holding the lock.
    std::vector<foundation::Notification> posted() {
        std::lock_guard lock(mutex_);
        return posted_;
    }
    // Lets a test drop what its preparation posted and then count only the notifications of the
    // step it examines.
    void clearPosted() {
        std::lock_guard lock(mutex_);
        posted_.clear();
    }

    std::filesystem::path dir_;
    std::shared_ptr<foundation::UserDefaults> defaults_;
    std::shared_ptr<keychain::MemoryStore> keychainStore_;
    std::shared_ptr<foundation::NotificationCenter> center_;
    foundation::ObserverToken token_;
    // Guards posted_, which the callback fills and the accessors above read.
    std::mutex mutex_;
    std::vector<foundation::Notification> posted_;
};

}  // namespace korvex::test
