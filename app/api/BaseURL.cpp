/*
 * Reads and writes the host list as JSON and moves request URLs from one host pair to the next,
 * keeping the position in the object and the active pair in the settings it is given.
 */
#include "api/BaseURL.h"

namespace korvex {

std::optional<BaseURL> BaseURL::decode(const nlohmann::json& json) {
    try {
        if (!json.is_object() || !json.contains("baseUrls")) return std::nullopt;
        return BaseURL(json.at("baseUrls").get<std::vector<Domain>>());
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

nlohmann::json BaseURL::encode() const { return nlohmann::json(nlohmann::ordered_json{{"baseUrls", baseUrls_}}); }

std::optional<std::string> BaseURL::nextURL(const std::string& requestUrl, ActiveDomainSettings& settings) {
    if (baseUrls_.empty()) return std::nullopt;
    // With two pairs, the first two calls use indexes 0 and 1; the third finds the pointer at 2,
    // resets it to 0 and gives no URL.
    if (currentUrlPointer_ >= static_cast<std::int64_t>(baseUrls_.size())) {
        currentUrlPointer_ = 0;
        return std::nullopt;
    }
    const auto active = settings.activeDomain();
    const auto next = baseUrls_[static_cast<std::size_t>(currentUrlPointer_++)];
    settings.setActiveDomain(next);

    auto text = requestUrl;
    if (!active.servicesUrl.empty()) {
        // The search resumes after the inserted host, so a new host that contains the old one is
        // not replaced again.
        for (auto at = text.find(active.servicesUrl); at != std::string::npos;
             at = text.find(active.servicesUrl, at + next.servicesUrl.size()))
            text.replace(at, active.servicesUrl.size(), next.servicesUrl);
    }
    if (text.find("://") == std::string::npos) return std::nullopt;
    return text;
}

}  // namespace korvex
