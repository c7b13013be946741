/*
 * Codes the last connect request as JSON. Writing uses an ordered object, so keys keep the order
 * in which they are added here.
 */
#include "LastConnection.h"

#include "JsonFields.h"

namespace korvex {

void to_json(nlohmann::ordered_json& j, const LastConnection& v) {
    j = {{"selectedInterface", v.selectedInterface},
         {"connectVia", v.connectVia},
         {"selectedInterfaceScreen", v.selectedInterfaceScreen},
         {"connectionInitiatedBy", v.connectionInitiatedBy},
         {"server", v.server}};
    // Left out when absent, and added at this point to keep its place before the two flags.
    if (v.nasIdentifier) j["nasIdentifier"] = *v.nasIdentifier;
    j["dialedWithQRServer"] = v.dialedWithQRServer;
    j["isDialedWithOVPNObfuscatedServer"] = v.isDialedWithOVPNObfuscatedServer;
}

void from_json(const nlohmann::json& j, LastConnection& v) {
    // Fields are filled one by one, so a failure further down throws with v already partly
    // changed.
    json::required(j, "selectedInterface").get_to(v.selectedInterface);
    json::required(j, "connectVia").get_to(v.connectVia);
    json::required(j, "selectedInterfaceScreen").get_to(v.selectedInterfaceScreen);
    json::required(j, "connectionInitiatedBy").get_to(v.connectionInitiatedBy);
    v.server = json::required(j, "server").get<ServerPointer>();
    v.nasIdentifier = json::optionalText(j, "nasIdentifier");
    v.dialedWithQRServer = json::requiredBoolean(j, "dialedWithQRServer");
    v.isDialedWithOVPNObfuscatedServer = json::requiredBoolean(j, "isDialedWithOVPNObfuscatedServer");
}

}  // namespace korvex
