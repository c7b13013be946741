#pragma once

// A real Qt widget tree under the manual clock, a defaults file in a fresh folder, the
// in-memory keychain and the app's real resources.

#include "appkit/testing/QtTestCase.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace korvex::test {

class ShellFixture : public appkit::testing::QtTestCase {
protected:
    ShellFixture();
    ~ShellFixture() override;

    foundation::UserDefaults& defaults() { return *defaults_; }
    std::size_t postedCount(const std::string& name) const;
    // The app's bundle, but with another data-store version.
    static void installDataStoreVersion(std::int64_t version);

    std::filesystem::path dir_;
    std::shared_ptr<foundation::UserDefaults> defaults_;
    std::shared_ptr<foundation::NotificationCenter> center_;
    std::vector<foundation::Notification> posted_;

private:
    foundation::ObserverToken token_;
};

}  // namespace korvex::test
