/*
 * Gives typed getters and setters over two stores: the user defaults, which hold the settings, and
 * a keychain, which holds API tokens. Because the settings are read from the store on each call,
 * two instances over the same defaults see each other's changes. Setters that take an optional
 * accept an absent value to say that there is no setting, and the matching getters then return a
 * default or nothing.
 */
#pragma once

// The installation's settings ("AppPreference.*") over the user defaults and
// the keychain (prefix "AppPreferences"). Nothing is cached.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Domain.h"
#include "foundation/Error.h"
#include "foundation/KelvoCountry.h"
#include "foundation/LastConnection.h"
#include "foundation/Server.h"
#include "foundation/UpdateAvailable.h"
#include "foundation/UserDefaults.h"
#include "foundation/Value.h"
#include "keychain/Keychain.h"

namespace korvex {

class AppPreferences final {
public:
    using UpdateAvailable = korvex::UpdateAvailable;
    using LastConnection = korvex::LastConnection;

    static constexpr std::string_view KeychainPrefix = "AppPreferences";
    static constexpr std::string_view ExtensionStatusChanged = "ExtensionStatusChanged";
    static constexpr std::string_view KelvoRecommendedServerUpdated = "KelvoRecommendedServerUpdated";
    static constexpr std::string_view KorvexVPNPreferences = "KorvexVPNPreferences";
    // Info.plist keys of the configured addresses behind the defaults.
    static constexpr std::string_view AuthHostKey = "Auth Host";
    static constexpr std::string_view ServicesHostKey = "API Gateway Host";

    // System-extension statuses; only Activated counts as active.
    enum ExtensionStatus : std::int64_t {
        // Saved as integers in the user defaults, so renumbering would change the meaning of
        // statuses already stored.
        NothingRecorded = 0, Activated = 1, AfterRestart = 2, AwaitingApproval = 3, Failed = 4
    };

    // The defaults are kept by pointer and must outlive this object and its copies; the keychain
    // is taken by value.
    AppPreferences(foundation::UserDefaults& defaults, keychain::Keychain keychain);
    // Over the standard defaults and the keychain with the prefix "AppPreferences".
    static AppPreferences makeStandard();

    // Hands out mutable defaults even from a const object; code that uses them directly must spell
    // out the "AppPreference." prefix in its keys.
    foundation::UserDefaults& defaults() const { return *defaults_; }
    keychain::Keychain& keychain() { return keychain_; }

    UpdateAvailable updateAvailable() const;
    void setUpdateAvailable(const std::optional<UpdateAvailable>& value);
    std::optional<std::string> lastFeedbackConnectionId() const;
    void setLastFeedbackConnectionId(const std::optional<std::string>& value);
    std::optional<LastConnection> lastConnection() const;
    void setLastConnection(const std::optional<LastConnection>& value);
    // Has no setter here, and its key depends on the stored VPN username, so the result can change
    // with the user.
    std::optional<foundation::Date> appInstallTime() const;
    // The stored version, else the bundle's "Data Store Version", which is then
    // stored; an error when neither is there.
    foundation::Expected<std::int64_t> dataStoreVersion() const;
    void setDataStoreVersion(std::int64_t value);
    // An index into appearanceTitles, from 0 to 2 whatever is stored; the setter does not check
    // its argument.
    std::int64_t appearance() const;
    void setAppearance(std::int64_t value);
    static const std::vector<std::string>& appearanceTitles();
    // Empty when the keychain has no token for the scope or the read fails.
    std::string scopedApiToken(std::string_view scope) const;
    std::string preferredLanguageCode() const;
    void setPreferredLanguageCode(const std::optional<std::string>& value);
    std::int64_t openVPNSystemExtensionStatus() const;
    // Stores, then posts ExtensionStatusChanged with true for Activated.
    void setOpenVPNSystemExtensionStatus(std::int64_t value);
    std::int64_t wgSystemExtensionStatus() const;
    void setWgSystemExtensionStatus(std::int64_t value);
    std::int64_t openVPNSystemExtensionErrorCode() const;
    void setOpenVPNSystemExtensionErrorCode(std::int64_t value);
    std::int64_t wgSystemExtensionErrorCode() const;
    void setWgSystemExtensionErrorCode(std::int64_t value);
    Domain activeDomain() const;
    void setActiveDomain(const std::optional<Domain>& value);
    std::optional<std::string> onGoingConnectionId() const;
    void setOnGoingConnectionId(const std::optional<std::string>& value);
    // Null when nothing usable is stored; passing null to the setter stands for no server.
    ServerPointer recommendedServer() const;
    void setRecommendedServer(const ServerPointer& value);
    std::vector<KelvoCountry> countries() const;
    void setCountries(const std::optional<std::vector<KelvoCountry>>& value);
    ServerPointer serverToAddInRecent() const;
    void setServerToAddInRecent(const ServerPointer& value);
    std::vector<std::string> exculdedIdentifiersForSwitchServer() const;
    void setExculdedIdentifiersForSwitchServer(const std::optional<std::vector<std::string>>& value);
    std::optional<foundation::Dictionary> mixpanelConnectedProperties() const;
    void setMixpanelConnectedProperties(const std::optional<foundation::Dictionary>& value);
    std::int64_t manualDisconnectionCount() const;
    void setManualDisconnectionCount(std::int64_t value);
    std::string publicIpAddress() const;
    void setPublicIpAddress(const std::optional<std::string>& value);
    bool hideFromDock() const;
    void setHideFromDock(bool value);
    std::optional<std::string> version() const;
    void setVersion(const std::optional<std::string>& value);

private:
    // These three helpers take the bare name, such as "version", and add the prefix themselves; a
    // full key would get it twice.
    void setStatus(std::string_view key, std::int64_t value);
    std::optional<std::string> text(std::string_view key) const;
    void setText(std::string_view key, const std::optional<std::string>& value);

    // Not owned, and not null, since the constructor takes a reference.
    foundation::UserDefaults* defaults_;
    keychain::Keychain keychain_;
};

}  // namespace korvex
