/*
 * Converts a VPNAccount to and from a JSON object, where some keys differ from the field names,
 * such as "expiry" for expiryDate.
 */
#include "VPNAccount.h"

#include "JsonFields.h"

namespace korvex {

void to_json(nlohmann::ordered_json& j, const VPNAccount& a) {
    j = {{"vpnusername", a.username},         {"status", a.status},
         {"billingCycle", a.billingCycle},    {"paymentGateway", a.paymentGateway},
         {"expiry", a.expiryDate},            {"expiryReason", a.expiryReason}};
}

void from_json(const nlohmann::json& j, VPNAccount& a) {
    a.username = json::requiredText(j, "vpnusername");
    a.status = json::requiredText(j, "status");
    a.billingCycle = json::requiredText(j, "billingCycle");
    a.paymentGateway = json::requiredText(j, "paymentGateway");
    a.expiryDate = json::requiredText(j, "expiry");
    a.expiryReason = json::requiredText(j, "expiryReason");
    // Reset explicitly, so decoding into an account already in use doesn't keep its old selection.
    a.isSelected = false;
}

}  // namespace korvex
