#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace korvex {

// One host entry of a dedicated-IP server.
struct DedicatedIPHost {
    std::string dns;
    std::string serverProtocol;
    std::string serverType;
    std::string portNumber;

    friend bool operator==(const DedicatedIPHost&, const DedicatedIPHost&) = default;
};

void to_json(nlohmann::ordered_json& j, const DedicatedIPHost& host);
// All four keys are required strings.
void from_json(const nlohmann::json& j, DedicatedIPHost& host);

}  // namespace korvex
