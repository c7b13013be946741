#pragma once

// The SDK's location values. Optional members are those the SDK may leave out;
// a latency of 0 means the measurement failed. JSON uses the SDK's own keys, and
// an absent list stays absent (not empty) through a round trip.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Error.h"

namespace kelvosdk {

struct KelvoDatacenters {
    std::int64_t dataCenterId = 0;
    std::optional<std::string> ip;
    std::int64_t latency = 0;
    std::optional<std::string> hostname;
    // The smart-connect tag numbers the data centre carries; none when absent.
    std::optional<std::vector<std::int64_t>> tags = std::nullopt;
    // Among equally fast data centres the higher priority is picked first.
    std::int64_t priority = 0;
    friend bool operator==(const KelvoDatacenters&, const KelvoDatacenters&) = default;
};

// `name` is the SDK's display name for the slug; setProtocol keeps them in step.
struct KelvoProtocol {
    std::optional<std::string> protocol;
    std::optional<std::string> name;

    KelvoProtocol() = default;
    explicit KelvoProtocol(std::string_view slug) { setProtocol(slug); }
    void setProtocol(std::string_view slug);
    static std::optional<std::string> nameForSlug(std::string_view slug);
    friend bool operator==(const KelvoProtocol&, const KelvoProtocol&) = default;
};

struct KelvoCity {
    std::int64_t cityId = 0;
    std::optional<std::string> name;
    std::optional<std::string> country;
    std::optional<std::vector<KelvoDatacenters>> data_centers;
    std::int64_t latency = 0;
    friend bool operator==(const KelvoCity&, const KelvoCity&) = default;
};

struct KelvoCountry {
    std::optional<std::string> country;
    std::optional<std::string> name;
    std::optional<std::string> iso_code;
    std::optional<std::vector<KelvoCity>> cities;
    std::optional<std::vector<KelvoDatacenters>> dataCenters;
    std::optional<std::vector<KelvoProtocol>> protocols;
    std::int64_t latency = 0;
    friend bool operator==(const KelvoCountry&, const KelvoCountry&) = default;
};

struct KelvoServer {
    std::optional<std::string> nasIdentifier;
    friend bool operator==(const KelvoServer&, const KelvoServer&) = default;
};

struct KelvoLocation {
    std::optional<std::string> ip;
    std::optional<KelvoCity> city;
    std::optional<KelvoCountry> country;
    std::optional<KelvoServer> server;
    friend bool operator==(const KelvoLocation&, const KelvoLocation&) = default;
};

struct KelvoDedicatedIPServerPing {
    std::string serverAddress;
    std::optional<std::string> serverIP;
    std::optional<std::int64_t> latency;

    explicit KelvoDedicatedIPServerPing(std::string address) : serverAddress(std::move(address)) {}
    friend bool operator==(const KelvoDedicatedIPServerPing&, const KelvoDedicatedIPServerPing&) = default;
};

void to_json(nlohmann::ordered_json& j, const KelvoDatacenters& v);
void from_json(const nlohmann::json& j, KelvoDatacenters& v);
void to_json(nlohmann::ordered_json& j, const KelvoProtocol& v);
void from_json(const nlohmann::json& j, KelvoProtocol& v);
void to_json(nlohmann::ordered_json& j, const KelvoCity& v);
void from_json(const nlohmann::json& j, KelvoCity& v);
void to_json(nlohmann::ordered_json& j, const KelvoCountry& v);
void from_json(const nlohmann::json& j, KelvoCountry& v);

// Never throws: a malformed text is an error value.
foundation::Expected<KelvoCountry> decodeCountry(std::string_view jsonText);
std::string encodeCountry(const KelvoCountry& country);

}  // namespace kelvosdk
