#pragma once

#include "appkit/ViewController.h"
#include "foundation/Error.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QPushButton;
class QWidget;

namespace appkit {
class WebView;
}

namespace korvex {

// The in-app web sign-in: loads an authorisation page and catches the redirect to the
// intercept address instead of following it, handing it to its owner. It never dismisses
// itself; catching, cancelling and closing only call the owner's functions.
class OAuthWebViewController final : public appkit::ViewController {
    Q_OBJECT
public:
    static constexpr int sheetStripHeight = 40;
    static constexpr const char* noStartURLText = "There is no `startURL`";

    explicit OAuthWebViewController(QObject* parent = nullptr);
    ~OAuthWebViewController() override;

    // Set before the view loads: keeps a strip at the bottom for a Cancel button.
    bool willBecomeSheet = false;

    const std::optional<QUrl>& startURL() const { return startURL_; }
    void setStartURL(std::optional<QUrl> url);
    const std::optional<QString>& interceptURLString() const { return interceptURLString_; }
    // A text that is no URL leaves both it and the components empty.
    void setInterceptURLString(std::optional<QString> text);
    const std::optional<QUrl>& interceptComponents() const { return interceptComponents_; }

    // Answers true when it handled the caught address; the navigation is then cancelled.
    std::function<bool(const QUrl&)> onIntercept;
    std::function<void()> onWillCancel;

    appkit::WebView* webView() const { return webView_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    // Whether the page is revealed, and whether the spinner still covers it.
    bool isWebViewRevealed() const { return revealed_; }
    bool isSpinnerShown() const { return spinnerView_ != nullptr; }

    void cancel();
    // Asked by the window before it closes: with onWillCancel the owner decides.
    bool windowShouldClose();
    bool decideNavigation(const QUrl& url);
    void pageDidFinish();
    void pageDidFail(const foundation::Error& error);
    void showErrorPage(const QString& description);
    void loadPage(const QUrl& url);

    // Makes this view the in-app sheet of the web authentication session.
    static void installAsAuthenticationSheet();

protected:
    void loadView() override;
    void viewWillAppear() override;
    void viewDidAppear() override;

private:
    void reveal();
    std::optional<QUrl> outOfBandResult() const;

    std::optional<QUrl> startURL_;
    std::optional<QString> interceptURLString_;
    std::optional<QUrl> interceptComponents_;
    appkit::WebView* webView_ = nullptr;
    QWidget* spinnerView_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    bool revealed_ = false;
};

}  // namespace korvex
