#pragma once

#include "appkit/ViewController.h"
#include "appkit/Window.h"
#include "foundation/Error.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <string_view>

namespace appkit {

// Signs the user in on a web page and hands back the address the page redirects to.
// The page opens in the user's default browser; the redirect comes back as an address of
// the app's own scheme, which the desktop gives to a second start of the app and that
// start hands to handleCallbackURL. With no browser for https, or when the desktop does
// not open the app's scheme with the app's own desktop entry, the page shows in the
// app, in a sheet over the presentation window, which catches the redirect itself.
class WebAuthenticationSession final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WebAuthenticationSession)
public:
    static constexpr std::string_view ErrorDomain = "com.apple.AuthenticationServices.WebAuthenticationSession";
    enum ErrorCode : int { canceledLogin = 1, presentationContextNotProvided = 2, presentationContextInvalid = 3 };

    using CompletionHandler = std::function<void(std::optional<QUrl> callbackURL, std::optional<foundation::Error>)>;

    // What the in-app sheet is given: the page, the redirect to catch, and the two ends.
    struct SheetRequest {
        QUrl startURL;
        QString interceptURLString;
        std::function<bool(const QUrl&)> onIntercept;
        std::function<void()> onWillCancel;
    };
    // Makes the controller shown as the sheet; the app installs the web sign-in view.
    using SheetFactory = std::function<ViewController*(SheetRequest request)>;
    static void setSheetFactory(SheetFactory factory);
    // Every session shows the in-app sheet, even with a browser registered: for a run whose
    // identity server only the app trusts (the demo run's loopback backend and its CA).
    static void setUseInAppSheet(bool inApp);

    WebAuthenticationSession(QUrl url, QString callbackURLScheme, CompletionHandler completion,
                             QObject* parent = nullptr);
    ~WebAuthenticationSession() override;

    // The window the in-app sheet hangs from.
    void setPresentationAnchor(Window* anchor) { anchor_ = anchor; }

    // Opens the page; false when it could not (no state in the address, no browser and
    // no window for the sheet). A session started while another is open ends that one.
    bool start();
    // Ends the session with the cancelled error.
    void cancel();
    bool isOpen() const { return open_; }
    // The in-app sheet while it shows.
    ViewController* sheet() const { return sheet_; }

    // A redirect handed over by a second start of the app: it completes the open session
    // when it has the session's scheme and state; true when it did, anything else is dropped.
    static bool handleCallbackURL(const QUrl& url);
    static WebAuthenticationSession* current();

private:
    bool accepts(const QUrl& url) const;
    bool startSheet();
    void finish(std::optional<QUrl> url, std::optional<foundation::Error> error);

    QUrl url_;
    QString scheme_;
    QString state_;
    CompletionHandler completion_;
    QPointer<Window> anchor_;
    QPointer<ViewController> sheet_;
    bool open_ = false;
};

}  // namespace appkit
