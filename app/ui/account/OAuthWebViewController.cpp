/*
 * Shows a sign-in page in a web view and passes the address that carries the answer to the owner's
 * onIntercept. The answer arrives on one of two paths: decideNavigation compares a requested
 * navigation with the intercept address and can stop it, or, for an out-of-band urn address,
 * pageDidFinish reads it from the finished page's title. An opaque cover stays over the page until
 * a load finishes without such an answer or an error is shown. The callbacks must be in place
 * before loading starts, because without onIntercept a matching navigation is simply followed.
 */
#include "account/OAuthWebViewController.h"

#include "shell/MainWindowController.h"

#include "appkit/WebAuthenticationSession.h"
#include "appkit/WebView.h"
#include "appkit/Window.h"

#include <QGridLayout>

#include <algorithm>
#include <QHBoxLayout>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvex {

namespace {

// QUrl splits at the first colon, so urn:ietf:wg:oauth:2.0:oob has the scheme urn and this text as
// its path. It is matched as a prefix, so a longer path that ends in oob:auto counts too.
constexpr std::string_view outOfBandPrefix = "ietf:wg:oauth:2.0:oob";
const QString successTitle = QStringLiteral("Success ");

// Two absent parts are equal, one absent part is not equal to a present one.
bool samePart(const QString& a, const QString& b) { return a.isEmpty() == b.isEmpty() && a == b; }

}  // namespace

OAuthWebViewController::OAuthWebViewController(QObject* parent) : appkit::ViewController(parent) {}

OAuthWebViewController::~OAuthWebViewController() = default;

// Loads at once only when the first address arrives after the view was built. Replacing an
// existing address just stores the new one, which viewWillAppear may load later.
void OAuthWebViewController::setStartURL(std::optional<QUrl> url) {
    const bool wasEmpty = !startURL_.has_value();
    startURL_ = std::move(url);
    if (wasEmpty && startURL_ && isViewLoaded()) loadPage(*startURL_);
}

void OAuthWebViewController::setInterceptURLString(std::optional<QString> text) {
    if (!text || text->isEmpty()) {
        interceptURLString_.reset();
        interceptComponents_.reset();
        return;
    }
    const QUrl parsed(*text, QUrl::StrictMode);
    // Strict parsing still accepts relative text: callback alone is a valid QUrl with no scheme.
    // Without a scheme there is nothing dependable to match, so both fields are cleared together
    // and interception is off.
    if (!parsed.isValid() || parsed.scheme().isEmpty()) {
        interceptURLString_.reset();
        interceptComponents_.reset();
        return;
    }
    interceptURLString_ = std::move(text);
    interceptComponents_ = parsed;
}

void OAuthWebViewController::loadView() {
    auto* view = new QWidget;
    view->setObjectName("oauthWebView");
    // As a sheet it hangs inside the app's main window, which is narrower than the page view.
    const QSize window = MainWindowController::contentSize;
    // The margins of 20 and 40 keep the sheet inside its window: a window 500 wide and 400 high
    // gives 480 by 360, while a large one stops at 600 by 500.
    const QSize size = willBecomeSheet ? QSize(std::min(600, window.width() - 20), std::min(500, window.height() - 40))
                                       : QSize(600, 500);
    view->resize(size);
    view->setMinimumSize(size);
    // The page's own size hint would otherwise widen the sheet past the window.
    if (willBecomeSheet) view->setMaximumSize(size);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* page = new QGridLayout;
    page->setContentsMargins(0, 0, 0, 0);
    webView_ = new appkit::WebView(view);
    webView_->setObjectName("webView");
    webView_->setNavigationPolicy(
        [this](const appkit::WebView::NavigationAction& action) { return decideNavigation(action.url); });
    connect(webView_, &appkit::WebView::didFinishNavigation, this, [this] { pageDidFinish(); });
    connect(webView_, &appkit::WebView::didFailNavigation, this,
            [this](const foundation::Error& error) { pageDidFail(error); });
    page->addWidget(webView_, 0, 0);

    // The spinner covers the page until it is ready; an opaque cover stands for the page's alpha 0.
    spinnerView_ = new QWidget(view);
    spinnerView_->setObjectName("spinnerView");
    spinnerView_->setAutoFillBackground(true);
    auto* spinnerLayout = new QVBoxLayout(spinnerView_);
    auto* progressIndicator = new QProgressBar(spinnerView_);
    progressIndicator->setObjectName("progressIndicator");
    // An equal minimum and maximum puts QProgressBar into its busy state, which shows activity
    // without a percentage.
    progressIndicator->setRange(0, 0);
    progressIndicator->setTextVisible(false);
    progressIndicator->setFixedSize(progressIndicator->sizeHint().height() * 2, progressIndicator->sizeHint().height());
    spinnerLayout->addWidget(progressIndicator, 0, Qt::AlignCenter);
    // Same grid cell as the web view. The cover was created later under the same parent, so it is
    // stacked on top.
    page->addWidget(spinnerView_, 0, 0);
    column->addLayout(page, 1);

    if (willBecomeSheet) {
        auto* strip = new QWidget(view);
        strip->setFixedHeight(sheetStripHeight);
        auto* row = new QHBoxLayout(strip);
        row->setContentsMargins(0, 0, 10, 10);
        row->addStretch(1);
        cancelButton_ = new QPushButton(QStringLiteral("Cancel"), strip);
        cancelButton_->setObjectName("cancelButton");
        cancelButton_->setFixedSize(120, 20);
        connect(cancelButton_, &QPushButton::clicked, this, [this] { cancel(); });
        row->addWidget(cancelButton_, 0, Qt::AlignBottom);
        column->addWidget(strip);
    }
    setView(view);
}

