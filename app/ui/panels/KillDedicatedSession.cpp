/*
 * Shows a confirmation sheet, sends the request that ends the session, and either closes the sheet
 * or shows why it failed. killSession and finished change the state and emit stateChanged, and
 * refreshView copies that state to the widgets. A failed request leaves the sheet open with the
 * confirm button enabled again, so the user can retry.
 */
#include "panels/KillDedicatedSession.h"

#include "appkit/Strings.h"
#include "appkit/Window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvex {

KillDedicatedSession::KillDedicatedSession(QObject* parent)
    : KillDedicatedSession(KillDedicatedSessionModel::makeDefault(), parent) {}

KillDedicatedSession::KillDedicatedSession(KillDedicatedSessionModel model, QObject* parent)
    : appkit::ViewController(parent), model_(std::move(model)) {}

KillDedicatedSession::~KillDedicatedSession() = default;

void KillDedicatedSession::loadView() {
    auto* view = new QWidget;
    view->setMinimumSize(360, 170);
    auto* column = new QVBoxLayout(view);
    auto* title = new QLabel(appkit::Strings::localized("kill.dedicated.session.title"), view);
    title->setStyleSheet("font-size: 15px; font-weight: 600;");
    auto* message = new QLabel(appkit::Strings::localized("kill.dedicated.session.message"), view);
    message->setWordWrap(true);
    error_ = new QLabel(view);
    error_->setObjectName("errorMessage");
    error_->setTextFormat(Qt::PlainText);  // the backend's own words
    error_->setWordWrap(true);
    error_->setStyleSheet("color: #ff1744;");
    column->addWidget(title);
    column->addWidget(message);
    column->addWidget(error_);
    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(appkit::Strings::localized("kill.dedicated.session.cancel"), view);
    cancel->setObjectName("dismissButton");
    confirm_ = new QPushButton(appkit::Strings::localized("kill.dedicated.session.confirm"), view);
    confirm_->setObjectName("killSessionButton");
    confirm_->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm_);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, [this] { dismiss(); });
    connect(confirm_, &QPushButton::clicked, this, [this] { killSession(); });
    connect(this, &KillDedicatedSession::stateChanged, this, &KillDedicatedSession::refreshView);
    setView(view);
    // No stateChanged has reached the new widgets yet, so the first refresh is made by hand; it
    // hides the empty error label.
    refreshView();
}

void KillDedicatedSession::refreshView() {
    // confirm_ is created in the same loadView as error_, so this one test covers both.
    if (!error_) return;
    error_->setText(errorMessageText());
    error_->setVisible(errorMessage_.has_value());
    confirm_->setEnabled(!requestInProcess_);
}

void KillDedicatedSession::viewDidLoad() { model_.trackPopupViewed(); }

void KillDedicatedSession::killSession() {
    // One request at a time: a second confirmation while one runs would end the session twice.
    if (requestInProcess_) return;
    model_.trackKillProceed();
    errorMessage_.reset();
    // Set before the request starts: if the model answered within the call, setting it afterwards
    // would undo the reset in finished and block later attempts.
    requestInProcess_ = true;
    emit stateChanged();
    // The answer may come after the controller is destroyed. The weak pointer has expired by then,
    // and the callback returns before it touches this.
    std::weak_ptr<bool> alive = alive_;
    model_.killSession(serverIp, [this, alive](std::optional<foundation::Error> error, bool isError) {
        if (alive.expired()) return;
        finished(error, isError);
    });
}

// isError alone decides the outcome. A failure that arrives without an error object is tracked and
// shown as "Unknown error" with code -1.
void KillDedicatedSession::finished(const std::optional<foundation::Error>& error, bool isError) {
    requestInProcess_ = false;
    if (!isError) {
        model_.trackSessionKilled();
        emit stateChanged();
        close();
        return;
    }
    const auto failure = error.value_or(foundation::Error("KorvexVPNError", -1, "Unknown error"));
    model_.trackKillFailed(failure);
    errorMessage_ = QString::fromStdString(failure.localizedDescription());
    emit stateChanged();
}

void KillDedicatedSession::dismiss() { close(); }

// Before the view is loaded there is no sheet to end, so the call does nothing.
void KillDedicatedSession::close() {
    auto* sheet = isViewLoaded() ? window() : nullptr;
    if (sheet) sheet->endSheetSession(appkit::modalResponseOK);
}

}  // namespace korvex
