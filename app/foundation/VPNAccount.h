#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace korvex {

// One VPN account of the signed-in login; `isSelected` is not coded.
struct VPNAccount {
    std::string username;
    std::string status;
    std::string billingCycle;
    std::string paymentGateway;
    std::string expiryDate;
    std::string expiryReason;
    bool isSelected = false;

    friend bool operator==(const VPNAccount&, const VPNAccount&) = default;
};

void to_json(nlohmann::ordered_json& j, const VPNAccount& account);
// All six coded keys are required strings.
void from_json(const nlohmann::json& j, VPNAccount& account);

}  // namespace korvex
