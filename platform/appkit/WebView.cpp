/*
 * Shows web pages in a widget whose engine sits in a library loaded at run time. The first load
 * resolves the library's factory once per process, and each view then makes its own backend, which
 * reports back through the delegate methods at the end. Those reports and the view's timer become
 * the navigation signals, with reported_ keeping a timed-out load from being announced twice. When
 * its window is hidden the view drops the backend and remembers the page, and the next show event
 * loads it again.
 */
#include "appkit/WebView.h"

#include "appkit/CertificateTrust.h"
#include "foundation/Bundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLibrary>
#include <QOpenGLContext>
#include <QHideEvent>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <unistd.h>

// Qt's own global share context, which the web engine draws through (exported by Qt GUI).
QOpenGLContext* qt_gl_global_share_context();
void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace appkit {

namespace {

// One setting for the whole process: each view reads it when a certificate error comes in, so a
// change also reaches views that already exist.
std::filesystem::path& extraCa() {
    static std::filesystem::path file;
    return file;
}

// The app's own schemes, as its Info.plist declares them.
QStringList bundleURLSchemes() {
    QStringList schemes;
    // The expected shape is a list of dictionaries, each with a list of strings. An entry that is
    // missing or of another type is skipped, so the result may be empty.
    const auto* types = foundation::Bundle::main().object("CFBundleURLTypes");
    const auto* list = types ? types->toArray() : nullptr;
    if (!list) return schemes;
    for (const auto& type : *list) {
        const auto* names = type.find("CFBundleURLSchemes");
        const auto* entries = names ? names->toArray() : nullptr;
        if (!entries) continue;
        for (const auto& scheme : *entries) {
            if (const auto* text = scheme.toText()) schemes.append(QString::fromStdString(*text).toLower());
        }
    }
    return schemes;
}

struct Engine {
    CreateWebPageFunction create = nullptr;
    WebEngineOptions options;
};

Engine* loadedEngine = nullptr;

// Loaded once, on the first page; a module that cannot load leaves every view empty.
Engine* engine() {
    // tried also remembers a failure, so a missing module costs one load attempt and not one for
    // each page.
    static bool tried = false;
    if (tried) return loadedEngine;
    tried = true;
    if (::geteuid() == 0) {
        // Chromium's sandbox refuses root, and a headless root session has no GPU.
        if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS")) qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    }
    // Has to come before the module is loaded, and changes nothing when the shared context is
    // already there.
    WebView::prepareSharedContext();
    const QString directory = QCoreApplication::applicationDirPath() + "/../lib/korvexvpn";
    static QLibrary library(QDir(directory).absoluteFilePath("libkorvex_webview"));
    // resolve loads the library as well, so a missing file and a missing symbol both come out as
    // null here.
    auto create = reinterpret_cast<CreateWebPageFunction>(library.resolve("korvexCreateWebPage"));
    if (!create) {
        qWarning("web views: %s", qPrintable(library.errorString()));
        return nullptr;
    }
    // The schemes are read once, here, and every backend made later gets the same options.
    static Engine made{create, WebEngineOptions{bundleURLSchemes()}};
    loadedEngine = &made;
    return loadedEngine;
}

// Several engine codes may share one URL error code, so the table is searched by engine code only.
struct Mapping {
    int engine;
    foundation::URLError code;
    const char* description;
};

// Chromium's network errors, as the URL error domain names them.
constexpr Mapping mappings[] = {
    {-3, foundation::URLError::cancelled, "The operation was cancelled."},
    {-7, foundation::URLError::timedOut, "The request timed out."},
    {-118, foundation::URLError::timedOut, "The request timed out."},
    {-100, foundation::URLError::networkConnectionLost, "The network connection was lost."},
    {-101, foundation::URLError::networkConnectionLost, "The network connection was lost."},
    {-102, foundation::URLError::cannotConnectToHost, "Could not connect to the server."},
    {-104, foundation::URLError::cannotConnectToHost, "Could not connect to the server."},
    {-109, foundation::URLError::cannotConnectToHost, "Could not connect to the server."},
    {-105, foundation::URLError::cannotFindHost, "A server with the specified hostname could not be found."},
    {-137, foundation::URLError::cannotFindHost, "A server with the specified hostname could not be found."},
    {-106, foundation::URLError::notConnectedToInternet, "The Internet connection appears to be offline."},
    {-300, foundation::URLError::badURL, "The URL is not valid."},
    {-301, foundation::URLError::unsupportedURL, "The URL is not supported."},
    {-302, foundation::URLError::unsupportedURL, "The URL is not supported."},
    {-201, foundation::URLError::serverCertificateHasBadDate, "The certificate for this server has expired or is not yet valid."},
};

}  // namespace

// Calling it again is harmless: once the global context exists the body is skipped. Without a
// QGuiApplication nothing is made, and a context that fails to create is deleted, so a later call
// can try again.
void WebView::prepareSharedContext() {
    // The context the web engine shares with the app's windows, made as Qt would make it
    // for an app started with shared contexts; before any window composes through the GPU.
    if (!qt_gl_global_share_context() && qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        auto* context = new QOpenGLContext(QCoreApplication::instance());
        if (context->create())
            qt_gl_set_global_share_context(context);
        else
            delete context;
    }
}

WebView::WebView(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // One load gives at most one timeout; load starts the timer again for the next.
    timeout_.setSingleShot(true);
    connect(&timeout_, &QTimer::timeout, this, &WebView::timeOut);
}

WebView::~WebView() {
    // The page may still report its end while it goes; nobody is listening any more.
    blockSignals(true);
    timeout_.stop();
    // Dropped here and not left to member destruction, so a late callback into this view still
    // finds its other fields alive.
    backend_.reset();
}

void WebView::setExtraCaFile(const std::filesystem::path& file) { extraCa() = file; }
const std::filesystem::path& WebView::extraCaFile() { return extraCa(); }
bool WebView::isEngineLoaded() { return loadedEngine != nullptr; }

foundation::Error WebView::navigationError(int engineErrorCode, const QUrl& url) {
    auto code = foundation::URLError::unknown;
    std::string description = "An unknown error occurred.";
    // A default for the whole certificate range, -299 to -200, which the table below may refine:
    // -201 first becomes untrusted and then bad date, -202 stays untrusted. -300 lies outside the
    // range and gets its code from the table.
    if (engineErrorCode <= -200 && engineErrorCode > -300) {
        code = foundation::URLError::serverCertificateUntrusted;
        description = "The certificate for this server is invalid.";
    }
    for (const auto& mapping : mappings) {
        if (mapping.engine == engineErrorCode) {
            code = mapping.code;
            description = mapping.description;
        }
    }
    foundation::Error error(std::string(ErrorDomain), static_cast<std::int64_t>(code), description);
    // The engine's own number is kept because the mapping loses it: -7 and -118 both become
    // timedOut.
    error.userInfo[std::string(EngineErrorCodeKey)] = foundation::Value(static_cast<std::int64_t>(engineErrorCode));
    error.userInfo["NSErrorFailingURLStringKey"] = foundation::Value(url.toString().toStdString());
    return error;
}

bool WebView::ensureBackend() {
    if (backend_) return true;
    auto* loaded = engine();
    if (!loaded) return false;
    // The view is both the delegate and the parent widget of the page. A null result leaves
    // backend_ empty, so the next load asks the factory again.
    backend_.reset(loaded->create(loaded->options, this, this));
    if (!backend_) return false;
    layout()->addWidget(backend_->widget());
    return true;
}

void WebView::load(const QUrl& url, std::chrono::milliseconds timeout) {
    if (!ensureBackend()) {
        fail(foundation::Error(std::string(ErrorDomain), static_cast<std::int64_t>(foundation::URLError::resourceUnavailable),
                               "Web pages cannot be shown."));
        return;
    }
    reported_ = false;
    // Set before the engine reports a start, so a timeout counts even when pageLoadStarted has not
    // come.
    loading_ = true;
    html_.reset();
    // An explicit load replaces the remembered page, so the next show event does not bring the old
    // one back over it.
    dropped_.reset();
    timeout_.start(timeout);
    backend_->load(url);
}

void WebView::loadHTMLString(const QString& html, const QUrl& baseURL) {
    if (!ensureBackend()) {
        fail(foundation::Error(std::string(ErrorDomain), static_cast<std::int64_t>(foundation::URLError::resourceUnavailable),
                               "Web pages cannot be shown."));
        return;
    }
    reported_ = false;
    // HTML given as text runs without a timeout, so one left from an earlier load must not fire on
    // it.
    timeout_.stop();
    // Kept because the address alone could not restore this page after a hide.
    html_ = Html{html, baseURL};
    dropped_.reset();
    backend_->setHtml(html, baseURL);
}

void WebView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Hidden inside a window that still shows (a tab switch, a minimised window): kept.
    if (!backend_ || event->spontaneous() || window()->isVisible()) return;
    // Taken while the backend still exists, since the address is read from it.
    dropped_ = Shown{backend_->url(), html_};
    timeout_.stop();
    loading_ = false;
    reported_ = false;
    // The page may report its end while it goes; that end is not the user's.
    const QSignalBlocker quiet(this);
    backend_.reset();
}

void WebView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!dropped_) return;
    // Emptied before loading, so one hide leads to one restore. A view that had neither text nor
    // an address stays empty.
    const auto shown = *std::exchange(dropped_, std::nullopt);
    if (shown.html) {
        loadHTMLString(shown.html->text, shown.html->baseURL);
    } else if (!shown.url.isEmpty()) {
        load(shown.url);
    }
}

