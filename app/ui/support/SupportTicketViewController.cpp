/*
 * Builds the ticket sheet and ties it to a TicketForm, which does the sending and holds the error
 * and the submitting state. Clicks and edits go to the form, and its changed signal comes back to
 * showForm, which redraws the error label and the Submit button from that state. loadView must run
 * before the handlers that use the text box or the button, as they do not check for null.
 */
#include "support/SupportTicketViewController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "kit/Appearance.h"
#include "kit/SupportButtonEnableValueTransformer.h"
#include "support/PlaceholderTextView.h"
#include "support/TicketForm.h"

namespace korvex {

// The form is a child of the controller, so Qt deletes it with the controller, and form() works
// before the view is loaded.
SupportTicketViewController::SupportTicketViewController(QObject* parent)
    : appkit::ViewController(parent), form_(new TicketForm(this)) {
    setIdentifier("SupportTicketViewController");
}

void SupportTicketViewController::loadView() {
    auto* view = new QWidget;
    view->setObjectName("supportTicketSheet");
    view->setMinimumSize(360, 320);
    auto* layout = new QVBoxLayout(view);
    auto* heading = new QLabel(tr("Contact support"), view);
    heading->setObjectName("ticketSheetHeading");
    heading->setStyleSheet("font-size: 15px; font-weight: 600;");
    layout->addWidget(heading);
    textViewMessage = new PlaceholderTextView(view);
    textViewMessage->setObjectName("ticketSheetMessage");
    layout->addWidget(textViewMessage, 1);
    errorLabel = new QLabel(view);
    errorLabel->setObjectName("ticketSheetError");
    errorLabel->setWordWrap(true);
    errorLabel->setStyleSheet(QString("color: %1; font-size: 12px;").arg(Appearance::errorText(Appearance::isDark()).name()));
    errorLabel->hide();
    layout->addWidget(errorLabel);
    auto* row = new QHBoxLayout;
    auto* memberArea = new QPushButton(tr("View my tickets"), view);
    memberArea->setObjectName("ticketSheetMemberArea");
    memberArea->setFlat(true);
    submitButton = new QPushButton(tr("Submit"), view);
    submitButton->setObjectName("ticketSheetSubmit");
    // The box starts empty and showForm has not run yet, so the disabled state is set by hand.
    submitButton->setEnabled(false);
    row->addWidget(memberArea);
    row->addStretch(1);
    row->addWidget(submitButton);
    layout->addLayout(row);
    connect(submitButton, &QPushButton::clicked, this, [this] { submitQuery(); });
    connect(memberArea, &QPushButton::clicked, this, [this] { memberAreaClicked(); });
    connect(textViewMessage, &QPlainTextEdit::textChanged, this, [this] { textDidChange(); });
    connect(form_, &TicketForm::changed, this, [this] { showForm(); });
    setView(view);
}

void SupportTicketViewController::viewDidLoad() {
    // Needs the text box that loadView creates.
    form_->installPlaceholder(*textViewMessage);
    form_->observeAccountChanges();
}

void SupportTicketViewController::submitQuery() {
    // Disabled first so that a second click cannot send again; showForm then sets the button from
    // the form's real state, which enables it again if nothing is under way.
    submitButton->setEnabled(false);
    form_->submit(*textViewMessage, [](bool) {});
    showForm();
}

void SupportTicketViewController::memberAreaClicked() { form_->openMemberArea(); }

void SupportTicketViewController::textDidChange() { form_->textDidChange(*textViewMessage); }

void SupportTicketViewController::loggedInPreferenceChanged() { form_->loggedInPreferenceChanged(); }

void SupportTicketViewController::showForm() {
    const auto& error = form_->errorMessage();
    errorLabel->setText(error.value_or(QString()));
    errorLabel->setVisible(error.has_value());
    // Both conditions must hold: the transformer accepts the text, and no earlier submission is
    // still running.
    const bool sendable = SupportButtonEnableValueTransformer().transformedValue(textViewMessage->toPlainText()).toBool();
    submitButton->setEnabled(sendable && !form_->submitting());
}

}  // namespace korvex
