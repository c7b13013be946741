/*
 * Maps a dedicated-IP host to and from JSON; the member names differ from some keys, such as
 * serverType and "server_type", and the port number stays text in both directions.
 */
#include "DedicatedIPHost.h"

#include "JsonFields.h"

namespace korvex {

void to_json(nlohmann::ordered_json& j, const DedicatedIPHost& host) {
    j = {{"dns", host.dns},
         {"protocol", host.serverProtocol},
         {"server_type", host.serverType},
         {"port_number", host.portNumber}};
}

void from_json(const nlohmann::json& j, DedicatedIPHost& host) {
    host.dns = json::requiredText(j, "dns");
    host.serverProtocol = json::requiredText(j, "protocol");
    host.serverType = json::requiredText(j, "server_type");
    host.portNumber = json::requiredText(j, "port_number");
}

}  // namespace korvex
