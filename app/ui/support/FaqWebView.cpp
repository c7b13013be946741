/*
 * Shows the FAQ page in an embedded web view and decides which navigations stay there. No page is
 * requested until loadFAQ is called; showing the widget only starts the reload timer, and hiding
 * it stops the timer. Each load records the appearance it was made for, so a later preference
 * notification can tell whether light or dark really changed. Navigations pass through
 * decideNavigation, which lets them go on or hands the address to the browser.
 */
#include "support/FaqWebView.h"

#include <QVBoxLayout>

#include "appkit/Workspace.h"
#include "kit/Appearance.h"

namespace korvex {

namespace {

// Passing the host through QUrl gives it the form QUrl::host() returns, so "FAQ.Example.com"
// compares equal to "faq.example.com".
QString hostOf(const std::string& host) { return QUrl(QString::fromStdString("https://" + host)).host(); }

}  // namespace

FaqWebView::FaqWebView(QWidget* parent) : QWidget(parent) {
    setObjectName("faqWebView");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    webView_ = new appkit::WebView(this);
    webView_->setObjectName("faqPage");
    layout->addWidget(webView_);
    webView_->setNavigationPolicy([this](const appkit::WebView::NavigationAction& action) {
        return decideNavigation(action);
    });
    reloadTimer_.setInterval(reloadInterval);
    connect(&reloadTimer_, &QTimer::timeout, webView_, &appkit::WebView::reload);
    // The General pane announces an appearance change; the page follows it.
    observers_.push_back(foundation::NotificationCenter::defaultCenter().addObserver(
        "KorvexVPNPreferences", [view = QPointer(this)](const foundation::Notification&) {
            // Checked here and again inside the call, since the widget may go before the
            // notification comes or before a queued call runs.
            if (!view) return;
            QMetaObject::invokeMethod(view, [view] {
                // Without loaded_, a preference change could start the first load before anyone
                // asked for the page.
                if (view && view->loaded_ && Appearance::isDark() != view->loadedDark_) view->loadFAQ();
            });
        }));
}

FaqWebView::~FaqWebView() { observers_.clear(); }

QUrl FaqWebView::faqURL(bool dark) const {
    const auto link = urlText(dark ? WebLink::macFaqDark : WebLink::macFaq);
    return QUrl(QString::fromStdString(appendingAppParameters(link)));
}

void FaqWebView::loadFAQ() {
    loadedDark_ = Appearance::isDark();
    loaded_ = true;
    webView_->load(faqURL(loadedDark_), std::chrono::milliseconds(60000));
}

bool FaqWebView::isOwnHost(const QUrl& url) const {
    const auto host = url.host();
    const auto hosts = WebLinkHosts::standard();
    // An address without a host, such as about:blank, matches nothing.
    if (host.isEmpty()) return false;
    for (const auto* own : {&hosts.faqServer, &hosts.appLinkHost, &hosts.faqPageHost, &hosts.appPageHost})
        if (!own->empty() && host == hostOf(*own)) return true;
    return false;
}

bool FaqWebView::decideNavigation(const appkit::WebView::NavigationAction& action) {
    // A followed link leaves the app even when it points to an own host; the host only matters for
    // other main-frame navigations.
    const bool link = action.kind == appkit::WebNavigationKind::linkActivated && !action.url.isEmpty();
    // Pages of other sites never load inside the app, whether a link, a redirect or a script led there.
    const bool foreign = action.mainFrame && appkit::Workspace::isWebURL(action.url) && !isOwnHost(action.url);
    if (!link && !foreign) return true;
    appkit::Workspace::shared().openURL(action.url);
    return false;
}

void FaqWebView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // start() on a running timer would begin the hour again, so a repeated show event leaves it
    // alone.
    if (!reloadTimer_.isActive()) reloadTimer_.start();
}

void FaqWebView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    reloadTimer_.stop();
}

}  // namespace korvex
