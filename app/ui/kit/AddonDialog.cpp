/*
 * Lays out the add-on sheet in code and ties its two buttons to response codes. present puts the
 * address on a new dialog, wraps it in a window of its own and begins that as a sheet. A click
 * ends the session with its code, and the handler passes the code to the caller before the window
 * is released.
 */
#include "kit/AddonDialog.h"

#include "appkit/Strings.h"
#include "appkit/Window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvex {

AddonDialog::AddonDialog(QObject* parent) : appkit::ViewController(parent) {}

AddonDialog::~AddonDialog() = default;

void AddonDialog::loadView() {
    auto* view = new QWidget;
    view->setObjectName("addonDialog");
    view->setMinimumSize(420, 160);
    view->setStyleSheet("#addonDialog { background: rgb(53, 59, 105); } QLabel { color: white; }");
    auto* column = new QVBoxLayout(view);
    auto* title = new QLabel(appkit::Strings::localized("addon.dialog.title"), view);
    title->setStyleSheet("font-size: 15px; font-weight: 600;");
    page_ = new QLabel(view);
    page_->setObjectName("addonPage");
    page_->setWordWrap(true);
    page_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(appkit::Strings::localized("addon.dialog.cancel"), view);
    cancel->setObjectName("cancelButton");
    auto* get = new QPushButton(appkit::Strings::localized("addon.dialog.get"), view);
    get->setObjectName("getButton");
    get->setDefault(true);
    QObject::connect(cancel, &QPushButton::clicked, this, [this] { cancelClicked(); });
    QObject::connect(get, &QPushButton::clicked, this, [this] { getClicked(); });
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(get);
    column->addWidget(title);
    column->addWidget(page_, 1);
    column->addLayout(buttons);
    setView(view);
}

void AddonDialog::viewWillAppear() {
    // The address is read here and not in loadView, so it may be set until the sheet appears;
    // page_ is null until the view is loaded.
    if (page_) page_->setText(addonURL ? addonURL->toString() : QString());
}

void AddonDialog::getClicked() {
    end(getResponse);
}

void AddonDialog::cancelClicked() {
    end(cancelResponse);
}

void AddonDialog::end(int response) {
    // A dialog with no loaded view or no window ignores the click.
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
    sheet->setContentViewController(dialog);
    // An ended sheet has no parent left; it goes once its answer is delivered.
    QPointer<appkit::Window> ended(sheet);
    // The guarded pointer covers a completion that destroys the sheet itself, and deleteLater lets
    // the button's click handler return first.
    window->beginSheet(sheet, [ended, completion = std::move(completion)](int response) {
        if (completion) completion(response);
        if (ended) ended->deleteLater();
    });
}

}  // namespace korvex
