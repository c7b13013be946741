#pragma once

// The engine's event name for an openvpn 2.6 state: the names the provider's
// event table knows. openvpn's own state names are mapped where they differ;
// every other state passes under its own name.

#include <string>
#include <string_view>

namespace korvex {

std::string engineEventName(std::string_view openvpnState);

}  // namespace korvex
