#pragma once

// Holder of the alternative API host list. Nothing in the app fills it, so
// without a list every failed request completes with its own error.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/BaseURL.h"
#include "api/Encryption.h"

namespace korvex {

class DomainFronting final {
public:
    static DomainFronting& shared();

    // With the app's 6-letter constant as key and IV, which fails the length
    // rule, so no encryption is held.
    explicit DomainFronting(std::string_view appConstant);

    void setDomainData(std::optional<BaseURL> data);
    bool hasDomainData() const;
    // The next fallback for the URL, with the standard settings; none without a list.
    std::optional<std::string> nextURL(const std::string& requestUrl);

    const std::optional<Encryption>& encryption() const { return encryption_; }

private:
    std::optional<Encryption> encryption_;
    mutable std::mutex mutex_;
    std::optional<BaseURL> domainData_;
};

}  // namespace korvex
