/*
 * Supplies the detail panel with web links, add-on checks and the account's port-forwarding
 * status. A status request goes out through the networking manager, the JSON reply is decoded into
 * a response model, and that is reduced to one status for the caller's completion. Failures are
 * turned into a status too, so the caller handles a single type, and each outcome is tracked as an
 * event.
 */
#include "panels/ConnectionDetailModel.h"

#include "api/Networking.h"
#include "api/ReplyDecoding.h"
#include "foundation/AnalyticsEvent.h"

namespace korvex {

// Reads all six fields as required and accepts only three status words. Any other word throws a
// decoding error, so an unknown state never passes for a known one.
ConnectionDetailModel::PortForwardingResponseModel ConnectionDetailModel::PortForwardingResponseModel::decode(
    const nlohmann::json& json) {
    decoding::object(json, "PortForwardingResponseModel");
    PortForwardingResponseModel model;
    model.allOpened = decoding::required<bool>(json, "open_all_ports");
    model.allBlocked = decoding::required<bool>(json, "block_all_ports");
    model.blockAllExcept = decoding::required<bool>(json, "block_all_ports_except");
    // The ports stay one string, since they are only displayed and never parsed here.
    model.enabledPorts = decoding::required<std::string>(json, "ports");
    const auto status = decoding::required<std::string>(json, "status");
    if (status == "active")
        model.status = Status::Active;
    else if (status == "disabled")
        model.status = Status::Disabled;
    else if (status == "expired")
        model.status = Status::Expired;
    else
        throw DecodingError::corrupted("status");
    model.expiryDate = decoding::required<std::string>(json, "expiry_date");
    return model;
}

// The array is static, so the returned span stays valid after the call. Its names must match the
// keys that decode reads.
std::span<const std::string_view> ConnectionDetailModel::PortForwardingResponseModel::jsonKeys() {
    static constexpr std::array<std::string_view, 6> keys{"open_all_ports", "block_all_ports", "block_all_ports_except",
                                                          "ports",          "status",          "expiry_date"};
    return keys;
}

ConnectionDetailModel::ConnectionDetailModel(std::shared_ptr<NetworkingProtocol> networkingManager,
                                             PreservedPreferences preservedPreference, AppPreferences appPreferences,
                                             User user, EventTracker eventTracker, PanelLinks links)
    : networkingManager_(std::move(networkingManager)),
      preservedPreference_(std::move(preservedPreference)),
      appPreferences_(std::move(appPreferences)),
      user_(std::move(user)),
      eventTracker_(std::move(eventTracker)),
      links_(std::move(links)) {}

// Each call builds a new model with its own preference, user and tracker objects.
ConnectionDetailModel ConnectionDetailModel::makeDefault() {
    return ConnectionDetailModel(Networking::sharedPointer(), PreservedPreferences::makeStandard(),
                                 AppPreferences::makeStandard(), User::makeStandard(), EventTracker::makeDefault(),
                                 PanelLinks::standard());
}

QUrl ConnectionDetailModel::addonsURL() const { return links_.memberArea(user_, "/applinks/addons"); }

QUrl ConnectionDetailModel::portForwardingURL() const { return links_.memberArea(user_, "/applinks/portforwarding"); }

QUrl ConnectionDetailModel::getPortForwardingURL() const {
    return links_.memberArea(user_, "/applinks/get-port-forwarding-addon");
}

// Static because details pages need no account data, unlike the member-area links above.
QUrl ConnectionDetailModel::addonDetailsURL(WebLink details) {
    return QUrl(QString::fromStdString(appendingAppParameters(urlText(details))));
}

bool ConnectionDetailModel::hasPortForwardingAddon() const {
    // Accounts that are not B2C never count as owners, whatever add-ons they list.
    if (!preservedPreference_.isB2C()) return false;
    for (const auto& addon : user_.activeAddons())
        if (addon.slug.find("port_forwarding") != std::string::npos) return true;
    return false;
}

void ConnectionDetailModel::getPortForwarding(std::function<void(PortForwardingStatus)> completion) {
    // A missing username or uuid is sent as an empty string; the request still goes out.
    nlohmann::json parameters{{"username", user_.vpnUsername().value_or("")},
                              {"uuid", user_.uuid().value_or("")},
                              {"addon_status", "port_forwarding"}};
    // The callback carries its own copy of the model, so a reply can still be handled after the
    // panel and its model are gone. Capturing this would leave a dangling pointer.
    auto self = *this;
    networkingManager_->get<PortForwardingResponseModel>(
        Endpoint::PortForwarding, std::move(parameters), std::nullopt,
        [self = std::move(self), completion = std::move(completion)](
            foundation::Expected<PortForwardingResponseModel> result) {
            self.handlePortForwardingResponse(result, completion);
        });
}

void ConnectionDetailModel::handlePortForwardingResponse(
    const foundation::Expected<PortForwardingResponseModel>& result,
    const std::function<void(PortForwardingStatus)>& completion) const {
    // Both branches call the completion exactly once, after tracking their event, so the panel's
    // loading state can end either way.
    if (result) {
        eventTracker_.track(AnalyticsEvent::ViewFirewallPolicies);
        completion(makePortForwardingStatus(*result));
        return;
    }
    const auto& error = result.error();
    eventTracker_.track(AnalyticsEvent::FailGetFirewallPolicies,
                        EventProperties{{"reason", error.localizedDescription()}, {"api_error_code", error.code}});
    // The sign of the code decides: -1 gives Retry, which lets the user ask again, while 0 or 403
    // gives FailedToLoad, which is final for the panel.
    completion(error.code < 0 ? PortForwardingStatus::Retry() : PortForwardingStatus::FailedToLoad());
}

ConnectionDetailModel::PortForwardingStatus ConnectionDetailModel::makePortForwardingStatus(
    const PortForwardingResponseModel& model) {
    // The order sets the priority. A disabled or expired add-on fails whatever its flags say, and
    // if both flags were true, AllOpened would win. An active reply with neither flag set and
    // ports "80,443" falls through to the last line, which passes that text on.
    if (model.status != PortForwardingResponseModel::Status::Active) return PortForwardingStatus::FailedToLoad();
    if (model.allOpened) return PortForwardingStatus::AllOpened();
    if (model.allBlocked) return PortForwardingStatus::AllBlocked();
    return PortForwardingStatus::AllBlockedExpect(model.enabledPorts);
}

}  // namespace korvex
