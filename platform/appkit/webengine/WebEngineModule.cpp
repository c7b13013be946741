// The QtWebEngine side of appkit::WebView, built as a module of its own and loaded on
// first use, so a window that never shows a page does not carry the engine.

#include "appkit/WebPageBackend.h"

#include <QCoreApplication>
#include <QSslCertificate>
#include <QWebEngineCertificateError>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <QPointer>

namespace {

using appkit::WebLoadOutcome;
using appkit::WebNavigationKind;

// The app's own addresses are never loaded: the page's owner catches them in its
// navigation policy. Without a handler the engine drops such a redirect silently.
class RefusingSchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    // Each request that gets this far is failed at once, so the handler has no reply to build or
    // keep alive.
    void requestStarted(QWebEngineUrlRequestJob* job) override { job->fail(QWebEngineUrlRequestJob::RequestDenied); }
};

// The initialiser runs once per process, on the first call, so that caller's options fix the set
// of app schemes. Later calls get the same profile whatever options they pass. The application
// object owns the profile, so the pointer is good only while that object lives.
QWebEngineProfile* sharedProfile(const appkit::WebEngineOptions& options) {
    static QWebEngineProfile* profile = [&options] {
        // Registration comes before the profile is made: the engine takes its custom schemes when
        // it starts, and a scheme registered later is not taken up.
        for (const auto& scheme : options.appSchemes) {
            // Not a local scheme: a web page may redirect to it (that is the sign-in's return).
            QWebEngineUrlScheme definition(scheme.toLatin1());
            definition.setSyntax(QWebEngineUrlScheme::Syntax::Host);
            definition.setFlags({});
            QWebEngineUrlScheme::registerScheme(definition);
        }
        // Off the record: sessions and cookies of web pages never reach the disk.
        auto* made = new QWebEngineProfile(QCoreApplication::instance());
        // Links to schemes the engine does not know are dropped instead of being passed on to the
        // desktop. The app's own schemes are known, through the registration above and the
        // handlers below.
        made->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
        for (const auto& scheme : options.appSchemes) {
            // Installing a handler does not hand it over to the profile, so the profile is made
            // its parent and deletes it.
            made->installUrlSchemeHandler(scheme.toLatin1(), new RefusingSchemeHandler(made));
        }
        return made;
    }();
    return profile;
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new navigation type; until it is mapped, such a type counts as other.
WebNavigationKind kindOf(QWebEnginePage::NavigationType type) {
    switch (type) {
        case QWebEnginePage::NavigationTypeLinkClicked: return WebNavigationKind::linkActivated;
        case QWebEnginePage::NavigationTypeTyped: return WebNavigationKind::typed;
        case QWebEnginePage::NavigationTypeFormSubmitted: return WebNavigationKind::formSubmitted;
        case QWebEnginePage::NavigationTypeBackForward: return WebNavigationKind::backForward;
        case QWebEnginePage::NavigationTypeReload: return WebNavigationKind::reload;
        case QWebEnginePage::NavigationTypeRedirect: return WebNavigationKind::redirect;
        case QWebEnginePage::NavigationTypeOther: break;
    }
    return WebNavigationKind::other;
}

// Turns the engine's signals and its navigation question into calls on the delegate. The delegate
// is not owned and is called without a null check, so it must be set and must outlive the page.
class Page final : public QWebEnginePage {
public:
    Page(QWebEngineProfile* profile, appkit::WebPageDelegate* delegate, QObject* parent)
        : QWebEnginePage(profile, parent), delegate_(delegate) {
        // One signal reports both the start and the end of a load; the status sorts it into
        // pageLoadStarted, or pageLoadEnded with one of three outcomes.
        connect(this, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
            switch (info.status()) {
                case QWebEngineLoadingInfo::LoadStartedStatus: delegate_->pageLoadStarted(info.url()); break;
                case QWebEngineLoadingInfo::LoadSucceededStatus:
                    delegate_->pageLoadEnded(info.url(), WebLoadOutcome::succeeded, 0, false);
                    break;
                case QWebEngineLoadingInfo::LoadStoppedStatus:
                    delegate_->pageLoadEnded(info.url(), WebLoadOutcome::stopped, info.errorCode(), false);
                    break;
                case QWebEngineLoadingInfo::LoadFailedStatus:
                    // The last argument tells what kind of number the error code is: with a
                    // failure in the HTTP status domain it is true and the code is a status such
                    // as 404; with a failed connection it is false and the code is a network
                    // error.
                    delegate_->pageLoadEnded(info.url(), WebLoadOutcome::failed, info.errorCode(),
                                         info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain);
                    break;
            }
        });
        connect(this, &QWebEnginePage::titleChanged, this, [this](const QString& title) { delegate_->pageTitleChanged(title); });
        // The delegate must decide before it returns, since the error is accepted or rejected
        // right after the call. It gets the error type as a plain int and the chain as DER bytes,
        // so it needs no engine types.
        connect(this, &QWebEnginePage::certificateError, this, [this](QWebEngineCertificateError error) {
            QList<QByteArray> chain;
            for (const auto& certificate : error.certificateChain()) chain.append(certificate.toDer());
            if (delegate_->acceptCertificateError(error.url(), static_cast<int>(error.type()), chain)) {
                error.acceptCertificate();
            } else {
                error.rejectCertificate();
            }
        });
    }

protected:
    // The engine asks before it navigates, and false cancels the navigation. Frames inside a page
    // ask here too, which is why isMainFrame is passed on.
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        return delegate_->decideNavigation(url, kindOf(type), isMainFrame);
    }

private:
    appkit::WebPageDelegate* delegate_;
};

class Backend final : public appkit::WebPageBackend {
public:
    Backend(const appkit::WebEngineOptions& options, appkit::WebPageDelegate* delegate, QWidget* parent)
        : view_(new QWebEngineView(parent)) {
        // The view is the page's parent and deletes it; setPage alone would not take it over.
        view_->setPage(new Page(sharedProfile(options), delegate, view_));
    }
    // A parent widget may have deleted the view already. The QPointer is null then, and the delete
    // does nothing.
    ~Backend() override { delete view_; }

    QWidget* widget() override { return view_; }
    void load(const QUrl& url) override { view_->load(url); }
    void setHtml(const QString& html, const QUrl& baseUrl) override { view_->setHtml(html, baseUrl); }
    void stop() override { view_->stop(); }
    void reload() override { view_->reload(); }
    QString title() const override { return view_->title(); }
    QUrl url() const override { return view_->url(); }
    bool canGoBack() const override { return view_->history()->canGoBack(); }
    // The script's value arrives later, through the callback, so the result function is moved into
    // it. An empty function is allowed. The value is passed as text: the number 3 becomes "3", and
    // a value with no text form, such as an object, becomes an empty string.
    void runJavaScript(const QString& script, std::function<void(const QString&)> result) override {
        view_->page()->runJavaScript(script, [result = std::move(result)](const QVariant& value) {
            if (result) result(value.toString());
        });
    }

private:
    QPointer<QWebEngineView> view_;
};

}  // namespace

// C linkage and the export give the function a plain name that can be looked up in the module at
// run time. The widget parent owns the view but not the backend, so the caller must delete the
// returned object.
extern "C" Q_DECL_EXPORT appkit::WebPageBackend* korvexCreateWebPage(const appkit::WebEngineOptions& options,
                                                                     appkit::WebPageDelegate* delegate,
                                                                     QWidget* parent) {
    return new Backend(options, delegate, parent);
}
