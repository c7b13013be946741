/*
 * Asks one question about the connection on a small strip of the dashboard and swaps it for a
 * thank-you once it is answered. Loading the view builds both panels on top of each other, then
 * asks the model for the wording and whether the prompt is due. Thumbs up stores the answer at
 * once and may lead to a follow-up alert; thumbs down opens the rating sheet, and the answer is
 * stored when that sheet ends. Both paths meet in finishFeedback, which posts the given
 * notification and runs the animations. Callbacks that can outlive the widgets or the controller
 * hold QPointers and check them first.
 */
#include "feedback/DashboardFeedbackController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "api/WebLink.h"
#include "appkit/Animation.h"
#include "appkit/Strings.h"
#include "appkit/Window.h"
#include "feedback/ConnectionRating.h"
#include "foundation/NotificationCenter.h"
#include "kit/Alert.h"

namespace korvex {

namespace {

using appkit::localized;

// A thumb drawn by us: a rounded fist with the thumb raised, turned over for thumbs down.
QIcon thumbIcon(bool up, const QColor& colour) {
    // Twice the 24-pixel icon size set on the button, so the drawing is scaled down, not up, on an
    // ordinary screen.
    constexpr int size = 48;
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!up) {
        // Shifting the origin to the far corner before the half turn maps (x, y) to (48 - x, 48 -
        // y), so the thumb's tip at y 5 lands at y 43. Without the shift the turned hand would
        // fall outside the pixmap.
        painter.translate(size, size);
        painter.rotate(180);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    QPainterPath hand;
    hand.addRoundedRect(QRectF(8, 22, 9, 20), 2.5, 2.5);    // cuff
    hand.addRoundedRect(QRectF(19, 21, 22, 21), 5, 5);      // fingers
    hand.addRoundedRect(QRectF(20, 5, 9, 22), 4.5, 4.5);    // raised thumb
    // The thumb and the fingers overlap between y 21 and 27; the default odd-even rule would leave
    // a hole there.
    hand.setFillRule(Qt::WindingFill);
    painter.drawPath(hand.simplified());
    painter.setPen(QPen(QColor(23, 33, 57), 1.6));
    for (int y : {26, 31, 36}) painter.drawLine(QPointF(30, y), QPointF(41, y));
    return QIcon(pixmap);
}

QPushButton* thumbButton(bool up, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName(up ? "feedbackThumbsUp" : "feedbackThumbsDown");
    button->setIcon(thumbIcon(up, up ? QColor(56, 196, 120) : QColor(240, 96, 96)));
    button->setIconSize(QSize(24, 24));
    button->setFixedSize(44, 40);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(localized(up ? "connection.feedback.thumbs.up" : "connection.feedback.thumbs.down"));
    button->setStyleSheet(
        "QPushButton { background-color: #27345a; border: 1px solid #3b4b78; border-radius: 10px; }"
        "QPushButton:hover { background-color: #31416d; }");
    return button;
}

}  // namespace

DashboardFeedbackController::DashboardFeedbackController(DashboardFeedbackModel model, QObject* parent)
    : appkit::ViewController(parent), model_(std::move(model)) {
    setIdentifier(identifier);
}

void DashboardFeedbackController::loadView() {
    auto* view = new QWidget;
    view->setObjectName("dashboardFeedback");
    view->setAttribute(Qt::WA_StyledBackground);
    view->setStyleSheet("#dashboardFeedback { background-color: #1f2b4d; border: 1px solid #3b4b78;"
                        " border-radius: 14px; } QLabel { color: white; }");
    // A strip over the dashboard's slogan: the connection's facts below it stay in sight.
    view->resize(288, 58);
    auto* outer = new QVBoxLayout(view);
    outer->setContentsMargins(12, 6, 8, 6);
    // The question and the thank-you share one place: the thanks spring in over the fading question.
    auto* stack = new QWidget(view);
    stack->setObjectName("feedbackStack");
    auto* stackLayout = new QStackedLayout(stack);
    // With the default mode one page would show at a time, and the question could not fade while
    // the thanks grow over it.
    stackLayout->setStackingMode(QStackedLayout::StackAll);
    outer->addWidget(stack);

    viewFeedback = new QWidget(stack);
    viewFeedback->setObjectName("feedbackQuestion");
    auto* question = new QHBoxLayout(viewFeedback);
    question->setContentsMargins(0, 0, 0, 0);
    question->setSpacing(8);
    questionLabel = new QLabel(viewFeedback);
    questionLabel->setObjectName("feedbackQuestionText");
    questionLabel->setWordWrap(true);
    questionLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    questionLabel->setStyleSheet("font-size: 12px; font-weight: 600;");
    // The stretch gives the label the width left over by the two fixed-size buttons.
    question->addWidget(questionLabel, 1);
    thumbsUpButton = thumbButton(true, viewFeedback);
    thumbsDownButton = thumbButton(false, viewFeedback);
    question->addWidget(thumbsUpButton);
    question->addWidget(thumbsDownButton);
    stackLayout->addWidget(viewFeedback);

    viewFeedbackGreetings = new QWidget(stack);
    viewFeedbackGreetings->setObjectName("feedbackGreetings");
    auto* greetings = new QVBoxLayout(viewFeedbackGreetings);
    greetings->setContentsMargins(0, 0, 0, 0);
    auto* thanks = new QLabel(localized("connection.rating.greetings.message"), viewFeedbackGreetings);
    thanks->setObjectName("feedbackGreetingsText");
    thanks->setWordWrap(true);
    thanks->setAlignment(Qt::AlignCenter);
    thanks->setStyleSheet("font-size: 13px; font-weight: 600;");
    greetings->addWidget(thanks);
    stackLayout->addWidget(viewFeedbackGreetings);

    connect(thumbsUpButton, &QPushButton::clicked, this, [this] { thumbsUpButtonClicked(); });
    connect(thumbsDownButton, &QPushButton::clicked, this, [this] { thumbsDownButtonClicked(); });
    setView(view);
}

void DashboardFeedbackController::viewDidLoad() { configurePrompt(); }

void DashboardFeedbackController::configurePrompt() {
    const auto feedback = model_.feedback();
    const bool due = model_.shouldShowFeedback();
    feedbackText_ = localized(feedback.type == ConnectionModel::Feedback::FeedbackType::Rating
                                  ? "connection.feedback.text.rating"
                                  : "connection.feedback.text.desired.outcome");
    questionLabel->setText(feedbackText_);
    // When the prompt is not due the thanks take the question's place, and neither the event nor
    // the shown notification goes out.
    viewFeedback->setVisible(due);
    viewFeedbackGreetings->setVisible(!due);
    if (!due) return;
    model_.trackPromptShown(feedback.type);
    foundation::NotificationCenter::defaultCenter().post(shownNotification);
}

void DashboardFeedbackController::thumbsUpButtonClicked() {
    // One answer per prompt: a second press while the thanks fade in must not count twice.
    if (answered_) return;
    answered_ = true;
    finishFeedback();
    model_.recordServerFeedback(true);
    // This call does more than choose the follow-up: it sends the rating event and stores the
    // connection as answered, so it must run once per answer.
    switch (model_.recordPositiveFeedback()) {
    case FeedbackFollowUp::rateOnStore:
        Alert().showRateOnStore(false, PreservedPreferences::makeStandard(), EventTracker::makeDefault());
        break;
    case FeedbackFollowUp::referAFriend:
        Alert().showReferAFriend(PreservedPreferences::makeStandard(), User::makeStandard(),
                                 EventTracker::makeDefault(), urlText(WebLink::inviteFriend));
        break;
    case FeedbackFollowUp::none:
        break;
    }
}

void DashboardFeedbackController::thumbsDownButtonClicked() {
    if (answered_) return;
    model_.recordServerFeedback(false);
    // Sent before the sheet opens, so the bad rating is counted even if the sheet is then
    // cancelled.
    model_.trackSessionRating(FeedbackRating::bad, model_.feedback().type);
    QPointer<DashboardFeedbackController> self(this);
    auto* window = isViewLoaded() ? view()->window() : nullptr;
    // The cast gives null when the view is not loaded or sits in another kind of window. The sheet
    // then does not open, present returns false, and answered_ stays false, so the thumbs go on
    // taking presses.
    auto* host = qobject_cast<appkit::Window*>(window);
    // The sheet may outlive the prompt (a disconnect closes the prompt); its answer still counts.
    answered_ = ConnectionRating::present(host, [self, model = model_](int) mutable {
        if (self) {
            self->ratingSheetClosed();
        } else {
            // With the controller gone there is nothing left to animate, so the captured copy of
            // the model just stores the connection. Calling this non-const method on a captured
            // copy is why the lambda is mutable.
            model.ratingSheetClosed();
        }
    });
}

// Reached on submit and on cancel alike, since the callback ignores the response code.
void DashboardFeedbackController::ratingSheetClosed() {
    model_.ratingSheetClosed();
    finishFeedback();
}

void DashboardFeedbackController::finishFeedback() {
    foundation::NotificationCenter::defaultCenter().post(givenNotification);
    // The fade can outlast the view, so its blocks check this pointer before touching the
    // question.
    QPointer<QWidget> question(viewFeedback);
    appkit::AnimationContext::runAnimationGroup(
        [this, question](appkit::AnimationGroup& group) {
            group.duration = 0.3;
            if (question) group.setAlphaValue(*question, 0.0);
            animateGreetings();
        },
        [question] {
            // Full transparency alone leaves the widget and its buttons in place; hiding takes
            // them out of use.
            if (question) question->hide();
        });
}

void DashboardFeedbackController::animateGreetings() {
    // Widgets have no layer transform: the thank-you springs in by growing about its centre.
    auto* panel = viewFeedbackGreetings;
    // The target is the whole stack area, read once; later steps and the final placement use this
    // same rectangle.
    const QRect frame = panel->parentWidget()->rect();
    // Starts as one pixel at the centre, since the panel is shown before the spring's first step
    // and would otherwise flash at its old size.
    panel->setGeometry(QRect(frame.center(), QSize(1, 1)));
    panel->show();
    panel->raise();
    QPointer<QWidget> greetings(panel);
    appkit::SpringAnimation spring;
    spring.fromValue = 0;
    spring.toValue = 1;
    spring.run(
        [greetings, frame](double scale) {
            if (!greetings) return;
            // For an area of 268 by 46, a scale of 0.5 gives 134 by 23. The lower limit of 1 keeps
            // the size valid when the scale is at or near 0, and a scale above 1 makes the panel
            // larger than its area for that step.
            const QSize size(std::max(1, int(frame.width() * scale)), std::max(1, int(frame.height() * scale)));
            greetings->setGeometry(QRect(QPoint(frame.center().x() - size.width() / 2,
                                                frame.center().y() - size.height() / 2),
                                         size));
        },
        [greetings, frame] {
            // Sets the exact rectangle at the end, whatever the truncation to whole pixels left in
            // the last step.
            if (greetings) greetings->setGeometry(frame);
        });
}

}  // namespace korvex
