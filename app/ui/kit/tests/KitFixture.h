#pragma once

// A real Qt widget tree, a defaults file in a fresh folder, the in-memory keychain, the
// app's real string tables, a recording analytics client and a recording link opener.

#include "appkit/Window.h"
#include "appkit/Workspace.h"
#include "appkit/testing/QtTestCase.h"
#include "foundation/Bundle.h"
#include "foundation/EventTracker.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "keychain/Keychain.h"
#include "keychain/testing/MemoryStore.h"

#include <QUrl>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace korvex::test {

class RecordingTracking final : public EventTracking {
public:
    struct Tracked {
        std::string event;
        foundation::Dictionary properties;
    };
    void setUseIPAddressForGeoLocation(bool) override {}
    void timeEvent(std::string_view) override {}
    void track(std::string_view event, std::optional<foundation::Dictionary> properties,
               std::optional<bool>) override {
        tracked.push_back({std::string(event), properties.value_or(foundation::Dictionary{})});
    }
    void identify(std::string_view, bool, std::function<void()>) override {}
    void registerSuperProperties(const foundation::Dictionary&) override {}
    void clearSuperProperties() override {}
    void reset(std::function<void()>) override {}

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& t : tracked) {
            out.push_back(t.event);
        }
        return out;
    }
    std::vector<Tracked> tracked;
};

class KitFixture : public appkit::testing::QtTestCase {
protected:
    KitFixture();
    ~KitFixture() override;

    EventTracker tracker() const;
    foundation::UserDefaults& defaults() { return *defaults_; }

    std::filesystem::path dir_;
    std::shared_ptr<foundation::UserDefaults> defaults_;
    std::shared_ptr<foundation::NotificationCenter> center_;
    std::shared_ptr<RecordingTracking> recorder_ = std::make_shared<RecordingTracking>();
    std::vector<QUrl> opened_;
    std::vector<std::string> posted_;
    std::unique_ptr<appkit::Window> window_;

private:
    foundation::ObserverToken token_;
};

}  // namespace korvex::test
