/*
 * Runs one web sign-in at a time, from start to a single call of the completion handler. start
 * chooses the browser or the in-app sheet and puts the session in a process-wide slot. The
 * redirect then arrives through handleCallbackURL or through the sheet's intercept callback, and
 * both check it with accepts before they call finish. finish closes the session, empties the slot
 * and calls the handler; destroying an open session closes its sheet but calls no handler.
 */
#include "appkit/WebAuthenticationSession.h"

#include "appkit/ViewController.h"
#include "appkit/Window.h"
#include "appkit/Workspace.h"

#include <QGuiApplication>
#include <QTimer>
#include <QUrlQuery>

namespace appkit {

namespace {

WebAuthenticationSession::SheetFactory& sheetFactory() {
    static WebAuthenticationSession::SheetFactory factory;
    return factory;
}

bool& inAppSheet() {
    static bool value = false;
    return value;
}

// A QPointer, so the slot reads as null once the session in it is destroyed.
QPointer<WebAuthenticationSession>& openSession() {
    static QPointer<WebAuthenticationSession> session;
    return session;
}

// A name that is missing or repeated gives an empty string: state=a&state=b counts as no state,
// and start refuses it.
QString onlyQueryItem(const QUrl& url, const QString& name) {
    const auto values = QUrlQuery(url).allQueryItemValues(name, QUrl::FullyDecoded);
    return values.size() == 1 ? values.front() : QString();
}

}  // namespace

void WebAuthenticationSession::setSheetFactory(SheetFactory factory) { sheetFactory() = std::move(factory); }

void WebAuthenticationSession::setUseInAppSheet(bool inApp) { inAppSheet() = inApp; }

WebAuthenticationSession::WebAuthenticationSession(QUrl url, QString callbackURLScheme, CompletionHandler completion,
                                                   QObject* parent)
    : QObject(parent), url_(std::move(url)), scheme_(callbackURLScheme.toLower()), completion_(std::move(completion)) {}

WebAuthenticationSession::~WebAuthenticationSession() {
    if (openSession() == this) openSession() = nullptr;
    if (sheet_) {
        if (auto* window = sheet_->window()) {
            window->endSheetSession(modalResponseAbort);
            window->deleteLater();
        }
    }
}

WebAuthenticationSession* WebAuthenticationSession::current() { return openSession(); }

bool WebAuthenticationSession::start() {
    if (open_ || !completion_ || scheme_.isEmpty()) return false;
    // Without a state of its own the session could not tell its redirect from anyone else's.
    state_ = onlyQueryItem(url_, "state");
    if (state_.isEmpty()) return false;
    // Comes after the checks above, so a start they refuse leaves the earlier session open. The
    // earlier session's handler runs inside this call.
    if (auto* earlier = openSession().data(); earlier && earlier != this) earlier->cancel();

    auto& workspace = Workspace::shared();
    // The browser's redirect comes back only when the desktop starts this app for it.
    const bool inBrowser = !inAppSheet() && workspace.hasDefaultBrowser() &&
                           workspace.opensSchemeWith(scheme_, QGuiApplication::desktopFileName() + ".desktop") &&
                           workspace.openURL(url_);
    // When part of that condition fails, openURL included, the sheet is tried instead.
    if (!inBrowser && !startSheet()) return false;
    open_ = true;
    openSession() = this;
    return true;
}

bool WebAuthenticationSession::startSheet() {
    const QUrl redirect(onlyQueryItem(url_, "redirect_uri"));
    // accepts compares against scheme_, so a redirect_uri of another scheme could not complete the
    // session and is refused before a sheet is made.
    if (!sheetFactory() || !anchor_ || redirect.scheme().toLower() != scheme_) return false;
    // The page may outlive the session, so its callbacks hold a QPointer and do nothing once the
    // session is gone.
    QPointer<WebAuthenticationSession> self(this);
    SheetRequest request;
    request.startURL = url_;
    request.interceptURLString = redirect.toString();
    request.onIntercept = [self](const QUrl& url) {
        if (!self || !self->open_ || !self->accepts(url)) return false;
        self->finish(url, std::nullopt);
        return true;
    };
    request.onWillCancel = [self] {
        if (self) self->cancel();
    };
    auto* controller = sheetFactory()(std::move(request));
    if (!controller) return false;
    auto* window = new Window;
    window->setContentViewController(controller);
    // Fixed at the page view's own size, not at a new window's default one.
    window->adjustSize();
    window->setResizable(false);
    sheet_ = controller;
    anchor_->beginSheet(window);
    return true;
}

void WebAuthenticationSession::cancel() {
    if (!open_) return;
    finish(std::nullopt, foundation::Error(std::string(ErrorDomain), canceledLogin, "The user canceled login."));
}

bool WebAuthenticationSession::accepts(const QUrl& url) const {
    // Scheme and state both have to match: with x1 stored, a redirect carrying x2, no state, or x1
    // twice is refused.
    return url.isValid() && url.scheme().toLower() == scheme_ && !state_.isEmpty() &&
           onlyQueryItem(url, "state") == state_;
}

bool WebAuthenticationSession::handleCallbackURL(const QUrl& url) {
    auto* session = openSession().data();
    if (!session || !session->open_ || !session->accepts(url)) return false;
    session->finish(url, std::nullopt);
    return true;
}

void WebAuthenticationSession::finish(std::optional<QUrl> url, std::optional<foundation::Error> error) {
    if (!open_) return;
    // Cleared before the handler runs, so a second redirect or a cancel, even from inside the
    // handler, does nothing.
    open_ = false;
    if (openSession() == this) openSession() = nullptr;
    if (sheet_) {
        // The sheet may be inside its own page's callback: it goes once that returns.
        QPointer<Window> window = sheet_->window();
        sheet_ = nullptr;
        if (window) {
            // The window is the timer's context, so the call is dropped if the window is destroyed
            // first.
            QTimer::singleShot(0, window, [window] {
                window->endSheetSession(modalResponseStop);
                window->deleteLater();
            });
        }
    }
    // Called through a copy, because the handler may destroy this session and completion_ with it.
    auto completion = completion_;
    completion(std::move(url), std::move(error));
}

}  // namespace appkit
