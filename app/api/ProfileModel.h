#pragma once

// The account profile: fetched from the backend, copied into the account
// store, asked about add-ons, turned into member-area links, tracked, and its
// dates shown. No state of its own. Main queue only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/HttpResponseModel.h"
#include "api/NetworkingProtocol.h"
#include "api/ProfileResponseModel.h"
#include "api/UserAuthentication.h"
#include "api/WebLink.h"
#include "foundation/Server.h"

namespace korvex {

class ProfileModel final : public std::enable_shared_from_this<ProfileModel> {
public:
    using ProfileResult = foundation::Expected<HttpResponseModel<ProfileResponseModel>>;
    static constexpr std::string_view ErrorDomain = "KorvexVPN.ProfileModel";
    static constexpr std::int64_t NotMigratedError = 1;

    ProfileModel(std::shared_ptr<NetworkingProtocol> networkingManager, User user, EventTracker eventTracker,
                 PreservedPreferences preservedPreferences, std::shared_ptr<Kelvo> kelvo,
                 std::shared_ptr<UserAuthentication> userAuthentication);

    // Always completes: an account not yet on the web sign-in gets an error, no request.
    void fetchProfile(std::function<void(ProfileResult)> completion);
    void handleProfileResponse(ProfileResult result, const std::function<void(ProfileResult)>& completion);
    void storeProfile(const ProfileResponseModel& profile);

    bool hasAddon(const std::optional<std::vector<ActiveAddon>>& addons, std::string_view slug) const;
    bool hasDedicatedIpAddon(const std::optional<std::vector<ActiveAddon>>& addons) const;
    bool hasPortForwardingAddon(const std::optional<std::vector<ActiveAddon>>& addons) const;
    bool hasTresslyAddon(const std::optional<std::vector<ActiveAddon>>& addons) const;

    std::string memberAreaLink(WebLink link) const;
    std::string homeURL() const { return memberAreaLink(WebLink::home); }
    std::string addonsURL() const { return memberAreaLink(WebLink::addons); }
    std::string getPortForwardingURL() const { return memberAreaLink(WebLink::getPortForwardingAddon); }
    std::string updatePaymentInfoURL() const { return memberAreaLink(WebLink::updatePaymentInfo); }

    void checkAddonDataMismatch(const ServerPointer& dedicatedServer,
                                const std::optional<std::vector<ActiveAddon>>& addons);
    void reportAddonDataMismatch(std::int64_t code, const std::string& message);
    void trackRenewClicked(const std::optional<std::string>& url);
    void trackAddonClicked(const std::string& addon);
    void trackAddonDetailsClicked(const std::string& addon);
    void trackExpiryMessageViewed();

    // "yyyy-MM-dd" as "dd MMM yyyy"; any other text unchanged.
    static std::string displayDate(const std::string& text);

    std::shared_ptr<NetworkingProtocol> networkingManager;
    User user;
    EventTracker eventTracker;
    PreservedPreferences preservedPreferences;
    std::shared_ptr<Kelvo> kelvo;
    std::shared_ptr<UserAuthentication> userAuthentication;

private:
    void trackAddonEvent(const std::string& addon, AnalyticsEvent event);
    std::string statusWord() const;
    std::string text(std::string_view key) const;
};

}  // namespace korvex
