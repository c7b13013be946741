#pragma once

// A real widget tree under the manual main loop in a temporary home (defaults file, the
// in-memory keychain, the autostart folder), the app's resources, the SDK stand-in, an
// application object whose delegate is the app's own, and a window the panes live in.

#include "appkit/Application.h"
#include "appkit/Window.h"
#include "appkit/testing/QtTestCase.h"
#include "foundation/EventTracking.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "kelvosdk/testing/KelvoControl.h"
#include "shell/AppDelegate.h"
#include "support/TempHome.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace korvex::test {

class Recorder final : public EventTracking {
public:
    struct Tracked {
        std::string event;
        foundation::Dictionary properties;
    };
    void setUseIPAddressForGeoLocation(bool) override {}
    void timeEvent(std::string_view event) override {
        std::lock_guard lock(mutex_);
        timed_.emplace_back(event);
    }
    void track(std::string_view event, std::optional<foundation::Dictionary> properties, std::optional<bool>) override {
        std::lock_guard lock(mutex_);
        tracked_.push_back({std::string(event), properties.value_or(foundation::Dictionary{})});
    }
    void identify(std::string_view, bool, std::function<void()>) override {}
    void registerSuperProperties(const foundation::Dictionary&) override {}
    void clearSuperProperties() override {}
    void reset(std::function<void()>) override {}
    std::vector<Tracked> tracked(const std::string& event) const {
        std::lock_guard lock(mutex_);
        std::vector<Tracked> found;
        for (const auto& t : tracked_)
            if (t.event == event) found.push_back(t);
        return found;
    }
    std::vector<std::string> timed() const {
        std::lock_guard lock(mutex_);
        return timed_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Tracked> tracked_;
    std::vector<std::string> timed_;
};

class PreferencesFixture : public appkit::testing::QtTestCase {
protected:
    PreferencesFixture();
    ~PreferencesFixture() override;

    // Lets the stand-in's threads finish, then runs what they handed the main queue.
    void settle();
    std::size_t posted(const std::string& name) const;
    // The title of the sheet on the window (an alert's message text), empty when none.
    QString sheetText() const;
    int sheetButtonCount() const;
    void endSheets();
    void setVPNState(kelvosdk::KelvoVPNState state);

    support::TempHome home_;
    std::shared_ptr<foundation::UserDefaults> defaults_;
    std::shared_ptr<foundation::NotificationCenter> center_ = std::make_shared<foundation::NotificationCenter>();
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
    std::shared_ptr<kelvosdk::KelvoManager> sdk_;
    std::unique_ptr<kelvosdk::KelvoControl> sdkControl_;
    std::unique_ptr<appkit::Application> application_;
    std::unique_ptr<AppDelegate> delegate_;
    AppDelegate::Services services_;
    std::unique_ptr<appkit::Window> window_;

private:
    mutable std::mutex postedMutex_;
    std::vector<std::string> posted_;
    foundation::ObserverToken token_;
};

}  // namespace korvex::test
