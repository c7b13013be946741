#pragma once

// The settings of one VPN account, under keys made of the VPN user name signed
// in at the moment of each access, a dot and the setting's name. Nothing is
// cached: signing in to another VPN account switches every setting, and any
// number of instances agree.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/AutoConnectVia.h"
#include "foundation/Error.h"
#include "foundation/PersonalizeServer.h"
#include "foundation/Server.h"
#include "foundation/User.h"
#include "foundation/UserDefaults.h"
#include "foundation/VPNAccount.h"
#include "foundation/VPNProtocol.h"
#include "foundation/Value.h"

namespace korvex {

enum class UserTestGroup { GroupA, GroupB };
std::string_view rawValue(UserTestGroup group);

class PreservedPreferences final {
public:
    static constexpr std::string_view RecentsUpdated = "RecentsUpdated";
    static constexpr std::string_view AutomaticProtocolChanged = "AutomaticProtocolChanged";
    static constexpr std::string_view PasswordChanged = "PasswordChanged";
    static constexpr std::string_view DedicatedIpUpdated = "DedicatedIpUpdated";
    static constexpr std::string_view KelvoRecommendedServerUpdated = "KelvoRecommendedServerUpdated";
    static constexpr std::string_view PreferencesRefreshed = "PreferencesRefreshed";

    PreservedPreferences(foundation::UserDefaults& defaults, User userPreference);
    // Over the standard defaults and a new standard User.
    static PreservedPreferences makeStandard();

    foundation::UserDefaults& defaults() const { return *defaults_; }
    const User& userPreference() const { return userPreference_; }

    std::vector<ServerPointer> recents() const;
    void setRecents(const std::vector<ServerPointer>& value);
    std::vector<ServerPointer> favorites() const;
    void setFavorites(const std::vector<ServerPointer>& value);
    std::vector<VPNAccount> vpnAccounts() const;
    void setVpnAccounts(const std::optional<std::vector<VPNAccount>>& value);
    bool allowVPNNotifications() const;
    void setAllowVPNNotifications(bool value);
    bool enablePing() const;
    void setEnablePing(bool value);
    bool isFromDetail() const;
    void setIsFromDetail(bool value);
    bool isInstallNow() const;
    void setIsInstallNow(bool value);
    std::optional<foundation::Date> pingedAt() const;
    void setPingedAt(const std::optional<foundation::Date>& value);
    bool launchOnStartUp() const;
    void setLaunchOnStartUp(bool value);
    bool isAlreadyShownDetailScreen() const;
    void setIsAlreadyShownDetailScreen(bool value);
    bool reconnectOnLaunch() const;
    void setReconnectOnLaunch(bool value);
    bool preventSleep() const;
    void setPreventSleep(bool value);
    bool autoConnectFromSleep() const;
    void setAutoConnectFromSleep(bool value);
    bool enablePersonaliseServer() const;
    void setEnablePersonaliseServer(bool value);
    bool automaticallyCheckForUpdate() const;
    void setAutomaticallyCheckForUpdate(bool value);
    bool manuallyCheckForUpdate() const;
    void setManuallyCheckForUpdate(bool value);
    bool automaticProtocol() const;
    void setAutomaticProtocol(bool value);
    VPNProtocol selectedProtocol() const;
    void setSelectedProtocol(VPNProtocol value);
    VPNProtocol dialedProtocol() const;
    void setDialedProtocol(VPNProtocol value);
    // True exactly once per account.
    bool firstLogin() const;
    UserTestGroup userTestGroup() const;
    bool desiredOutcomeAchieved() const;
    void setDesiredOutcomeAchieved(bool value);
    bool ratedOnStore() const;
    void setRatedOnStore(bool value);
    bool referredAFriend() const;
    void setReferredAFriend(bool value);
    bool autoReconnectOnConnectionDrop() const;
    void setAutoReconnectOnConnectionDrop(bool value);
    bool onDemandRulesEnabled() const;
    std::optional<std::vector<std::string>> connectOnDemandMatchDomains() const;
    bool enableIKS() const;
    void setEnableIKS(bool value);
    ServerPointer autoConnectServer() const;
    void setAutoConnectServer(const ServerPointer& value);
    AutoConnectVia autoConnectVia() const;
    void setAutoConnectVia(AutoConnectVia value);
    bool passwordChanged() const;
    void setPasswordChanged(bool value);
    std::optional<PersonalizeServerMap> personalizeServer() const;
    void setPersonalizeServer(const std::optional<PersonalizeServerMap>& value);
    ServerPointer dedicatedServer() const;
    void setDedicatedServer(const ServerPointer& value);
    std::optional<foundation::Error> dedicatedIpApiError() const;
    void setDedicatedIpApiError(const std::optional<foundation::Error>& value);
    bool isB2C() const;
    void setReferralLink(const std::optional<std::string>& value);
    bool connectToFallback() const;
    void setConnectToFallback(bool value);
    void setCountries(const std::vector<ServerPointer>& value);
    // Copied now, encoded and written by the deferred store's thread (the list is large and nothing waits on it).
    void setCountriesLater(const std::vector<ServerPointer>& value);
    // The same with the list made on the deferred store's thread; a list overtaken by a later one is never made.
    void setCountriesLater(std::function<std::vector<ServerPointer>()> make);

    bool needsSystemExtensionInstall() const;
    std::string dislikedServerIdentifiers(const std::optional<std::string>& locationCode) const;
    std::string likedServerIdentifiers(const std::optional<std::string>& locationCode) const;
    void resetAccountSettings();

    // The per-account key of a setting, for the account signed in now.
    std::string key(std::string_view name) const;
    std::string vpnAccountsKey() const;

private:
    bool storedDefault(std::string_view name, bool value) const;
    bool flag(std::string_view name) const;
    void setFlag(std::string_view name, bool value);
    VPNProtocol protocol(std::string_view name) const;
    std::string serverIdentifiers(const std::optional<std::string>& locationCode, bool liked) const;

    foundation::UserDefaults* defaults_;
    User userPreference_;
};

}  // namespace korvex