void OAuthWebViewController::viewWillAppear() {
    // A page with history means the user is already partway through signing in, so appearing again
    // must not send them back to the start.
    if (webView_->canGoBack()) return;
    if (startURL_) {
        loadPage(*startURL_);
    } else {
        webView_->loadHTMLString(QString::fromUtf8(noStartURLText));
    }
}

void OAuthWebViewController::viewDidAppear() {
    if (auto* window = this->window()) {
        // The window can outlive this controller, so its close handler holds a guarded pointer and
        // lets the window close once the controller is gone.
        QPointer<OAuthWebViewController> self(this);
        window->setShouldClose([self] { return !self || self->windowShouldClose(); });
    }
}

void OAuthWebViewController::loadPage(const QUrl& url) {
    if (!webView_) return;
    webView_->load(url, std::chrono::seconds(60));
}

// Loading stops before the owner is told. If the stop is reported as a cancelled load, pageDidFail
// drops it and no error page appears.
void OAuthWebViewController::cancel() {
    if (webView_) webView_->stopLoading();
    if (onWillCancel) onWillCancel();
}

bool OAuthWebViewController::windowShouldClose() {
    // Without an owner to decide, the window closes as any other.
    if (!onWillCancel) return true;
    onWillCancel();
    return false;
}

// Returns true to let the navigation go ahead. Scheme, host and path must match the intercept
// address; the query is not compared, since it carries the answer and differs each time.
bool OAuthWebViewController::decideNavigation(const QUrl& url) {
    if (!onIntercept || url.isEmpty() || !interceptComponents_) return true;
    const QUrl& intercept = *interceptComponents_;
    if (!samePart(url.scheme(), intercept.scheme()) || !samePart(url.host(), intercept.host())) return true;
    const QString path = url.path();
    const QString interceptPath = intercept.path();
    // An empty path and a lone slash count as equal: their concatenation is a single slash
    // whichever side is empty. Two slashes are already equal by the first test.
    if (path != interceptPath && path + interceptPath != QStringLiteral("/")) return true;
    return !onIntercept(url);
}

// Builds an address from the page title for servers that show the code instead of redirecting. A
// title of Success code=abc&state=x becomes a localhost address with the query code=abc&state=x,
// so the owner can parse it like an ordinary redirect; nothing is loaded from localhost.
std::optional<QUrl> OAuthWebViewController::outOfBandResult() const {
    if (!interceptComponents_ || !startURL_) return std::nullopt;
    const QUrl& intercept = *interceptComponents_;
    if (intercept.scheme() != QStringLiteral("urn") ||
        !intercept.path().startsWith(QString::fromUtf8(outOfBandPrefix.data(), outOfBandPrefix.size())))
        return std::nullopt;
    QString title = webView_->title();
    if (!title.startsWith(successTitle)) return std::nullopt;
    // Any page can set its title: only the identity server's own page is believed.
    const QUrl page = webView_->url();
    // QUrl::port gives -1 when no port is written, so a port written on one side only counts as a
    // difference.
    if (page.scheme() != startURL_->scheme() || page.host() != startURL_->host() ||
        page.port() != startURL_->port())
        return std::nullopt;
    title.remove(successTitle);
    const QUrl address(QStringLiteral("http://localhost/?") + title, QUrl::StrictMode);
    if (!address.isValid()) return std::nullopt;
    return address;
}

// After an out-of-band answer the cover stays, leaving the owner to end the sheet; the return
// value of onIntercept has no navigation to cancel here.
void OAuthWebViewController::pageDidFinish() {
    if (auto result = outOfBandResult(); result && onIntercept) {
        onIntercept(*result);
        return;
    }
    reveal();
}

void OAuthWebViewController::pageDidFail(const foundation::Error& error) {
    // A stopped load is no failure to report, and an error page would replace whatever is on show.
    if (foundation::isURLError(error, foundation::URLError::cancelled)) return;
    showErrorPage(QString::fromStdString(error.localizedDescription()));
}

void OAuthWebViewController::showErrorPage(const QString& description) {
    reveal();
    webView_->loadHTMLString(
        QStringLiteral("<p style=\"text-align:center;font:'helvetica neue', sans-serif;color:red\">") +
        description.toHtmlEscaped() + QStringLiteral("</p>"));
}

// May run many times: the first call drops the cover and clears the pointer, later ones find
// nothing to remove. Hiding takes effect immediately, while deletion waits for the event loop.
void OAuthWebViewController::reveal() {
    revealed_ = true;
    if (spinnerView_) {
        spinnerView_->deleteLater();
        spinnerView_->hide();
        spinnerView_ = nullptr;
    }
}

// The controller is created without a QObject parent, so whoever receives it from the factory must
// manage its lifetime. willBecomeSheet is set first because loadView reads it, and the start
// address last, when the callbacks are already in place.
void OAuthWebViewController::installAsAuthenticationSheet() {
    appkit::WebAuthenticationSession::setSheetFactory([](appkit::WebAuthenticationSession::SheetRequest request) {
        auto* controller = new OAuthWebViewController;
        controller->willBecomeSheet = true;
        controller->setInterceptURLString(request.interceptURLString);
        controller->onIntercept = std::move(request.onIntercept);
        controller->onWillCancel = std::move(request.onWillCancel);
        controller->setStartURL(request.startURL);
        return static_cast<appkit::ViewController*>(controller);
    });
}

}  // namespace korvex
