#pragma once

#include "appkit/ViewController.h"

#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace appkit {
class WebView;
class Window;
}  // namespace appkit

namespace net {
class HttpTask;
}

namespace korvex {

// The sheet that offers an add-on: its details page in a web view, a get button and a
// cancel button. It ends its sheet with 1 for get and -1001 for cancel; what getting leads
// to is the caller's.
class AddonDialog final : public appkit::ViewController {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
public:
    static constexpr int getResponse = 1;
    static constexpr int cancelResponse = -1001;

    explicit AddonDialog(QObject* parent = nullptr);
    ~AddonDialog() override;

    // Set before the view loads.
    std::optional<QUrl> addonURL;

    bool loading() const { return loading_; }
    appkit::WebView* webview() const { return webview_; }

    void getClicked();
    void cancelClicked();

    // Begins the dialog as a sheet on the window; without a window nothing is shown.
    static void present(appkit::Window* window, const QUrl& page,
                        std::function<void(int)> completion);

signals:
    void loadingChanged(bool loading);

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    void setLoading(bool value);
    void sendProbe();
    void loadPage();
    void end(int response);

    bool loading_ = false;
    appkit::WebView* webview_ = nullptr;
    QLabel* loadingLabel_ = nullptr;
    std::shared_ptr<net::HttpTask> probe_;
};

}  // namespace korvex
