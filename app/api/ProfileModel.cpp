/*
 * Fetches the account profile, copies it into the user store and answers questions drawn from it.
 * A fetched profile passes through handleProfileResponse to storeProfile, which replaces missing
 * or unknown fields with defaults and then compares the add-ons with the saved dedicated server.
 * The tracking methods read their properties back from the user's defaults, so they report what
 * was last stored there. Date display stands apart and depends only on its text, the preferred
 * language and the installed locales.
 */
#include "api/ProfileModel.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <iomanip>
#include <locale.h>

#include <locale>
#include <map>
#include <sstream>
#include <vector>

#include "foundation/AppPreferences.h"
#include "foundation/UserDefaultsCoding.h"

namespace korvex {

ProfileModel::ProfileModel(std::shared_ptr<NetworkingProtocol> networkingManager, User user, EventTracker eventTracker,
                           PreservedPreferences preservedPreferences, std::shared_ptr<Kelvo> kelvo,
                           std::shared_ptr<UserAuthentication> userAuthentication)
    : networkingManager(std::move(networkingManager)),
      user(std::move(user)),
      eventTracker(std::move(eventTracker)),
      preservedPreferences(std::move(preservedPreferences)),
      kelvo(std::move(kelvo)),
      userAuthentication(std::move(userAuthentication)) {}

// An account that has not migrated gets its error before this call returns; otherwise completion
// waits for the network reply. The callback holds a shared pointer, so the model lives until then
// and must itself be owned by a shared_ptr.
void ProfileModel::fetchProfile(std::function<void(ProfileResult)> completion) {
    if (user.isUserNotMigratedToFA()) {
        return completion(foundation::fail(foundation::Error(
            std::string(ErrorDomain), NotMigratedError, "The account has not moved to the web sign-in yet.")));
    }
    networkingManager->get<HttpResponseModel<ProfileResponseModel>>(
        Endpoint::UserInfo1, nlohmann::json::object(), std::nullopt,
        [self = shared_from_this(), completion = std::move(completion)](ProfileResult result) {
            self->handleProfileResponse(std::move(result), completion);
        });
}

// A successful profile is stored before completion runs, so the caller can read the updated
// account from it. A failed result changes nothing in the store and is passed on as it came.
void ProfileModel::handleProfileResponse(ProfileResult result, const std::function<void(ProfileResult)>& completion) {
    if (result) {
        storeProfile(result->body);
        UserAuthentication::makeDefault()->storeAccountProfile(result->body);
    }
    completion(std::move(result));
}

void ProfileModel::storeProfile(const ProfileResponseModel& profile) {
    user.setEmail(profile.email);
    user.setUsername(profile.vpnUsername);
    user.setClientId(profile.client_id.value_or(0));
    // A status this app does not know is stored as Inactive.
    user.setStatus(User::statusFromRaw(profile.status).value_or(User::Status::Inactive));
    user.setSignUpDate(profile.signupDate);
    user.setBillingCycle(profile.billingCycle);
    user.setExpiryDate(profile.expiryDate);
    user.setGracePeriodExpiry(profile.gracePeriodExpiry);
    // Only an explicit 0 turns this off: a missing value, 1 or any other number gives true. The
    // outcome and invoice flags below follow the same rule.
    user.setGracePeriod(!(profile.gracePeriod && *profile.gracePeriod == 0));
    user.setGraceDaysRemaining(profile.graceDaysRemaining.value_or(0));
    user.setBillingPlan(profile.billingPlan);
    std::string lowered = profile.clientType;
    // The cast to unsigned char is needed because std::tolower is undefined for negative char
    // values, which non-ASCII bytes can be.
    for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    user.setClientType(clientTypeFromRaw(lowered).value_or(ClientType::unknown));
    user.setPaymentGateway(profile.paymentGateway.name);
    user.setSku(profile.paymentGateway.sku);
    // The mere presence of a subscription id marks a Recurly user; its content is not looked at.
    user.setRecurlyUser(profile.paymentGateway.subscriptionId.has_value());
    user.setRecurringGateway(profile.paymentGateway.recurringGateway != 0);
    const auto recurring = profile.paymentGateway.autoRecurring;
    // Only 0 and 1 are kept as they are and everything else becomes 2, so a reply of 7 is stored
    // as 2.
    user.setAutoRecurring(recurring == 0 || recurring == 1 ? recurring : 2);
    user.setActiveAddons(profile.activeAddons);
    user.setDesiredOutcomeAchieved(!(profile.desiredOutcomeAchieved && *profile.desiredOutcomeAchieved == 0));
    user.setRenewalInvoiceGenerated(!(profile.renewalInvoiceGenerated && *profile.renewalInvoiceGenerated == 0));
    checkAddonDataMismatch(preservedPreferences.dedicatedServer(), profile.activeAddons);
}

// Matches by substring, so a slug such as "dedicated_ip_monthly" counts as "dedicated_ip".
// Accounts that are not B2C get false whatever their list holds.
bool ProfileModel::hasAddon(const std::optional<std::vector<ActiveAddon>>& addons, std::string_view slug) const {
    if (!preservedPreferences.isB2C()) return false;
    if (!addons || addons->empty()) return false;
    for (const auto& addon : *addons)
        if (addon.slug.find(slug) != std::string::npos) return true;
    return false;
}

bool ProfileModel::hasDedicatedIpAddon(const std::optional<std::vector<ActiveAddon>>& addons) const {
    return hasAddon(addons, "dedicated_ip");
}
bool ProfileModel::hasPortForwardingAddon(const std::optional<std::vector<ActiveAddon>>& addons) const {
    return hasAddon(addons, "port_forwarding");
}
bool ProfileModel::hasTresslyAddon(const std::optional<std::vector<ActiveAddon>>& addons) const {
    return hasAddon(addons, "tressly");
}

// A login method that is missing or not recognised is passed on as nullopt, and the link is still
// built.
std::string ProfileModel::memberAreaLink(WebLink link) const {
    auto method = user.loginMethod();
    std::optional<LoginMethod> loginMethod = method ? loginMethodFromRaw(*method) : std::nullopt;
    return user.memberAreaURL(appendingAppParameters(urlText(link)), user.vpnUsername(), user.uuid(), loginMethod, "",
                              std::nullopt);
}

void ProfileModel::checkAddonDataMismatch(const ServerPointer& dedicatedServer,
                                          const std::optional<std::vector<ActiveAddon>>& addons) {
    // Dereferences the list unchecked, so it may be called only after the test for a missing list.
    // Unlike hasDedicatedIpAddon, it does not depend on the account being B2C.
    auto holdsDedicated = [&] {
        for (const auto& addon : *addons)
            if (addon.slug.find("dedicated_ip") != std::string::npos) return true;
        return false;
    };
    // With a saved server, a missing or empty list reports code 0 and a list without a dedicated
    // IP reports code 1. A list that has one agrees with the server and sends no event.
    if (dedicatedServer) {
        if (!addons || addons->empty()) return reportAddonDataMismatch(0, "Success");
        if (!holdsDedicated()) reportAddonDataMismatch(1, "Success");
        return;
    }
    if (!addons) return;
    if (addons->empty()) return reportAddonDataMismatch(1, "Success");
    if (auto error = preservedPreferences.dedicatedIpApiError())
        return reportAddonDataMismatch(error->code, error->localizedDescription());
    reportAddonDataMismatch(-1, "Fail");
}

void ProfileModel::reportAddonDataMismatch(std::int64_t code, const std::string& message) {
    eventTracker.track(AnalyticsEvent::AddonDataMismatch,
                       EventProperties{{"username", text("UserPreferences.vpnUsername")},
                                       {"dedicated_api_error_code", code},
                                       {"dedicated_api_error_message", message},
                                       {"getprofile_api_mapped_addons",
                                        foundation::Value(foundation::Array{foundation::Value(std::string("dedicated_ip"))})}});
}

std::string ProfileModel::text(std::string_view key) const {
    return user.defaults().string(key).value_or("");
}

// The stored text is passed on only if User recognises it as a status. Events therefore carry a
// known status or "unknown", never an empty string.
std::string ProfileModel::statusWord() const {
    auto stored = user.defaults().string("UserPreferences.status");
    if (stored && User::statusFromRaw(*stored)) return *stored;
    return "unknown";
}

// Without an address the renewal stays in the app, and a single event names "Payment screen" as
// its route. With one, the click event carries the address and a second event records the move to
// the member area.
void ProfileModel::trackRenewClicked(const std::optional<std::string>& url) {
    EventProperties properties{{"billing_cycle", text("UserPreferences.billingCycle")},
                               {"payment_gateway", text("UserPreferences.paymentGateway")},
                               {"via", std::string("profile")},
                               {"pay_via", text("UserPreferences.paymentGateway")},
                               {"account_status", statusWord()},
                               {"route_to", url.value_or("Payment screen")}};
    eventTracker.track(AnalyticsEvent::ExpiryRenewClicked, properties);
    if (!url) return;
    eventTracker.track(AnalyticsEvent::RouteMemberArea,
                       EventProperties{{"billing_cycle", text("UserPreferences.billingCycle")},
                                       {"payment_gateway", text("UserPreferences.paymentGateway")},
                                       {"account_status", statusWord()},
                                       {"via", std::string("profile")}});
}

void ProfileModel::trackAddonClicked(const std::string& addon) { trackAddonEvent(addon, AnalyticsEvent::ClickAddon); }
void ProfileModel::trackAddonDetailsClicked(const std::string& addon) {
    trackAddonEvent(addon, AnalyticsEvent::ClickAddonDetails);
}

void ProfileModel::trackAddonEvent(const std::string& addon, AnalyticsEvent event) {
    eventTracker.track(event, EventProperties{{"selected_interface_screen", std::string("Profile")},
                                              {"selected_interface", std::string("addon-not-purchased")},
                                              {"addon", addon}});
}

void ProfileModel::trackExpiryMessageViewed() {
    eventTracker.track(AnalyticsEvent::ViewExpiryMessage, EventProperties{{"account_status", statusWord()}});
}

namespace {

// The glibc locales that can carry a language code such as "de" or "pt-BR".
std::vector<std::string> timeLocaleNames(const std::string& code) {
    // Lists languages whose main region is not simply their code in capitals. "de" needs no entry
    // because the fallback below already gives "DE".
    static const std::map<std::string, std::string> mainRegion = {
        {"en", "US"}, {"ja", "JP"}, {"zh", "CN"}, {"ko", "KR"}, {"sv", "SE"}, {"da", "DK"}, {"el", "GR"},
        {"cs", "CZ"}, {"uk", "UA"}, {"nb", "NO"}, {"he", "IL"}, {"ar", "SA"}, {"hi", "IN"}, {"vi", "VN"},
    };
    auto separator = code.find_first_of("-_");
    std::string language = code.substr(0, separator);
    // Only letters are let through, so a malformed code yields no candidates and displayDate moves
    // on to its fallback locale.
    if (language.empty() || !std::ranges::all_of(language, [](unsigned char c) { return std::isalpha(c); }))
        return {};
    std::vector<std::string> regions;
    if (separator != std::string::npos) {
        std::string region = code.substr(separator + 1);
        // Only a two-letter region is used. For "zh-Hans" the script part is dropped and the table
        // supplies "CN"; for "pt-BR" the region "BR" is kept.
        if (std::ranges::all_of(region, [](unsigned char c) { return std::isalpha(c); }) && region.size() == 2)
            regions.push_back(region);
    }
    if (auto it = mainRegion.find(language); it != mainRegion.end()) regions.push_back(it->second);
    std::string upper = language;
    std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return std::toupper(c); });
    // Candidates run from most to least specific, and the caller takes the first one installed.
    // "en-GB" gives en_GB.UTF-8, en_US.UTF-8 and en_EN.UTF-8.
    regions.push_back(upper);
    std::vector<std::string> names;
    for (const auto& region : regions) {
        std::string r = region;
        std::ranges::transform(r, r.begin(), [](unsigned char c) { return std::toupper(c); });
        names.push_back(language + "_" + r + ".UTF-8");
    }
    return names;
}

}  // namespace

