#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace korvex {

// The active API host pair, host names without scheme.
struct Domain {
    std::string authTokenUrl;
    std::string servicesUrl;

    friend bool operator==(const Domain&, const Domain&) = default;
};

void to_json(nlohmann::ordered_json& j, const Domain& domain);
// Strips every "/" and "https:" from both values.
void from_json(const nlohmann::json& j, Domain& domain);

}  // namespace korvex
