/*
 * Runs a support ticket's text from the editor to the backend and reports the result. Edits go
 * through textDidChange, which keeps the model's message within its limit. submit reads the view
 * again, marks the form as submitting and settles the result in a callback. State changes end in
 * the changed signal, so a pane can redraw from the getters.
 */
#include "support/TicketForm.h"

#include <QTextCursor>

#include "api/UserAuthentication.h"
#include "appkit/Strings.h"
#include "appkit/Workspace.h"
#include "kit/Alert.h"

namespace korvex {

TicketForm::TicketForm(QObject* parent) : QObject(parent) {}

TicketForm::~TicketForm() { observers_.clear(); }

void TicketForm::setErrorMessage(std::optional<QString> message) {
    errorMessage_ = std::move(message);
    emit changed();
}

void TicketForm::installPlaceholder(PlaceholderTextView& view) {
    view.setPlaceholderAttributedString(PlaceholderTextView::Placeholder{
        appkit::Strings::localized("support.ticket.palceholder"), QColor::fromRgbF(0.4f, 0.4f, 0.4f, 1.0f)});
}

void TicketForm::observeAccountChanges() {
    auto& center = foundation::NotificationCenter::defaultCenter();
    for (const auto name : {User::LoggedInChanged, UserAuthentication::VPNAccountDidChangeNotification}) {
        // The stored callback holds a weak pointer, so a notification that outlives the form does
        // nothing. invokeMethod runs the reset in the form's own thread, and the inner check
        // covers a form that goes away before then.
        observers_.push_back(center.addObserver(std::string(name), [form = QPointer(this)](const foundation::Notification&) {
            if (!form) return;
            QMetaObject::invokeMethod(form, [form] {
                if (form) form->loggedInPreferenceChanged();
            });
        }));
    }
}

void TicketForm::textDidChange(PlaceholderTextView& view) {
    // Replacing the text below can bring the view's change signal back here. Without this flag
    // that nested call would run the length check and emit changed a second time.
    if (cutting_) return;
    errorMessage_.reset();
    const auto text = view.toPlainText();
    if (!text.isEmpty()) {
        model.message = text.toStdString();
        if (auto cut = SupportTicketModel::cutToLimit(text, model.limit)) {
            cutting_ = true;
            view.setPlainText(*cut);
            view.moveCursor(QTextCursor::End);
            cutting_ = false;
            model.message = cut->toStdString();
            emit changed();
            Alert().showCharacterLimitExceeded();
            return;
        }
    }
    emit changed();
}

bool TicketForm::submit(PlaceholderTextView& view, std::function<void(bool)> done) {
    const auto text = view.toPlainText();
    // Trimming serves this test alone: three spaces count as blank, while a text with spaces
    // around it is sent with them.
    if (text.trimmed().isEmpty()) {
        setErrorMessage(QString::fromUtf8(emptyMessage));
        return false;
    }
    errorMessage_.reset();
    submitting_ = true;
    model.message = text.toStdString();
    emit changed();
    // The reply may arrive after the form or the view is gone, so both are held weakly. With the
    // form gone, done is not called either; with the view gone, the result is still recorded.
    model.submit([form = QPointer(this), view = QPointer(&view), done = std::move(done)](bool ok) {
        if (!form) return;
        form->submitting_ = false;
        if (ok) {
            form->textMessage_.reset();
            if (view) view->clear();
        } else {
            form->errorMessage_ = appkit::Strings::localized("api.unknown.error.message");
        }
        emit form->changed();
        // The caller hears the result after the state is settled and changed is emitted, but
        // before a success alert opens.
        if (done) done(ok);
        if (!ok) return;
        if (const auto number = form->model.user.supportTicketNo(); number && !number->empty())
            Alert().showTicketSubmitted(QString::fromStdString(*number));
        else
            Alert().showMessage(appkit::Strings::localized("submit.ticket.popup.title"),
                                appkit::Strings::localized("submit.ticket.popup.message.without.number"));
    });
    return true;
}

void TicketForm::loggedInPreferenceChanged() {
    textMessage_.reset();
    errorMessage_.reset();
    emit changed();
}

void TicketForm::openMemberArea() const { appkit::Workspace::shared().openURL(model.memberAreaURL()); }

}  // namespace korvex