// Parses the date and prints it again with a localized month, so "2024-03-05" becomes "05 Mar
// 2024" under an English locale. Each failure along the way returns the input itself, so the
// caller has something to show unless the input was empty.
std::string ProfileModel::displayDate(const std::string& text) {
    std::tm parsed{};
    std::istringstream input(text);
    // The classic locale keeps parsing independent of the global C++ locale.
    input.imbue(std::locale::classic());
    input >> std::get_time(&parsed, "%Y-%m-%d");
    // The whole text must be used up, so "2024-03-05T10:00" is returned unchanged. fail() has to
    // be tested first, because peek() at the end of the stream can itself set the fail bit.
    if (input.fail() || input.peek() != std::char_traits<char>::eof()) return text;
    // Month names in the app's language when its locale is installed, else in LC_TIME's.
    locale_t names = nullptr;
    // newlocale returns null for a locale that is not installed, which moves the loop on to the
    // next candidate.
    for (const auto& name : timeLocaleNames(AppPreferences::makeStandard().preferredLanguageCode())) {
        if ((names = ::newlocale(LC_TIME_MASK, name.c_str(), nullptr))) break;
    }
    if (!names) names = ::newlocale(LC_TIME_MASK, "", nullptr);
    if (!names) return text;
    char buffer[128];
    // Passing the locale object directly leaves the process-wide locale alone. A length of 0 means
    // the text did not fit and the buffer's content is unspecified, so the input is returned
    // instead.
    auto length = ::strftime_l(buffer, sizeof buffer, "%d %b %Y", &parsed, names);
    ::freelocale(names);
    return length ? std::string(buffer, length) : text;
}

}  // namespace korvex
