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
#include "foundation/testing/RecordingTracking.h"
#include "keychain/Keychain.h"
#include "keychain/testing/MemoryStore.h"

#include <QUrl>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace korvex::test {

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
