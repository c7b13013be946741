#pragma once

// The test process's one VPN lab, made before the first test and taken down
// after the last. A test binary registers it once:
//   const auto* labEnvironment = ::testing::AddGlobalTestEnvironment(new support::VpnLabEnvironment);
// and each test that needs the lab starts with KORVEX_REQUIRE_VPN_LAB().

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/vpnlab/VpnLab.h"

namespace support {

class VpnLabEnvironment final : public ::testing::Environment {
public:
    // Null where the machine cannot hold a lab or its set-up failed; why() tells which.
    static VpnLab* lab();
    static const std::string& why();
    // A missing lab fails the test rather than skipping it: under CI, or where
    // the machine could hold a lab but making it failed.
    static bool mustHaveLab();

    void SetUp() override;
    void TearDown() override;
};

}  // namespace support

#define KORVEX_REQUIRE_VPN_LAB()                                                         \
    do {                                                                                 \
        if (!::support::VpnLabEnvironment::lab()) {                                      \
            if (::support::VpnLabEnvironment::mustHaveLab())                             \
                FAIL() << ::support::VpnLabEnvironment::why();                           \
            GTEST_SKIP() << ::support::VpnLabEnvironment::why();                         \
        }                                                                                \
    } while (false)
