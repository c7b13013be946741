#pragma once

// What a tunnel adds outside its device (policy rules, routes of its own table,
// routes around the tunnel) dies neither with the device nor with the tunnel.
// The tunnel writes it down as it adds it, in the runtime folder, so that the
// service can take it away again when the tunnel was killed before it could.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Netlink.h"

namespace netext {

struct RouteRecord {
    std::vector<Netlink::Route> routes;
    std::vector<Netlink::Rule> rules;

    bool empty() const { return routes.empty() && rules.empty(); }
    std::string text() const;
    // Lines that do not read as a route or a rule are left out.
    static RouteRecord parse(std::string_view text);

    // Deletes rules first, so no packet follows a rule into a table emptied under it.
    void undo(Netlink& netlink) const;
};

std::filesystem::path routeRecordFile(const std::filesystem::path& runtimeDirectory, pid_t tunnel);
// Written whole and then renamed, so a killed tunnel leaves the last whole record.
bool writeRouteRecord(const std::filesystem::path& file, const RouteRecord& record);

// Undoes what the record of that tunnel names, and removes the record.
void undoRouteRecord(const std::filesystem::path& runtimeDirectory, pid_t tunnel);
// At the service's start: the same for every tunnel that no longer runs.
void undoRouteRecordsOfEndedTunnels(const std::filesystem::path& runtimeDirectory);

}  // namespace netext
