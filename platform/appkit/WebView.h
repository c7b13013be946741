#pragma once

#include "appkit/WebPageBackend.h"
#include "foundation/Error.h"
#include "foundation/URLError.h"

#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace appkit {

// A web view over QtWebEngine. The engine lives in a module that is loaded when the first
// page is asked for, so windows without a page never pay for it. Loads end in
// didFinishNavigation or didFailNavigation with an error of the URL error domain.
// When its window closes the view drops its page, so the page's renderer process ends;
// shown again, it loads the page's last address (or its HTML text) anew.
class WebView final : public QWidget, private WebPageDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WebView)
public:
    static constexpr std::string_view ErrorDomain = foundation::URLErrorDomain;
    // The engine's own network error code, in the user info of every failure.
    static constexpr std::string_view EngineErrorCodeKey = "WebEngineErrorCode";
    using ErrorCode = foundation::URLError;
    static constexpr std::chrono::milliseconds defaultTimeout{60000};

    struct NavigationAction {
        QUrl url;
        WebNavigationKind kind = WebNavigationKind::other;
        bool mainFrame = true;
    };
    // Answers whether the navigation may go on; without one every navigation goes on.
    using NavigationPolicy = std::function<bool(const NavigationAction&)>;

    explicit WebView(QWidget* parent = nullptr);
    ~WebView() override;

    void load(const QUrl& url, std::chrono::milliseconds timeout = defaultTimeout);
    void loadHTMLString(const QString& html, const QUrl& baseURL = {});
    void stopLoading();
    void reload();
    QString title() const;
    QUrl url() const;
    bool isLoading() const { return loading_; }
    bool canGoBack() const;
    void setNavigationPolicy(NavigationPolicy policy) { policy_ = std::move(policy); }
    // Runs a script in the page; the result arrives as text.
    void evaluateJavaScript(const QString& script, std::function<void(const QString&)> completion = {});

    // The CA the HTTP client trusts beside the system's: a page whose chain verifies
    // against it for the host requested is accepted, nothing else that fails is.
    static void setExtraCaFile(const std::filesystem::path& file);
    static const std::filesystem::path& extraCaFile();
    // Whether the engine module has been loaded in this process.
    static bool isEngineLoaded();
    // The GL context the engine shares with the app's windows; made once, before the first
    // window that composes through the GPU, or with the first page.
    static void prepareSharedContext();
    // The engine's network error code as an error of the URL error domain.
    static foundation::Error navigationError(int engineErrorCode, const QUrl& url);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

signals:
    void didStartNavigation(const QUrl& url);
    void didFinishNavigation(const QUrl& url);
    void didFailNavigation(const foundation::Error& error);
    void titleChanged(const QString& title);

private:
    bool ensureBackend();
    void fail(foundation::Error error);
    void timeOut();

    bool decideNavigation(const QUrl& url, WebNavigationKind kind, bool mainFrame) override;
    void pageLoadStarted(const QUrl& url) override;
    void pageLoadEnded(const QUrl& url, WebLoadOutcome outcome, int errorCode, bool httpStatusError) override;
    void pageTitleChanged(const QString& title) override;
    bool acceptCertificateError(const QUrl& url, int errorCode, const QList<QByteArray>& derChain) override;

    std::unique_ptr<WebPageBackend> backend_;
    // What the page showed when its window closed, shown again with the window.
    struct Html {
        QString text;
        QUrl baseURL;
    };
    struct Shown {
        QUrl url;
        std::optional<Html> html;
    };
    std::optional<Shown> dropped_;
    std::optional<Html> html_;
    NavigationPolicy policy_;
    QTimer timeout_;
    bool loading_ = false;
    // Set once a time-out or a stop has reported the load; the engine's own end is then quiet.
    bool reported_ = false;
};

}  // namespace appkit
