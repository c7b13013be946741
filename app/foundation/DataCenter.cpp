/*
 * Maps a data centre to and from JSON, with id and latency required and the two texts optional.
 */
#include "DataCenter.h"

#include "JsonFields.h"

namespace korvex {

void to_json(nlohmann::ordered_json& j, const DataCenter& dc) {
    j = {{"id", dc.id}, {"latency", dc.latency}};
    // An absent text leaves its key out instead of writing null.
    if (dc.ip) j["ip"] = *dc.ip;
    if (dc.hostname) j["hostname"] = *dc.hostname;
}

void from_json(const nlohmann::json& j, DataCenter& dc) {
    dc.id = json::requiredInteger(j, "id");
    dc.latency = json::requiredInteger(j, "latency");
    dc.ip = json::optionalText(j, "ip");
    dc.hostname = json::optionalText(j, "hostname");
}

}  // namespace korvex
