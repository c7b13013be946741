#include "api/DomainFronting.h"

#include "api/Networking.h"
#include "foundation/UserDefaults.h"
#include "foundation/UserDefaultsCoding.h"

namespace korvex {

namespace {

constexpr std::string_view activeDomainKey = "AppPreference.activeDomain";

// The app-wide settings' entry: the pair as JSON data in the standard defaults.
class StandardActiveDomain final : public ActiveDomainSettings {
public:
    explicit StandardActiveDomain(Domain fallback) : fallback_(std::move(fallback)) {}

    Domain activeDomain() const override {
        return decodedValue<Domain>(foundation::UserDefaults::standard(), activeDomainKey).value_or(fallback_);
    }
    void setActiveDomain(const Domain& domain) override {
        setEncodable<Domain>(foundation::UserDefaults::standard(), domain, activeDomainKey);
    }

private:
    Domain fallback_;
};

}  // namespace

DomainFronting& DomainFronting::shared() {
    static DomainFronting instance(Networking::shared().configuration().appConstant);
    return instance;
}

DomainFronting::DomainFronting(std::string_view appConstant) : encryption_(Encryption::make(appConstant, appConstant)) {}

void DomainFronting::setDomainData(std::optional<BaseURL> data) {
    std::lock_guard lock(mutex_);
    domainData_ = std::move(data);
}

bool DomainFronting::hasDomainData() const {
    std::lock_guard lock(mutex_);
    return domainData_.has_value();
}

std::optional<std::string> DomainFronting::nextURL(const std::string& requestUrl) {
    std::lock_guard lock(mutex_);
    if (!domainData_) return std::nullopt;
    const auto& configuration = Networking::shared().configuration();
    StandardActiveDomain settings(Domain{configuration.authenticationHost, configuration.apiGatewayHost});
    return domainData_->nextURL(requestUrl, settings);
}

}  // namespace korvex
