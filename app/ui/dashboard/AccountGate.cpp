/*
 * Checks the stored user before a connect, in a fixed order: a missing or empty VPN username, then
 * an expired status, then whatever else is not active. Each refusal shows one alert and returns
 * false; only an active status returns true.
 */
#include "dashboard/AccountGate.h"

#include "foundation/Bundle.h"
#include "foundation/LoginMethod.h"
#include "foundation/User.h"
#include "kit/Alert.h"

namespace korvex::dashboard {

namespace {

// Returns an empty URL when the bundle has no support site text.
QUrl memberAreaLogin() {
    const auto user = User::makeStandard();
    std::string site;
    if (const auto* value = foundation::Bundle::main().object("Support Site URL")) {
        if (const auto* text = value->toText()) site = *text;
    }
    if (site.empty()) return {};
    std::optional<LoginMethod> method;
    if (auto raw = user.loginMethod()) method = loginMethodFromRaw(*raw);
    return QUrl(QString::fromStdString(
        user.memberAreaURL(site, user.vpnUsername(), user.uuid(), method, "", std::nullopt)));
}

}  // namespace

bool accountAllowsConnect() {
    const auto user = User::makeStandard();
    const auto vpnUsername = user.vpnUsername();
    if (!vpnUsername || vpnUsername->empty()) {
        Alert().showNoSubscription();
        return false;
    }
    const auto status = user.status();
    if (status == User::Status::Expired) {
        // A case-sensitive substring match; an absent gateway counts as empty and takes the other
        // branch. Both alerts get memberAreaLogin uncalled, so the link is not built here.
        if (user.paymentGateway().value_or("").find("giga") != std::string::npos) {
            Alert().showRenewNowAlternate(memberAreaLogin);
        } else {
            Alert().showRenewNow(memberAreaLogin);
        }
        return false;
    }
    if (status == User::Status::Active) return true;
    Alert().showAccountInactive();
    return false;
}

}  // namespace korvex::dashboard
