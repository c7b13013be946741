/*
 * Codes the host pair as JSON. Reading goes through the strict text reader, so a missing or
 * non-text host throws; writing puts both values out as they stand.
 */
#include "Domain.h"

#include "JsonFields.h"

namespace korvex {

namespace {

std::string stripped(std::string text) {
    for (std::string_view piece : {std::string_view("https:"), std::string_view("/")}) {
        for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at))
            text.erase(at, piece.size());
    }
    return text;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Domain& d) {
    j = {{"authTokenUrl", d.authTokenUrl}, {"servicesUrl", d.servicesUrl}};
}

void from_json(const nlohmann::json& j, Domain& d) {
    d.authTokenUrl = stripped(json::requiredText(j, "authTokenUrl"));
    d.servicesUrl = stripped(json::requiredText(j, "servicesUrl"));
}

}  // namespace korvex
