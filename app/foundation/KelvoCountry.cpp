/*
 * Codes countries with their cities, datacenters and protocols to and from JSON. A country nests
 * lists of the other records, so coding runs down the tree and a failure in a nested record fails
 * the country around it. Identifying fields are required, while names, lists and latencies may be
 * missing.
 */
#include "KelvoCountry.h"

#include "JsonFields.h"

namespace korvex {

namespace {

// A missing or null list reads as empty, but another kind throws. The array check comes first so
// that the failure names the key; after it, one element that throws fails the whole list.
template <class T>
std::vector<T> listOf(const nlohmann::json& j, const char* key) {
    auto* list = json::optional(j, key);
    if (!list) return {};
    if (!list->is_array()) json::fail(std::string(key) + " is not an array");
    return list->get<std::vector<T>>();
}

// An empty optional writes no key at all, which the readers take the same way as null. Call it
// after j has been assigned, because that assignment replaces the whole object.
void putOptional(nlohmann::json& j, const char* key, const std::optional<std::string>& v) {
    if (v) j[key] = *v;
}

}  // namespace

void to_json(nlohmann::json& j, const KelvoDatacenters& v) {
    j = {{"dataCenterId", v.dataCenterId}, {"latency", v.latency}};
    putOptional(j, "ip", v.ip);
    putOptional(j, "hostname", v.hostname);
}

void from_json(const nlohmann::json& j, KelvoDatacenters& v) {
    v.dataCenterId = json::requiredInteger(j, "dataCenterId");
    // A missing latency becomes 0, so after reading it cannot be told from a stored 0.
    v.latency = json::optionalInteger(j, "latency").value_or(0);
    v.ip = json::optionalText(j, "ip");
    v.hostname = json::optionalText(j, "hostname");
}

void to_json(nlohmann::json& j, const KelvoProtocol& v) {
    j = {{"protocol", v.protocol}};
    putOptional(j, "name", v.name);
}

void from_json(const nlohmann::json& j, KelvoProtocol& v) {
    v.protocol = json::requiredText(j, "protocol");
    v.name = json::optionalText(j, "name");
}

void to_json(nlohmann::json& j, const KelvoCity& v) {
    // The lists and the latency are written even when empty or 0, unlike the optional texts below.
    j = {{"cityId", v.cityId}, {"data_centers", v.data_centers}, {"latency", v.latency}};
    putOptional(j, "name", v.name);
    putOptional(j, "country", v.country);
}

void from_json(const nlohmann::json& j, KelvoCity& v) {
    v.cityId = json::requiredInteger(j, "cityId");
    v.name = json::optionalText(j, "name");
    v.country = json::optionalText(j, "country");
    v.data_centers = listOf<KelvoDatacenters>(j, "data_centers");
    v.latency = json::optionalInteger(j, "latency").value_or(0);
}

void to_json(nlohmann::json& j, const KelvoCountry& v) {
    j = {{"country", v.country},
         {"cities", v.cities},
         {"dataCenters", v.dataCenters},
         {"protocols", v.protocols},
         {"latency", v.latency}};
    putOptional(j, "name", v.name);
    putOptional(j, "iso_code", v.iso_code);
}

void from_json(const nlohmann::json& j, KelvoCountry& v) {
    v.country = json::requiredText(j, "country");
    v.name = json::optionalText(j, "name");
    v.iso_code = json::optionalText(j, "iso_code");
    v.cities = listOf<KelvoCity>(j, "cities");
    v.dataCenters = listOf<KelvoDatacenters>(j, "dataCenters");
    v.protocols = listOf<KelvoProtocol>(j, "protocols");
    v.latency = json::optionalInteger(j, "latency").value_or(0);
}

}  // namespace korvex
