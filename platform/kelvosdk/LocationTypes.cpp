/*
 * Converts location values to and from JSON. Reading goes through small typed helpers that treat
 * an absent key and a null alike and throw on a wrong type, so a bad value deep in a city fails
 * the whole country. Writing leaves out the optional members that hold nothing. decodeCountry
 * turns what was thrown into an error value.
 */
#include "kelvosdk/LocationTypes.h"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

namespace kelvosdk {

namespace {

// Slug first, display name second. The two can differ, as "IKEV" and "IKEv2" do, so a name cannot
// stand in for a slug.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> protocolNames{{
    {"IPSEC", "IPSec"},
    {"IKEV", "IKEv2"},
    {"TCP", "OpenVPN (TCP)"},
    {"UDP", "OpenVPN (UDP)"},
    {"WireGuard", "WireGuard"},
}};

// Throws the JSON library's own type error, so a refusal here and one raised inside the library
// reach the caller the same way.
[[noreturn]] void fail(const std::string& what) {
    throw nlohmann::json::type_error::create(302, what, nullptr);
}

// Gives null for an absent key and for a JSON null, but throws when j is not an object. The
// pointer leads into j and lasts no longer than j does.
const nlohmann::json* field(const nlohmann::json& j, const char* key) {
    if (!j.is_object()) fail("not an object");
    auto it = j.find(key);
    return it == j.end() || it->is_null() ? nullptr : &*it;
}

std::optional<std::string> text(const nlohmann::json& j, const char* key) {
    auto* v = field(j, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) fail(std::string(key) + " is not a string");
    return v->get<std::string>();
}

// An absent optional number reads as 0.
std::int64_t integer(const nlohmann::json& j, const char* key, bool required) {
    auto* v = field(j, key);
    if (!v) {
        if (required) fail(std::string("missing ") + key);
        return 0;
    }
    // The library's get would quietly cut 1.5 to 1; the check refuses it instead.
    if (!v->is_number_integer()) fail(std::string(key) + " is not an integer");
    return v->get<std::int64_t>();
}

template <class T>
std::optional<std::vector<T>> list(const nlohmann::json& j, const char* key) {
    // The get below calls from_json for each element, so one bad element throws and no partial
    // list comes back. An empty array gives an empty list, not nothing.
    auto* v = field(j, key);
    if (!v) return std::nullopt;
    if (!v->is_array()) fail(std::string(key) + " is not an array");
    return v->get<std::vector<T>>();
}

template <class T>
void put(nlohmann::ordered_json& j, const char* key, const std::optional<T>& v) {
    if (v) j[key] = *v;
}

}  // namespace

// An unknown slug is kept, but its name is cleared, so no name of an earlier slug stays behind.
void KelvoProtocol::setProtocol(std::string_view slug) {
    protocol = std::string(slug);
    name = nameForSlug(slug);
}

// Matches the exact spelling: "WireGuard" is found, "wireguard" is not.
std::optional<std::string> KelvoProtocol::nameForSlug(std::string_view slug) {
    for (auto& [s, n] : protocolNames)
        if (s == slug) return std::string(n);
    return std::nullopt;
}

void to_json(nlohmann::ordered_json& j, const KelvoDatacenters& v) {
    j = {{"dataCenterId", v.dataCenterId}};
    put(j, "ip", v.ip);
    j["latency"] = v.latency;
    put(j, "hostname", v.hostname);
    put(j, "tags", v.tags);
    // Left out at 0, which is also what from_json reads for an absent priority, so the value
    // survives the round trip.
    if (v.priority != 0) j["priority"] = v.priority;
}

void from_json(const nlohmann::json& j, KelvoDatacenters& v) {
    v.dataCenterId = integer(j, "dataCenterId", true);
    v.latency = integer(j, "latency", false);
    v.ip = text(j, "ip");
    v.hostname = text(j, "hostname");
    if (auto* tags = field(j, "tags")) {
        if (!tags->is_array()) fail("tags is not an array");
        // Created before the loop, so an empty array becomes a present, empty list.
        v.tags.emplace();
        for (const auto& t : *tags) {
            if (!t.is_number_integer()) fail("a tag is not an integer");
            v.tags->push_back(t.get<std::int64_t>());
        }
    }
    v.priority = integer(j, "priority", false);
}

void to_json(nlohmann::ordered_json& j, const KelvoProtocol& v) {
    // Starts as an object, so a protocol with neither member is written as {} and not as null,
    // which field would read as absent.
    j = nlohmann::ordered_json::object();
    put(j, "protocol", v.protocol);
    put(j, "name", v.name);
}

void from_json(const nlohmann::json& j, KelvoProtocol& v) {
    v.protocol = text(j, "protocol");
    v.name = text(j, "name");
}

void to_json(nlohmann::ordered_json& j, const KelvoCity& v) {
    j = {{"cityId", v.cityId}};
    put(j, "name", v.name);
    put(j, "country", v.country);
    put(j, "data_centers", v.data_centers);
    j["latency"] = v.latency;
}

void from_json(const nlohmann::json& j, KelvoCity& v) {
    v.cityId = integer(j, "cityId", true);
    v.name = text(j, "name");
    v.country = text(j, "country");
    v.data_centers = list<KelvoDatacenters>(j, "data_centers");
    v.latency = integer(j, "latency", false);
}

void to_json(nlohmann::ordered_json& j, const KelvoCountry& v) {
    j = nlohmann::ordered_json::object();
    put(j, "country", v.country);
    put(j, "name", v.name);
    put(j, "iso_code", v.iso_code);
    put(j, "cities", v.cities);
    put(j, "dataCenters", v.dataCenters);
    put(j, "protocols", v.protocols);
    j["latency"] = v.latency;
}

void from_json(const nlohmann::json& j, KelvoCountry& v) {
    v.country = text(j, "country");
    v.name = text(j, "name");
    v.iso_code = text(j, "iso_code");
    v.cities = list<KelvoCity>(j, "cities");
    v.dataCenters = list<KelvoDatacenters>(j, "dataCenters");
    v.protocols = list<KelvoProtocol>(j, "protocols");
    v.latency = integer(j, "latency", false);
}

// Parse errors and the helpers' type errors both end in the catch, with the exception's text kept
// in the error.
foundation::Expected<KelvoCountry> decodeCountry(std::string_view jsonText) {
    try {
        return nlohmann::json::parse(jsonText).get<KelvoCountry>();
    } catch (const std::exception& e) {
        return foundation::fail(foundation::Error("KelvoSDK", 1, e.what()));
    }
}

// ordered_json keeps the keys in the order to_json adds them. Unlike decodeCountry this can throw:
// dump refuses strings that are not valid UTF-8.
std::string encodeCountry(const KelvoCountry& country) { return nlohmann::ordered_json(country).dump(); }

}  // namespace kelvosdk
