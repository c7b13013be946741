/*
 * Reads and writes the installation's settings straight through the user defaults, and reads API
 * tokens from the keychain. Text goes through text and setText, structured values through the
 * decode and encode helpers, and numbers and flags directly. Several getters fall back to bundle
 * configuration or a fixed default when nothing usable is stored. The two extension-status setters
 * also post a notification through setStatus, and dataStoreVersion is a getter that can write.
 */
#include "AppPreferences.h"

#include <array>

#include "BundleConfiguration.h"
#include "LiveChatPage.h"
#include "UserDefaultsCoding.h"
#include "foundation/Bundle.h"
#include "foundation/NotificationCenter.h"

namespace korvex {

namespace {

// For example, "version" becomes "AppPreference.version". Changing the prefix would orphan the
// values already stored.
std::string key(std::string_view name) { return "AppPreference." + std::string(name); }

// A missing Info.plist entry becomes empty text; the error is dropped here, so callers get no sign
// of it.
std::string configured(std::string_view infoKey) {
    auto value = BundleConfiguration::infoString(infoKey);
    return value ? *value : std::string();
}

}  // namespace

AppPreferences::AppPreferences(foundation::UserDefaults& defaults, keychain::Keychain keychain)
    : defaults_(&defaults), keychain_(std::move(keychain)) {}

AppPreferences AppPreferences::makeStandard() {
    return AppPreferences(foundation::UserDefaults::standard(), keychain::Keychain(std::string(KeychainPrefix)));
}

std::optional<std::string> AppPreferences::text(std::string_view name) const { return defaults_->string(key(name)); }

void AppPreferences::setText(std::string_view name, const std::optional<std::string>& value) {
    (void)defaults_->set(key(name), value ? foundation::Value(*value) : foundation::Value());
}

// Without a decodable stored value, the bundle's short version fills the first two fields. This
// default is not stored, so after an app update it follows the new bundle.
AppPreferences::UpdateAvailable AppPreferences::updateAvailable() const {
    if (auto stored = decodedValue<UpdateAvailable>(*defaults_, key("updateAvailable"))) return *stored;
    auto shortVersion = BundleConfiguration::shortVersion();
    auto version = shortVersion ? *shortVersion : std::string();
    return {version, version, liveChatPageText()};
}

void AppPreferences::setUpdateAvailable(const std::optional<UpdateAvailable>& value) {
    setEncodable(*defaults_, value, key("updateAvailable"));
}

std::optional<std::string> AppPreferences::lastFeedbackConnectionId() const { return text("lastFeedbackConnectionId"); }
void AppPreferences::setLastFeedbackConnectionId(const std::optional<std::string>& value) {
    setText("lastFeedbackConnectionId", value);
}

std::optional<AppPreferences::LastConnection> AppPreferences::lastConnection() const {
    return decodedValue<LastConnection>(*defaults_, key("lastConnection"));
}

void AppPreferences::setLastConnection(const std::optional<LastConnection>& value) {
    setEncodable(*defaults_, value, key("lastConnection"));
}

// The key is per user and lacks the "AppPreference." prefix: username "u1" reads
// "u1.appInstallTime". The username comes from the standard defaults, and without one the key
// starts with the dot.
std::optional<foundation::Date> AppPreferences::appInstallTime() const {
    auto username = foundation::UserDefaults::standard().string("UserPreferences.vpnUsername").value_or("");
    return defaults_->date(username + ".appInstallTime");
}

foundation::Expected<std::int64_t> AppPreferences::dataStoreVersion() const {
    auto stored = defaults_->integerForKey(key("dataStoreVersion"));
    auto bundled = BundleConfiguration::dataStoreVersion();
    // Zero counts as nothing stored, so after setDataStoreVersion(0) the next read takes the
    // bundled version and stores it. A stored version wins even when the bundle has none.
    if (stored != 0) return stored;
    if (!bundled) return foundation::fail(bundled.error());
    (void)defaults_->set(key("dataStoreVersion"), static_cast<long long>(*bundled));
    return *bundled;
}

void AppPreferences::setDataStoreVersion(std::int64_t value) {
    (void)defaults_->set(key("dataStoreVersion"), static_cast<long long>(value));
}

// Localized once, on the first call, so a language change within the run does not alter these
// titles. The position is the stored appearance value: 0 system default, 1 light, 2 dark.
const std::vector<std::string>& AppPreferences::appearanceTitles() {
    static const std::vector<std::string> titles{
        foundation::Bundle::main().localizedString("appearance.system.default"),
        foundation::Bundle::main().localizedString("appearance.light"),
        foundation::Bundle::main().localizedString("appearance.dark")};
    return titles;
}

std::int64_t AppPreferences::appearance() const {
    auto stored = defaults_->integerForKey(key("appearance"));
    // A stored 0, 1 or 2 is returned as it is. Another number, such as 7, gives the index of a
    // title that reads exactly "light", or 2 when there is none.
    if (stored >= 0 && stored <= 2) return stored;
    const auto& titles = appearanceTitles();
    for (std::size_t i = 0; i < titles.size(); ++i)
        if (titles[i] == "light") return static_cast<std::int64_t>(i);
    return 2;
}

void AppPreferences::setAppearance(std::int64_t value) {
    (void)defaults_->set(key("appearance"), static_cast<long long>(value));
}

// The entry name joins release code, "_API_" and scope: release code "R" and scope "x" give
// "R_API_x". A keychain error and a missing entry both give empty text, so callers cannot tell
// them apart.
std::string AppPreferences::scopedApiToken(std::string_view scope) const {
    auto token = keychain_.get(BundleConfiguration::releaseCode() + "_API_" + std::string(scope));
    return token && *token ? **token : std::string();
}

// The stored choice comes first, then the bundle's first preferred localization, then "en".
std::string AppPreferences::preferredLanguageCode() const {
    if (auto stored = text("preferredLanguageCode")) return *stored;
    auto preferred = foundation::Bundle::main().preferredLocalizations();
    return preferred.empty() ? "en" : preferred.front();
}

void AppPreferences::setPreferredLanguageCode(const std::optional<std::string>& value) {
    setText("preferredLanguageCode", value);
}

// Both extension setters come through here and post the same notice, which carries a bool alone:
// AwaitingApproval (3) posts false just as Failed (4) does. Observers that need the extension or
// the exact status must read the getters. The notice goes out even when the value is unchanged.
void AppPreferences::setStatus(std::string_view name, std::int64_t value) {
    // Stored before the notice, so observers read the new status.
    (void)defaults_->set(key(name), static_cast<long long>(value));
    foundation::NotificationCenter::defaultCenter().post(std::string(ExtensionStatusChanged), value == Activated);
}

std::int64_t AppPreferences::openVPNSystemExtensionStatus() const {
    return defaults_->integerForKey(key("openVPNSystemExtensionStatus"));
}
void AppPreferences::setOpenVPNSystemExtensionStatus(std::int64_t value) {
    setStatus("openVPNSystemExtensionStatus", value);
}
std::int64_t AppPreferences::wgSystemExtensionStatus() const {
    return defaults_->integerForKey(key("wgSystemExtensionStatus"));
}
void AppPreferences::setWgSystemExtensionStatus(std::int64_t value) { setStatus("wgSystemExtensionStatus", value); }
std::int64_t AppPreferences::openVPNSystemExtensionErrorCode() const {
    return defaults_->integerForKey(key("openVPNSystemExtensionErrorCode"));
}
// Error codes are stored without a notice, so set the code before the status if observers of the
// status change are to read it.
void AppPreferences::setOpenVPNSystemExtensionErrorCode(std::int64_t value) {
    (void)defaults_->set(key("openVPNSystemExtensionErrorCode"), static_cast<long long>(value));
}
std::int64_t AppPreferences::wgSystemExtensionErrorCode() const {
    return defaults_->integerForKey(key("wgSystemExtensionErrorCode"));
}
void AppPreferences::setWgSystemExtensionErrorCode(std::int64_t value) {
    (void)defaults_->set(key("wgSystemExtensionErrorCode"), static_cast<long long>(value));
}

// A stored domain replaces both hosts together; the configured hosts are used only when no stored
// domain decodes.
Domain AppPreferences::activeDomain() const {
    if (auto stored = decodedValue<Domain>(*defaults_, key("activeDomain"))) return *stored;
    return {configured(AuthHostKey), configured(ServicesHostKey)};
}

void AppPreferences::setActiveDomain(const std::optional<Domain>& value) {
    setEncodable(*defaults_, value, key("activeDomain"));
}

std::optional<std::string> AppPreferences::onGoingConnectionId() const { return text("onGoingConnectionId"); }
void AppPreferences::setOnGoingConnectionId(const std::optional<std::string>& value) {
    setText("onGoingConnectionId", value);
}

// A stored value that is missing or does not decode gives a null pointer, which callers must check
// for.
ServerPointer AppPreferences::recommendedServer() const {
    return decodedValue<ServerPointer>(*defaults_, key("recommendedServer")).value_or(nullptr);
}
// A null pointer becomes an absent optional, so the helper is not asked to encode a null server.
void AppPreferences::setRecommendedServer(const ServerPointer& value) {
    setEncodable(*defaults_, value ? std::optional(value) : std::nullopt, key("recommendedServer"));
}

std::vector<KelvoCountry> AppPreferences::countries() const {
    return decodedArray<KelvoCountry>(*defaults_, key("countries")).value_or(std::vector<KelvoCountry>{});
}
void AppPreferences::setCountries(const std::optional<std::vector<KelvoCountry>>& value) {
    setEncodedArray(*defaults_, value, key("countries"));
}

ServerPointer AppPreferences::serverToAddInRecent() const {
    return decodedValue<ServerPointer>(*defaults_, key("serverToAddInRecent")).value_or(nullptr);
}
void AppPreferences::setServerToAddInRecent(const ServerPointer& value) {
    setEncodable(*defaults_, value ? std::optional(value) : std::nullopt, key("serverToAddInRecent"));
}

std::vector<std::string> AppPreferences::exculdedIdentifiersForSwitchServer() const {
    std::vector<std::string> identifiers;
    // Elements without text are skipped, so the result can be shorter than the stored array.
    if (auto array = defaults_->array(key("exculdedIdentifiersForSwitchServer")))
        for (const auto& v : *array)
            if (v.toText()) identifiers.push_back(*v.toText());
    return identifiers;
}

void AppPreferences::setExculdedIdentifiersForSwitchServer(const std::optional<std::vector<std::string>>& value) {
    // An absent value removes the key, while an empty list is stored as an empty array; the getter
    // returns an empty list for both.
    if (!value) {
        (void)defaults_->remove(key("exculdedIdentifiersForSwitchServer"));
        return;
    }
    foundation::Array array(value->begin(), value->end());
    (void)defaults_->set(key("exculdedIdentifiersForSwitchServer"), std::move(array));
}

std::optional<foundation::Dictionary> AppPreferences::mixpanelConnectedProperties() const {
    return defaults_->dictionary(key("mixpanelConnectedProperties"));
}
void AppPreferences::setMixpanelConnectedProperties(const std::optional<foundation::Dictionary>& value) {
    (void)defaults_->set(key("mixpanelConnectedProperties"), value ? foundation::Value(*value) : foundation::Value());
}

std::int64_t AppPreferences::manualDisconnectionCount() const {
    return defaults_->integerForKey(key("manualDisconnectionCount"));
}
void AppPreferences::setManualDisconnectionCount(std::int64_t value) {
    (void)defaults_->set(key("manualDisconnectionCount"), static_cast<long long>(value));
}

std::string AppPreferences::publicIpAddress() const { return text("publicIpAddress").value_or(""); }
void AppPreferences::setPublicIpAddress(const std::optional<std::string>& value) { setText("publicIpAddress", value); }

bool AppPreferences::hideFromDock() const { return defaults_->boolForKey(key("hideFromDock")); }
void AppPreferences::setHideFromDock(bool value) { (void)defaults_->set(key("hideFromDock"), value); }

std::optional<std::string> AppPreferences::version() const { return text("version"); }
void AppPreferences::setVersion(const std::optional<std::string>& value) { setText("version", value); }

}  // namespace korvex
