/*
 * Reads each page's address from its source and passes it through one helper that adds the app's
 * query items.
 */
#include "kit/SupportLinks.h"

#include "api/WebLink.h"
#include "foundation/BundleConfiguration.h"

namespace korvex {

namespace {

QUrl withAppParameters(const std::string& url) {
    // Without a configured address the result is an empty QUrl.
    if (url.empty()) return {};
    return QUrl(QString::fromStdString(appendingAppParameters(url)), QUrl::StrictMode);
}

}  // namespace

QUrl SupportLinks::liveChat() {
    return withAppParameters(BundleConfiguration::infoString("Live Chat URL").value_or(""));
}

QUrl SupportLinks::memberAreaLogin() { return withAppParameters(urlText(WebLink::memberLogin)); }

}  // namespace korvex
