/*
 * Keeps one optional host list behind a mutex and passes each fallback request to it, with the
 * standard preferences as the store of the active pair.
 */
#include "api/DomainFronting.h"

#include "api/Networking.h"
#include "foundation/AppPreferences.h"

namespace korvex {

namespace {

class StandardActiveDomain final : public ActiveDomainSettings {
public:
    Domain activeDomain() const override { return settings_.activeDomain(); }
    void setActiveDomain(const Domain& domain) override { settings_.setActiveDomain(domain); }

private:
    AppPreferences settings_ = AppPreferences::makeStandard();
};

}  // namespace

DomainFronting& DomainFronting::shared() {
    // Built once, on the first call, from the configuration Networking holds at that moment.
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
    // The lock stays held through the rotation because BaseURL advances its pointer without
    // locking; two requests falling back at once would otherwise race on it.
    std::lock_guard lock(mutex_);
    if (!domainData_) return std::nullopt;
    StandardActiveDomain settings;
    return domainData_->nextURL(requestUrl, settings);
}

}  // namespace korvex