void WebView::stopLoading() {
    // Only the timer ends here. If the backend reports the load as stopped, pageLoadEnded turns
    // that into the cancelled error.
    timeout_.stop();
    if (backend_) backend_->stop();
}

void WebView::reload() {
    if (backend_) backend_->reload();
}

QString WebView::title() const { return backend_ ? backend_->title() : QString(); }
// While the page is dropped the remembered address is given, so callers see no change when the
// window is hidden.
QUrl WebView::url() const { return backend_ ? backend_->url() : dropped_ ? dropped_->url : QUrl(); }
bool WebView::canGoBack() const { return backend_ && backend_->canGoBack(); }

void WebView::evaluateJavaScript(const QString& script, std::function<void(const QString&)> completion) {
    // Without a page the completion still runs, at once and with an empty string, so a caller
    // waiting on it is not left hanging.
    if (!backend_) {
        if (completion) completion(QString());
        return;
    }
    backend_->runJavaScript(script, std::move(completion));
}

void WebView::fail(foundation::Error error) {
    // State is settled before the signal, so a slot that starts a new load does not have its timer
    // or flag cleared afterwards.
    loading_ = false;
    timeout_.stop();
    emit didFailNavigation(error);
}

void WebView::timeOut() {
    if (!loading_) return;
    const QUrl failing = url();
    // Set before stop, because stopping may report an end of its own. pageLoadEnded swallows that
    // one report; otherwise a cancelled error would follow the timeout error.
    reported_ = true;
    if (backend_) backend_->stop();
    fail(navigationError(-7, failing));
}

