/*
 * Keeps one lab in a function-local static, so the static accessors and the instance GoogleTest
 * owns see the same state.
 */
#include "support/vpnlab/VpnLabEnvironment.h"

#include "foundation/testing/Prerequisite.h"

namespace support {

namespace {

struct Shared {
    std::unique_ptr<VpnLab> lab;
    std::string why;
    bool failed = false;
};

Shared& shared() {
    static Shared s;
    return s;
}

}  // namespace

VpnLab* VpnLabEnvironment::lab() { return shared().lab.get(); }

const std::string& VpnLabEnvironment::why() { return shared().why; }

bool VpnLabEnvironment::mustHaveLab() { return shared().failed || foundation::prerequisite::requiredByCi(); }

void VpnLabEnvironment::SetUp() {
    auto& s = shared();
    s.why = VpnLab::unavailableReason();
    // Returns with failed still false, so outside CI tests are skipped; a failed make() sets it,
    // and they fail.
    if (!s.why.empty()) return;
    auto made = VpnLab::make();
    if (made) {
        s.lab = std::move(*made);
        return;
    }
    s.failed = true;
    s.why = made.error().localizedDescription();
}

void VpnLabEnvironment::TearDown() { shared().lab.reset(); }

}  // namespace support
