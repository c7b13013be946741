/*
 * Maps a request's first word to an enum value, which the helper then switches on to choose the
 * task.
 */
#pragma once

#include <optional>
#include <string_view>

namespace korvex {

// The six command words, matched exactly and case-sensitively.
enum class HelperCommand {
    getVersion,
    enableFirewall,
    disableFirewall,
    isVPNFirewallEnabled,
    isAnyFirewallEnabled,
    unloadAndInstallHelper,
};

inline std::optional<HelperCommand> helperCommand(std::string_view word) {
    if (word == "getVersion") return HelperCommand::getVersion;
    if (word == "enableFirewall") return HelperCommand::enableFirewall;
    if (word == "disableFirewall") return HelperCommand::disableFirewall;
    if (word == "isVPNFirewallEnabled") return HelperCommand::isVPNFirewallEnabled;
    if (word == "isAnyFirewallEnabled") return HelperCommand::isAnyFirewallEnabled;
    if (word == "unloadAndInstallHelper") return HelperCommand::unloadAndInstallHelper;
    // Anything else, such as an empty word or "getversion", gives no command, and the helper
    // answers -1.
    return std::nullopt;
}

}  // namespace korvex