bool WebView::decideNavigation(const QUrl& url, WebNavigationKind kind, bool mainFrame) {
    // With no policy set, every navigation goes on.
    return !policy_ || policy_(NavigationAction{url, kind, mainFrame});
}

void WebView::pageLoadStarted(const QUrl& url) {
    loading_ = true;
    // A new start makes its own end count again, even if the end expected after a timeout did not
    // come.
    reported_ = false;
    emit didStartNavigation(url);
}

void WebView::pageLoadEnded(const QUrl& url, WebLoadOutcome outcome, int errorCode, bool httpStatusError) {
    // Reads and clears the flag in one step, so just one end is swallowed and the next is
    // reported.
    if (std::exchange(reported_, false)) return;
    // A page the server answered with an error status is still a page that loaded.
    if (outcome == WebLoadOutcome::succeeded || (outcome == WebLoadOutcome::failed && httpStatusError)) {
        // A 404 that comes with a page arrives as failed with httpStatusError set, and finishes
        // here like a success.
        loading_ = false;
        timeout_.stop();
        emit didFinishNavigation(url);
        return;
    }
    // A stopped load is mapped as -3, cancelled, whatever errorCode came with it.
    fail(navigationError(outcome == WebLoadOutcome::stopped ? -3 : errorCode, url));
}

void WebView::pageTitleChanged(const QString& title) { emit titleChanged(title); }

bool WebView::acceptCertificateError(const QUrl& url, int errorCode, const QList<QByteArray>& derChain) {
    // Only the one error a private CA causes, and only for a chain that CA signed for this host.
    constexpr int authorityInvalid = -202;
    // The code is compared first, so a certificate reported as out of date (-201) is refused
    // without looking at who signed it.
    return errorCode == authorityInvalid && chainVerifiesAgainstCa(derChain, extraCa(), url.host());
}

}  // namespace appkit
