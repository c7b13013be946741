#pragma once

// A connectable location: a country, a city, the fastest server, a dedicated
// IP or a shortcut. Held by shared pointer: lists share instances, and a change
// through one holder shows in all. Stored as JSON without cities and data centres.

#include <cstdint>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ConnectionAttribution.h"
#include "foundation/DataCenter.h"
#include "foundation/DedicatedIPHost.h"
#include "foundation/VPNProtocol.h"
#include "foundation/Value.h"

namespace korvex {

enum class ServerType : std::int64_t { Country = 0, City = 1, FastestServer = 2, DedicatedIp = 3, Shortcut = 4 };

std::optional<ServerType> serverTypeFromRaw(std::int64_t raw);
// How a connect to a server of this type is attributed.
ConnectVia connectViaFor(ServerType type);

class Server final {
public:
    struct Shortcut {
        enum class Type { Shortcut, Country, Link };
        struct BackgroundColor {
            double red = 0;
            double green = 0;
            double blue = 0;
            static const std::vector<BackgroundColor>& palette();
            friend bool operator==(const BackgroundColor&, const BackgroundColor&) = default;
        };

        std::optional<std::string> url;
        std::optional<std::string> country;
        std::optional<std::int64_t> id;
        std::optional<std::string> slug;
        std::optional<std::string> availableCountries;
        Type type = Type::Country;
        BackgroundColor color;
        std::optional<bool> consent;
    };

    static constexpr std::int64_t LatencyNotMeasured = std::numeric_limits<std::int64_t>::max();

    Server(std::string id, std::string name, ServerType type, std::string code);

    std::string id;
    ServerType type;
    std::string host;
    std::string ip;
    std::optional<std::vector<std::shared_ptr<Server>>> servers;
    std::optional<std::vector<DedicatedIPHost>> hosts;
    std::optional<std::vector<DataCenter>> dataCenters;
    std::optional<std::shared_ptr<Shortcut>> shortcut;
    std::optional<std::vector<VPNProtocol>> protocols;
    std::string code;
    std::string name;
    std::int64_t latency = LatencyNotMeasured;
    bool favorite = false;
    bool p2p = false;
    std::int64_t priority = 0;
    bool quantumResistant = false;

    // Key-value access to code, name, latency, priority, favorite, p2p and
    // quantumResistant; other keys read as null and are not set.
    foundation::Value valueForKey(std::string_view key) const;
    bool setValueForKey(std::string_view key, const foundation::Value& value);

    // The keys in the record's coding order.
    nlohmann::ordered_json toJson() const;
    // Throws nlohmann::json exceptions on a record that does not read.
    static Server fromJson(const nlohmann::json& j);
};

using ServerPointer = std::shared_ptr<Server>;

}  // namespace korvex

namespace nlohmann {

template <>
struct adl_serializer<korvex::Server> {
    static korvex::Server from_json(const json& j) { return korvex::Server::fromJson(j); }
    template <class Json>
    static void to_json(Json& j, const korvex::Server& s) {
        j = Json(s.toJson());
    }
};

// A shared record codes as its record; a null pointer as JSON null, which reads
// back as no record.
template <>
struct adl_serializer<std::shared_ptr<korvex::Server>> {
    static std::shared_ptr<korvex::Server> from_json(const json& j) {
        if (j.is_null()) throw json::type_error::create(302, "null server", nullptr);
        return std::make_shared<korvex::Server>(korvex::Server::fromJson(j));
    }
    template <class Json>
    static void to_json(Json& j, const std::shared_ptr<korvex::Server>& s) {
        j = s ? Json(s->toJson()) : Json(nullptr);
    }
};

}  // namespace nlohmann
