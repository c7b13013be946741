/*
 * Reads the account profile from JSON into typed structs and writes it back. The profile decoder
 * reads its own fields, then hands the gateway object and each add-on element to their own
 * decoders; the first bad field throws through the whole call, so no half-filled profile gets out.
 * Encoding follows the same keys and skips an optional that holds nothing. The key lists repeat
 * the names used in both directions, so a new field has to go into decode, jsonKeys and encode
 * together.
 */
#include "api/ProfileResponseModel.h"

#include <array>

#include "api/ReplyDecoding.h"

namespace korvex {

using decoding::optional;
using decoding::required;

PaymentGateway PaymentGateway::decode(const nlohmann::json& json) {
    // Checked first so that the error names the gateway; required would report the same mismatch
    // under "name".
    decoding::object(json, "payment_gateway");
    PaymentGateway gateway;
    gateway.name = required<std::string>(json, "name");
    // Read as a number, not a bool: JSON true is rejected, while 1 and 1.0 both give 1.
    gateway.recurringGateway = required<std::int64_t>(json, "recurring_gateway");
    gateway.autoRecurring = required<std::int64_t>(json, "auto_recurring");
    gateway.subscriptionId = optional<std::string>(json, "subscription_id");
    gateway.sku = required<std::string>(json, "sku");
    return gateway;
}

std::span<const std::string_view> PaymentGateway::jsonKeys() {
    // Static because the returned span only points at the array, which has to outlive the call.
    static constexpr std::array<std::string_view, 5> keys{"name", "recurring_gateway", "auto_recurring",
                                                          "subscription_id", "sku"};
    return keys;
}

nlohmann::ordered_json PaymentGateway::encode() const {
    // Each inner pair starts with a string, so the library builds an object, and ordered_json
    // keeps the keys in insertion order.
    nlohmann::ordered_json json{{"name", name}, {"recurring_gateway", recurringGateway}, {"auto_recurring", autoRecurring}};
    // Added between the two groups so that an existing id lands before "sku", as in jsonKeys.
    if (subscriptionId) json["subscription_id"] = *subscriptionId;
    json["sku"] = sku;
    return json;
}

// All four texts are required, so one add-on with a missing or null key fails the whole profile.
ActiveAddon decodeActiveAddon(const nlohmann::json& json) {
    decoding::object(json, "active_addons");
    return ActiveAddon{required<std::string>(json, "slug"), required<std::string>(json, "title"),
                       required<std::string>(json, "expiry"), required<std::string>(json, "status")};
}

ProfileResponseModel ProfileResponseModel::decode(const nlohmann::json& json) {
    decoding::object(json, "ProfileResponseModel");
    ProfileResponseModel profile;
    profile.client_id = optional<std::int64_t>(json, "client_id");
    profile.clientName = required<std::string>(json, "client_name");
    profile.email = required<std::string>(json, "email");
    profile.phoneNumber = required<std::string>(json, "phone_number");
    profile.signupDate = required<std::string>(json, "signup_date");
    profile.billingCycle = required<std::string>(json, "billing_cycle");
    profile.expiryDate = required<std::string>(json, "expiry_date");
    profile.billingPlan = optional<std::string>(json, "billing_plan");
    profile.status = required<std::string>(json, "status");
    profile.clientType = required<std::string>(json, "client_type");
    profile.hostingID = optional<std::int64_t>(json, "hosting_id");
    // Goes through the generic reader, which finds the key and then calls PaymentGateway::decode;
    // an absent or null gateway throws before that.
    profile.paymentGateway = required<PaymentGateway>(json, "payment_gateway");
    // Absent and null leave the member empty, while [] gives a list with no elements. encode keeps
    // the two apart: no key for the first, [] for the second.
    if (auto it = json.find("active_addons"); it != json.end() && !it->is_null()) {
        if (!it->is_array()) throw DecodingError::typeMismatch("active_addons", "an array");
        std::vector<ActiveAddon> addons;
        for (const auto& element : *it) addons.push_back(decodeActiveAddon(element));
        profile.activeAddons = std::move(addons);
    }
    profile.gracePeriod = optional<std::int64_t>(json, "grace_period");
    profile.gracePeriodExpiry = optional<std::string>(json, "grace_period_expiry");
    profile.graceDaysRemaining = optional<std::int64_t>(json, "days_remaining");
    profile.desiredOutcomeAchieved = optional<std::int64_t>(json, "desired_outcome");
    profile.referralLink = optional<std::string>(json, "referral_link");
    profile.renewalInvoiceGenerated = optional<std::int64_t>(json, "renewal_invoice_generated");
    profile.passwordManager = optional<bool>(json, "password_manager");
    profile.vpnUsername = required<std::string>(json, "vpn_username");
    return profile;
}

std::span<const std::string_view> ProfileResponseModel::jsonKeys() {
    static constexpr std::array<std::string_view, 21> keys{
        "client_id", "client_name", "email", "phone_number", "signup_date", "billing_cycle", "expiry_date",
        "billing_plan", "status", "client_type", "hosting_id", "payment_gateway", "active_addons", "grace_period",
        "grace_period_expiry", "days_remaining", "desired_outcome", "referral_link", "renewal_invoice_generated",
        "password_manager", "vpn_username"};
    return keys;
}

nlohmann::ordered_json ProfileResponseModel::encode() const {
    nlohmann::ordered_json json;
    // Optionals are told from plain values by their has_value member. An empty client_id writes no
    // key, but an empty email string is still written as "".
    auto put = [&](const char* key, const auto& value) {
        if constexpr (requires { value.has_value(); }) {
            if (value) json[key] = *value;
        } else {
            json[key] = value;
        }
    };
    put("client_id", client_id);
    put("client_name", clientName);
    put("email", email);
    put("phone_number", phoneNumber);
    put("signup_date", signupDate);
    put("billing_cycle", billingCycle);
    put("expiry_date", expiryDate);
    put("billing_plan", billingPlan);
    put("status", status);
    put("client_type", clientType);
    put("hosting_id", hostingID);
    json["payment_gateway"] = paymentGateway.encode();
    if (activeAddons) {
        // Made an array explicitly, since a default value is null and an empty list would then be
        // written as null and read back as absent.
        auto list = nlohmann::ordered_json::array();
        for (const auto& addon : *activeAddons)
            list.push_back({{"slug", addon.slug}, {"title", addon.title}, {"expiry", addon.expiry}, {"status", addon.status}});
        json["active_addons"] = std::move(list);
    }
    put("grace_period", gracePeriod);
    put("grace_period_expiry", gracePeriodExpiry);
    put("days_remaining", graceDaysRemaining);
    put("desired_outcome", desiredOutcomeAchieved);
    put("referral_link", referralLink);
    put("renewal_invoice_generated", renewalInvoiceGenerated);
    put("password_manager", passwordManager);
    put("vpn_username", vpnUsername);
    return json;
}

}  // namespace korvex
