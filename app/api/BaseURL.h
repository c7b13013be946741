#pragma once

// The alternative API host pairs and the rotation through them. A full turn
// ends with one answer of no URL; the next call starts at the first pair.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Domain.h"

namespace korvex {

// Where the pair in use is remembered ("AppPreference.activeDomain" of the app-wide settings).
class ActiveDomainSettings {
public:
    virtual ~ActiveDomainSettings() = default;
    // The stored pair, else the configured default pair.
    virtual Domain activeDomain() const = 0;
    virtual void setActiveDomain(const Domain& domain) = 0;
};

class BaseURL final {
public:
    explicit BaseURL(std::vector<Domain> baseUrls) : baseUrls_(std::move(baseUrls)) {}

    // "baseUrls" is required and every entry needs both hosts.
    static std::optional<BaseURL> decode(const nlohmann::json& json);
    nlohmann::json encode() const;

    // The request URL moved from the active pair's services host to the next
    // pair's, which becomes the active pair.
    std::optional<std::string> nextURL(const std::string& requestUrl, ActiveDomainSettings& settings);

    const std::vector<Domain>& baseUrls() const { return baseUrls_; }
    std::int64_t currentUrlPointer() const { return currentUrlPointer_; }

private:
    std::int64_t currentUrlPointer_ = 0;
    std::vector<Domain> baseUrls_;
};

}  // namespace korvex
