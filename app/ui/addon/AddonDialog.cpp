/*
 * Shows a web page in a sheet and reports which button ended it. present() builds the dialog and a
 * window for it; once the view has loaded, a probe request goes to the page's address, and the
 * page itself loads when that request has answered. The loading flag is up from the start of this
 * until the web view finishes a navigation, and its signal drives the label. Either button passes
 * its code through end() to the sheet session, which hands it to the caller's completion.
 */
#include "addon/AddonDialog.h"

#include "api/Networking.h"
#include "appkit/Color.h"
#include "appkit/Strings.h"
#include "appkit/WebView.h"
#include "appkit/Window.h"
#include "net/HttpClient.h"
#include "net/HttpTask.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvex {

namespace {
// Given to the probe and to the page load separately, so each has its own 60 seconds.
constexpr std::chrono::milliseconds pageTimeout{60000};
// Inside the app's 400 x 600 window, which the sheet hangs from.
constexpr QSize sheetSize{380, 460};
}  // namespace

AddonDialog::AddonDialog(QObject* parent) : appkit::ViewController(parent) {}

// probe_ is emptied once answered, so only a request still under way is cancelled.
AddonDialog::~AddonDialog() {
    if (probe_) probe_->cancel();
}

void AddonDialog::loadView() {
    auto* view = new QWidget;
    view->setObjectName("addonDialog");
    view->setAttribute(Qt::WA_StyledBackground);
    view->setFixedSize(sheetSize);
    view->setStyleSheet("#addonDialog { background: rgb(53, 59, 105); } QLabel { color: white; }");
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(12, 12, 12, 12);
    auto* title = new QLabel(appkit::Strings::localized("addon.dialog.title"), view);
    title->setStyleSheet("font-size: 15px; font-weight: 600;");
    webview_ = new appkit::WebView(view);
    webview_->setObjectName("addonPage");
    loadingLabel_ = new QLabel(appkit::Strings::localized("addon.dialog.loading"), view);
    loadingLabel_->setObjectName("addonLoading");
    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(appkit::Strings::localized("addon.dialog.cancel"), view);
    cancel->setObjectName("cancelButton");
    auto* get = new QPushButton(appkit::Strings::localized("addon.dialog.get"), view);
    get->setObjectName("getButton");
    get->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, [this] { cancelClicked(); });
    connect(get, &QPushButton::clicked, this, [this] { getClicked(); });
    buttons->addWidget(loadingLabel_);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(get);
    column->addWidget(title);
    column->addWidget(webview_, 1);
    column->addLayout(buttons);
    // The signal fires only on a change, so the label's first state is set directly as well.
    connect(this, &AddonDialog::loadingChanged, loadingLabel_, &QLabel::setVisible);
    loadingLabel_->setVisible(loading_);
    setView(view);
}

void AddonDialog::viewDidLoad() {
    setLoading(true);
    connect(webview_, &appkit::WebView::didFinishNavigation, this, [this] { setLoading(false); });
    sendProbe();
}

void AddonDialog::setLoading(bool value) {
    if (loading_ == value) return;
    loading_ = value;
    emit loadingChanged(value);
}

// The page is loaded whatever the probe returns; its answer changes nothing shown.
void AddonDialog::sendProbe() {
    if (!addonURL) return;
    auto client = Networking::shared().sharedClient();
    // Without a client there is no probe, and the page is loaded directly.
    if (!client) return loadPage();
    net::HttpRequest request;
    request.url = addonURL->toString(QUrl::FullyEncoded).toStdString();
    request.timeout = pageTimeout;
    // The answer can arrive after the dialog is gone; the guarded pointer then reads null and the
    // callback returns.
    QPointer<AddonDialog> self(this);
    probe_ = client->send(std::move(request), [self](const net::HttpResponse&) {
        if (!self) return;
        self->probe_.reset();
        self->loadPage();
    });
}

void AddonDialog::loadPage() {
    if (addonURL && webview_) webview_->load(*addonURL, pageTimeout);
}

void AddonDialog::getClicked() {
    end(getResponse);
}

void AddonDialog::cancelClicked() {
    end(cancelResponse);
}

// The view's window is the sheet; before the view is loaded there is no session to end and the
// call does nothing.
void AddonDialog::end(int response) {
    auto* sheet = isViewLoaded() ? window() : nullptr;
    if (sheet) sheet->endSheetSession(response);
}

void AddonDialog::present(appkit::Window* window, const QUrl& page,
                          std::function<void(int)> completion) {
    if (!window) return;
    auto* dialog = new AddonDialog;
    dialog->addonURL = page;
    auto* sheet = new appkit::Window;
    sheet->setResizable(false);
    QPalette palette = sheet->palette();
    // The same colour as in the view's style sheet: 0.208, 0.231 and 0.412 times 255 round to 53,
    // 59 and 105.
    palette.setColor(QPalette::Window, appkit::Color::rgb(0.208, 0.231, 0.412));
    sheet->setPalette(palette);
    sheet->setContentViewController(dialog);
    sheet->setContentSize(sheetSize);
    // An ended sheet has no parent left; it goes once its answer is delivered.
    QPointer<appkit::Window> ended(sheet);
    // The caller's completion runs first and could itself destroy the sheet, hence the guarded
    // pointer before deleteLater().
    window->beginSheet(sheet, [ended, completion = std::move(completion)](int response) {
        if (completion) completion(response);
        if (ended) ended->deleteLater();
    });
}

}  // namespace korvex
