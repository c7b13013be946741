/*
 * Maps an add-on to and from JSON under the same four keys; ordered_json keeps them in the order
 * written here when encoding.
 */
#include "ActiveAddon.h"

#include "JsonFields.h"

namespace korvex {

void to_json(nlohmann::ordered_json& j, const ActiveAddon& a) {
    j = {{"slug", a.slug}, {"title", a.title}, {"expiry", a.expiry}, {"status", a.status}};
}

void from_json(const nlohmann::json& j, ActiveAddon& a) {
    a.slug = json::requiredText(j, "slug");
    a.title = json::requiredText(j, "title");
    a.expiry = json::requiredText(j, "expiry");
    a.status = json::requiredText(j, "status");
}

}  // namespace korvex
