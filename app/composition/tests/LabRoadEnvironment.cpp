// The VPN lab of the roads that run the whole app over it, one per process. The demo run's
// servers accept the local backend's demo VPN account, and so does this lab.

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/backend/LocalBackend.h"
#include "support/vpnlab/VpnLabEnvironment.h"

namespace korvex::test {
namespace {

const bool demoAccount = [] {
    const support::DemoAccount account;
    ::setenv("VPNLAB_USER", account.vpnUsername.c_str(), 1);
    ::setenv("VPNLAB_PASSWORD", account.vpnPassword.c_str(), 1);
    return true;
}();
const auto* labEnvironment = ::testing::AddGlobalTestEnvironment(new support::VpnLabEnvironment);

}  // namespace
}  // namespace korvex::test
