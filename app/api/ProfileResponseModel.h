#pragma once

// The account profile of "/user/profile" and its billing record. Required keys
// must be present and non-null; an optional key of the wrong kind fails the
// whole profile like a required one. Keys not listed are ignored.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ActiveAddon.h"

namespace korvex {

struct PaymentGateway {
    std::string name;
    std::int64_t recurringGateway = 0;
    std::int64_t autoRecurring = 0;
    std::optional<std::string> subscriptionId;
    std::string sku;

    static PaymentGateway decode(const nlohmann::json& json);
    static std::span<const std::string_view> jsonKeys();
    nlohmann::ordered_json encode() const;
    friend bool operator==(const PaymentGateway&, const PaymentGateway&) = default;
};

ActiveAddon decodeActiveAddon(const nlohmann::json& json);

struct ProfileResponseModel {
    std::string clientName;
    std::string email;
    std::string phoneNumber;
    std::string signupDate;
    std::string billingCycle;
    std::string expiryDate;
    std::string status;
    std::string vpnUsername;
    std::optional<std::int64_t> gracePeriod;
    std::optional<std::int64_t> graceDaysRemaining;
    std::optional<std::int64_t> desiredOutcomeAchieved;
    std::optional<std::int64_t> renewalInvoiceGenerated;
    std::optional<std::int64_t> hostingID;
    std::optional<std::int64_t> client_id;
    std::optional<bool> passwordManager;
    std::string clientType;
    PaymentGateway paymentGateway;
    std::optional<std::vector<ActiveAddon>> activeAddons;
    std::optional<std::string> billingPlan;
    std::optional<std::string> referralLink;
    std::optional<std::string> gracePeriodExpiry;

    static ProfileResponseModel decode(const nlohmann::json& json);
    static std::span<const std::string_view> jsonKeys();
    // The keys in coding-key order; absent optional fields are left out.
    nlohmann::ordered_json encode() const;
    friend bool operator==(const ProfileResponseModel&, const ProfileResponseModel&) = default;
};

}  // namespace korvex
