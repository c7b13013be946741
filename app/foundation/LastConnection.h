#pragma once

// The last connect request, as the app-wide settings keep it.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "foundation/ConnectionAttribution.h"
#include "foundation/Server.h"

namespace korvex {

struct LastConnection {
    SelectedInterface selectedInterface = SelectedInterface::Button;
    ConnectVia connectVia = ConnectVia::SmartConnect;
    SelectedInterfaceScreen selectedInterfaceScreen = SelectedInterfaceScreen::None;
    ConnectionInitiatedBy connectionInitiatedBy = ConnectionInitiatedBy::User;
    ServerPointer server;
    std::optional<std::string> nasIdentifier;
    bool dialedWithQRServer = false;
    bool isDialedWithOVPNObfuscatedServer = false;
};

void to_json(nlohmann::ordered_json& j, const LastConnection& value);
// Every key but "nasIdentifier" is required; an unknown raw text fails the record.
void from_json(const nlohmann::json& j, LastConnection& value);

}  // namespace korvex
