#pragma once

#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <vector>

#include "api/WebLink.h"
#include "appkit/WebView.h"
#include "foundation/NotificationCenter.h"

namespace korvex {

// The service's FAQ page, light or dark as the app shows itself. It reloads hourly while
// it is on screen, and sends the links a user follows, and pages of other sites, to the
// browser.
class FaqWebView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FaqWebView)

public:
    static constexpr int reloadInterval = 3600 * 1000;

    explicit FaqWebView(QWidget* parent = nullptr);
    ~FaqWebView() override;

    void loadFAQ();
    // The FAQ page for the appearance, with the app's query items.
    QUrl faqURL(bool dark) const;
    // Whether the view may follow a navigation; false when it went to the browser instead.
    bool decideNavigation(const appkit::WebView::NavigationAction& action);

    appkit::WebView* webView() const { return webView_; }
    const QTimer& reloadTimer() const { return reloadTimer_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool isOwnHost(const QUrl& url) const;

    appkit::WebView* webView_ = nullptr;
    QTimer reloadTimer_;
    bool loadedDark_ = false;
    bool loaded_ = false;
    std::vector<foundation::ObserverToken> observers_;
};

}  // namespace korvex
