/*
 * Renames three openvpn states by exact, case-sensitive match; any other text, even empty, returns
 * as an unchanged copy.
 */
#include "EngineEventName.h"

namespace korvex {

std::string engineEventName(std::string_view openvpnState) {
    if (openvpnState == "TCP_CONNECT") return "CONNECTING";
    if (openvpnState == "AUTH") return "GET_CONFIG";
    if (openvpnState == "EXITING") return "DISCONNECTED";
    return std::string(openvpnState);
}

}  // namespace korvex
