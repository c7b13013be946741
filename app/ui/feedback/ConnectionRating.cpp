/*
 * Asks the user for a reason and a comment in a sheet over a given window, and sends them through
 * the model as a ticket. The view is built first and then filled with the loaded reasons; choosing
 * one stores it, and submitting checks it before the request goes out. A failed request keeps the
 * sheet open for another try, while success and cancel both end it with a response code that
 * reaches the caller of present(). The error message and the request flag are the shared state,
 * and refresh() must follow a change to them for the widgets to show it.
 */
#include "feedback/ConnectionRating.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "appkit/Color.h"
#include "appkit/Strings.h"
#include "appkit/Window.h"
#include "foundation/AppPreferences.h"
#include "kit/Alert.h"

namespace korvex {

namespace {
constexpr QSize sheetSize{340, 330};

using appkit::localized;
}  // namespace

ConnectionRating::ConnectionRating(ConnectionRatingModel model, QObject* parent)
    : appkit::ViewController(parent), model_(std::move(model)) {
    setIdentifier(identifier);
}

// Returns false without a window, and then ended is never called. True means only that the sheet
// was begun; its outcome comes later through ended, which may be empty.
bool ConnectionRating::present(appkit::Window* window, std::function<void(int)> ended, ConnectionRatingModel model) {
    if (!window) return false;
    auto* rating = new ConnectionRating(std::move(model));
    auto* sheet = new appkit::Window;
    sheet->setObjectName("connectionRatingSheet");
    sheet->setResizable(false);
    QPalette palette = sheet->palette();
    palette.setColor(QPalette::Window, appkit::Color::rgb(0.208, 0.231, 0.412));
    palette.setColor(QPalette::WindowText, Qt::white);
    sheet->setPalette(palette);
    sheet->setContentViewController(rating);
    sheet->setContentSize(sheetSize);
    // The caller's callback runs first and may lead to the sheet being destroyed, so the pointer
    // is checked again after it. deleteLater() is used because this runs while the sheet's session
    // is being ended, often from a method of the controller shown in it.
    QPointer<appkit::Window> gone(sheet);
    window->beginSheet(sheet, [gone, ended = std::move(ended)](int response) {
        if (ended) ended(response);
        if (gone) gone->deleteLater();
    });
    return true;
}

void ConnectionRating::loadView() {
    auto* view = new QWidget;
    view->setObjectName("connectionRating");
    // The choices' labels are white through the palette; a style sheet colour would also paint
    // the chosen mark white on its white circle.
    view->setStyleSheet("QLabel { color: white; }");
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(18, 16, 18, 14);
    layout->setSpacing(8);
    auto* heading = new QLabel(localized("connection.rating.title"), view);
    heading->setObjectName("connectionRatingTitle");
    heading->setWordWrap(true);
    heading->setStyleSheet("font-size: 15px; font-weight: 600;");
    layout->addWidget(heading);
    optionsStackView = new QWidget(view);
    optionsStackView->setObjectName("connectionRatingOptions");
    QPalette light = optionsStackView->palette();
    light.setColor(QPalette::WindowText, Qt::white);
    light.setColor(QPalette::ButtonText, Qt::white);
    optionsStackView->setPalette(light);
    auto* stack = new QVBoxLayout(optionsStackView);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    layout->addWidget(optionsStackView);
    // The group is not a widget and has no place in the layout, so the controller owns it. It
    // makes the radio buttons exclusive and reports clicks by id.
    options = new QButtonGroup(this);
    options->setExclusive(true);
    messageBox = new QLineEdit(view);
    messageBox->setObjectName("connectionRatingComment");
    layout->addWidget(messageBox);
    errorLabel = new QLabel(view);
    errorLabel->setObjectName("connectionRatingError");
    errorLabel->setWordWrap(true);
    errorLabel->setStyleSheet("color: #ff8a8a; font-size: 12px;");
    errorLabel->hide();
    layout->addWidget(errorLabel);
    layout->addStretch(1);
    auto* row = new QHBoxLayout;
    cancelButton = new QPushButton(localized("connection.rating.cancel"), view);
    cancelButton->setObjectName("connectionRatingCancel");
    submitButton = new QPushButton(localized("connection.rating.submit"), view);
    submitButton->setObjectName("connectionRatingSubmit");
    submitButton->setDefault(true);
    row->addStretch(1);
    row->addWidget(cancelButton);
    row->addWidget(submitButton);
    layout->addLayout(row);
    // idClicked comes from clicks and not from setChecked(), so selectReason() can check a button
    // without being called again.
    connect(options, &QButtonGroup::idClicked, this, [this](int index) { selectReason(index); });
    connect(submitButton, &QPushButton::clicked, this, [this] { submitRating(); });
    connect(cancelButton, &QPushButton::clicked, this, [this] { cancelRating(); });
    setView(view);
}

// Needs the options area from loadView(). If no reasons can be loaded the sheet still opens, but
// with nothing to choose submitting gives the "no option selected" error, and cancelling still
// works.
void ConnectionRating::viewDidLoad() {
    reasons_ = DislikeReasoner::loadReasons();
    if (reasons_) {
        auto* stack = optionsStackView->layout();
        for (std::size_t i = 0; i < reasons_->size(); ++i) {
            auto* button = new QRadioButton(QString::fromStdString((*reasons_)[i].title), optionsStackView);
            button->setObjectName(QString("connectionRatingOption%1").arg(i));
            // The ancestor's style sheet stops the light palette reaching children added later.
            button->setPalette(optionsStackView->palette());
            // The id is the index into reasons_, which selectReason() relies on: the third button
            // has id 2 and picks (*reasons_)[2]. Without an explicit id Qt would assign a negative
            // one, and the range check there would reject it.
            options->addButton(button, static_cast<int>(i));
            stack->addWidget(button);
        }
    }
    refresh();
}

// An index outside the loaded reasons is ignored and leaves the earlier choice alone. A valid one
// also clears the last error, since it belonged to the earlier attempt.
void ConnectionRating::selectReason(int index) {
    if (!reasons_ || index < 0 || static_cast<std::size_t>(index) >= reasons_->size()) return;
    errorMessage_.reset();
    const auto& reason = (*reasons_)[static_cast<std::size_t>(index)];
    messageBox->setPlaceholderText(QString::fromStdString(reason.placeholder));
    selectedReason_ = reason;
    // After a click the button is already checked; this keeps the mark in step when the method is
    // called directly.
    if (auto* button = options->button(index); button && !button->isChecked()) button->setChecked(true);
    refresh();
}

void ConnectionRating::submitRating() {
    // One request at a time: a second call before the answer would send the same ticket twice.
    if (requestInProcess_) return;
    errorMessage_.reset();
    if (!selectedReason_) {
        errorMessage_ = localized("connection.rating.error.no.option.selected");
    } else if (selectedReason_->isReasonRequired && messageBox->text().isEmpty()) {
        // Not trimmed: blanks count as a comment.
        errorMessage_ = localized("connection.rating.error.no.comment");
    }
    // Returns before the request flag is set, so the submit button stays enabled and the user can
    // correct the answer.
    if (errorMessage_) {
        refresh();
        return;
    }
    requestInProcess_ = true;
    refresh();
    // The cancel button stays enabled during the request, so the sheet and this controller may be
    // gone when the answer arrives. The guarded pointer then drops the result.
    QPointer<ConnectionRating> self(this);
    model_.submitTicket(selectedReason_->title, messageBox->text().toStdString(),
                        [self](foundation::Expected<ConnectionRatingModel::SubmitTicketAPIResponseModel> result) {
                            if (self) self->ticketRequestFinished(result);
                        });
}

void ConnectionRating::ticketRequestFinished(
    const foundation::Expected<ConnectionRatingModel::SubmitTicketAPIResponseModel>& result) {
    // Cleared ahead of both outcomes; otherwise a failure would leave the submit button disabled
    // and submitRating() returning at once.
    requestInProcess_ = false;
    const std::string reason = selectedReason_ ? selectedReason_->title : std::string();
    const std::string comment = messageBox->text().toStdString();
    if (!result) {
        // The user's answer is not lost: the sheet stays with its text, says so, and can be sent again.
        model_.trackFeedbackSessionFailed(reason, comment);
        errorMessage_ = localized("api.unknown.error.message");
        refresh();
        return;
    }
    model_.trackFeedbackSession(reason, comment, true);
    const bool switchServer = selectedReason_ && selectedReason_->action == DislikeReasoner::Reason::Action::SwitchServer;
    // Taken before end(), which sets off the deletion of the sheet. From there on only locals are
    // used, and the server alert appears after the rating sheet has ended.
    auto kelvo = model_.kelvo();
    end(submittedResponse);
    if (switchServer) Alert().showSwitchServer(AppPreferences::makeStandard(), EventTracker::makeDefault(), kelvo);
}

// Needs no reason or comment: what was entered so far is tracked as not submitted, with an empty
// title if nothing was chosen.
void ConnectionRating::cancelRating() {
    model_.trackFeedbackSession(selectedReason_ ? selectedReason_->title : std::string(),
                                messageBox->text().toStdString(), false);
    end(cancelledResponse);
}

// Does nothing if the view was never loaded or its window is not a sheet. Otherwise the response
// goes to the callback that present() gave to beginSheet().
void ConnectionRating::end(int response) {
    // Ends this sheet only, never another sheet that the main window may hold.
    if (auto* sheet = isViewLoaded() ? window() : nullptr; sheet && sheet->isSheet()) sheet->endSheetSession(response);
}

void ConnectionRating::refresh() {
    // The widgets exist only once loadView() has run.
    if (!isViewLoaded()) return;
    errorLabel->setText(errorMessage_.value_or(QString()));
    errorLabel->setVisible(errorMessage_.has_value());
    submitButton->setEnabled(!requestInProcess_);
    // Read-only rather than disabled or cleared: the text cannot be edited while it is being sent,
    // and is still there if the request fails.
    messageBox->setReadOnly(requestInProcess_);
}

}  // namespace korvex
