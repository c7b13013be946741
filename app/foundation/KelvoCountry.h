#pragma once

// The SDK's country record with its cities, data centres and protocols, as the
// country cache keeps it.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace korvex {

struct KelvoDatacenters {
    std::int64_t dataCenterId = 0;
    std::optional<std::string> ip;
    std::int64_t latency = 0;
    std::optional<std::string> hostname;
    friend bool operator==(const KelvoDatacenters&, const KelvoDatacenters&) = default;
};

struct KelvoProtocol {
    std::string protocol;  // the slug: "IPSEC", "IKEV", "TCP", "UDP", "WireGuard"
    std::optional<std::string> name;
    friend bool operator==(const KelvoProtocol&, const KelvoProtocol&) = default;
};

struct KelvoCity {
    std::int64_t cityId = 0;
    std::optional<std::string> name;
    std::optional<std::string> country;
    std::vector<KelvoDatacenters> data_centers;
    std::int64_t latency = 0;
    friend bool operator==(const KelvoCity&, const KelvoCity&) = default;
};

struct KelvoCountry {
    std::string country;  // the country code
    std::optional<std::string> name;
    std::optional<std::string> iso_code;
    std::vector<KelvoCity> cities;
    std::vector<KelvoDatacenters> dataCenters;
    std::vector<KelvoProtocol> protocols;
    std::int64_t latency = 0;  // 0: the measurement failed
    friend bool operator==(const KelvoCountry&, const KelvoCountry&) = default;
};

void to_json(nlohmann::json& j, const KelvoDatacenters& v);
void from_json(const nlohmann::json& j, KelvoDatacenters& v);
void to_json(nlohmann::json& j, const KelvoProtocol& v);
void from_json(const nlohmann::json& j, KelvoProtocol& v);
void to_json(nlohmann::json& j, const KelvoCity& v);
void from_json(const nlohmann::json& j, KelvoCity& v);
void to_json(nlohmann::json& j, const KelvoCountry& v);
void from_json(const nlohmann::json& j, KelvoCountry& v);

}  // namespace korvex
