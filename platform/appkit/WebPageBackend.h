#pragma once

// The narrow seam between appkit::WebView and the QtWebEngine module it loads on first
// use. Only plain virtual calls and Qt value types cross it, so the module needs nothing
// of appkit and the app links no QtWebEngine library until a page is shown.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QWidget;

namespace appkit {

// Navigation kinds as the engine reports them.
enum class WebNavigationKind { linkActivated, typed, formSubmitted, backForward, reload, redirect, other };

enum class WebLoadOutcome { succeeded, failed, stopped };

// Calls from the module into the view that owns the page; all on the main thread.
class WebPageDelegate {
public:
    virtual ~WebPageDelegate() = default;
    // True lets the navigation go on.
    virtual bool decideNavigation(const QUrl& url, WebNavigationKind kind, bool mainFrame) = 0;
    virtual void pageLoadStarted(const QUrl& url) = 0;
    // errorCode is the engine's network error (negative), 0 on success.
    virtual void pageLoadEnded(const QUrl& url, WebLoadOutcome outcome, int errorCode, bool httpStatusError) = 0;
    virtual void pageTitleChanged(const QString& title) = 0;
    // A certificate error on a request for url: the engine's error code and the chain the
    // server sent, leaf first, as DER. True accepts the certificate.
    virtual bool acceptCertificateError(const QUrl& url, int errorCode, const QList<QByteArray>& derChain) = 0;
};

class WebPageBackend {
public:
    virtual ~WebPageBackend() = default;
    virtual QWidget* widget() = 0;
    virtual void load(const QUrl& url) = 0;
    virtual void setHtml(const QString& html, const QUrl& baseUrl) = 0;
    virtual void stop() = 0;
    virtual void reload() = 0;
    virtual QString title() const = 0;
    virtual QUrl url() const = 0;
    virtual bool canGoBack() const = 0;
    virtual void runJavaScript(const QString& script, std::function<void(const QString&)> result) = 0;
};

struct WebEngineOptions {
    // Schemes of the app's own addresses: registered so a redirect to them reaches
    // decideNavigation, and answered by a handler that refuses every request.
    QStringList appSchemes;
};

// The module's one exported entry: "korvexCreateWebPage".
using CreateWebPageFunction = WebPageBackend* (*)(const WebEngineOptions& options, WebPageDelegate* delegate,
                                                  QWidget* parent);

}  // namespace appkit
