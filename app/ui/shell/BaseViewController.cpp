/*
 * Gives the content pages their shared navigation and the account check that comes before a
 * connect. Menu and back post a notification carrying a Tab value, so a page needs no pointer to
 * the tab bar. The account check reads the stored user afresh at each call and shows the matching
 * alert itself when it refuses.
 */
#include "shell/BaseViewController.h"

#include "foundation/User.h"
#include "kit/Alert.h"
#include "shell/AppMainViewController.h"
#include "kit/SupportLinks.h"

namespace korvex {

BaseViewController::BaseViewController(QObject* parent) : appkit::ViewController(parent) {}

void BaseViewController::showMenuWithSender(QObject*) {
    foundation::NotificationCenter::defaultCenter().post(std::string(AppMainViewController::AppShowController),
                                                         AppMainViewController::Tab::Tabs);
}

void BaseViewController::backWithSender(QObject*) {
    foundation::NotificationCenter::defaultCenter().post(std::string(AppMainViewController::AppShowController),
                                                         AppMainViewController::Tab::Dashboard);
}

bool BaseViewController::accountAllowsConnect() {
    const User user = User::makeStandard();
    const auto username = user.vpnUsername();
    if (!username || username->empty()) {
        Alert().showNoSubscription();
        return false;
    }
    // Expiry is tested before the general status check; otherwise an expired account would get the
    // inactive alert instead of the renewal one.
    if (isAccountExpired()) {
        showRenewalAlert();
        return false;
    }
    if (user.status() == User::Status::Active) {
        return true;
    }
    Alert().showAccountInactive();
    return false;
}

bool BaseViewController::isAccountExpired() {
    return User::makeStandard().status() == User::Status::Expired;
}

void BaseViewController::showRenewalAlert() {
    // A missing gateway becomes empty text and so takes the ordinary renewal alert. The match is
    // case-sensitive and may sit anywhere in the name.
    const std::string gateway = User::makeStandard().paymentGateway().value_or("");
    if (gateway.find("giga") != std::string::npos) {
        Alert().showRenewNowAlternate(&SupportLinks::memberAreaLogin);
    } else {
        Alert().showRenewNow(&SupportLinks::memberAreaLogin);
    }
}

}  // namespace korvex
