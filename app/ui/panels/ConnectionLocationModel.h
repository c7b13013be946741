/*
 * Declares the data side of the location panel, which sits between the controller and the SDK, the
 * favourites fetcher and the preference stores. The virtual methods can be replaced in a subclass
 * passed to the controller, while vpnStatus and matchesDedicatedIp keep working on the injected
 * objects.
 */
#pragma once

#include "engine/Kelvo.h"
#include "engine/KelvoDataFetcher.h"
#include "foundation/AppPreferences.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/Server.h"
#include "foundation/User.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korvex {

// What the connected-location panel shows: the location for the SDK's state, its
// favourite star, the connected time and the dedicated-IP conflict rule.
class ConnectionLocationModel {
public:
    ConnectionLocationModel(std::shared_ptr<Kelvo> kelvo, AppPreferences appPreference,
                            std::shared_ptr<KelvoDataFetcher> bpc, PreservedPreferences preservedPreference, User user);
    virtual ~ConnectionLocationModel() = default;
    static std::shared_ptr<ConnectionLocationModel> makeDefault();

    // May be null, so callers check before using the server.
    virtual ServerPointer location() const;
    virtual std::string favoriteImageName() const;
    virtual std::optional<std::string> connectedTimeText() const;
    virtual void getConnectedLocation(std::function<void(foundation::Expected<Kelvo::ConnectedInfo>)> completion);
    // False means a dedicated-IP connection came up with an address other than the stored one,
    // which leads the controller to offer the kill-session sheet.
    bool matchesDedicatedIp(const std::optional<std::string>& connectedIp) const;

    // 0 without an SDK manager; the controller treats 3 as connected.
    std::int64_t vpnStatus() const;
    const std::shared_ptr<Kelvo>& kelvo() const { return kelvo_; }
    AppPreferences& appPreference() { return appPreference_; }
    const std::shared_ptr<KelvoDataFetcher>& bpc() const { return bpc_; }
    PreservedPreferences& preservedPreference() { return preservedPreference_; }
    const User& user() const { return user_; }

private:
    std::shared_ptr<Kelvo> kelvo_;
    AppPreferences appPreference_;
    std::shared_ptr<KelvoDataFetcher> bpc_;
    PreservedPreferences preservedPreference_;
    User user_;
};

}  // namespace korvex
