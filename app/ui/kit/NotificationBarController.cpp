/*
 * Shows and hides a message bar in answer to posted notifications. A posted record is copied,
 * turned by apply() into the message, button titles and flags, and announced with stateChanged, on
 * which refreshView() brings the widgets into line. Hiding and button presses take the same route
 * after clear(). The state can be set before the view is loaded, so code that touches widgets
 * checks for them first.
 */
#include "kit/NotificationBarController.h"

#include "api/SignInAlerts.h"
#include "appkit/AttributedLabel.h"
#include "appkit/Color.h"
#include "appkit/Storyboard.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace korvex {

namespace {

const QColor textColor(26, 26, 32);
constexpr int leadingMargin = 10;

}  // namespace

QColor NotificationBarController::fillColor(Color color) {
    switch (color) {
    case Color::Red: return appkit::Color::rgb(0.98, 0.41, 0.38);
    case Color::Yellow: return appkit::Color::rgb(0.1, 0.94, 0.8);
    case Color::Green: return appkit::Color::rgb(0.4, 0.82, 0.6);
    }
    // Reached only by a value outside the enumerators, which gets an invalid colour.
    return {};
}

NotificationBarController::NotificationBarController(QObject* parent) : appkit::ViewController(parent) {}

NotificationBarController::~NotificationBarController() = default;

void NotificationBarController::registerIn(appkit::Storyboard& storyboard) {
    // Each call of the factory makes a new controller without a QObject parent.
    storyboard.registerController(identifier, [] { return new NotificationBarController; });
}

void NotificationBarController::loadView() {
    auto* view = new QWidget;
    auto* outer = new QHBoxLayout(view);
    outer->setContentsMargins(0, 0, 0, 0);
    boxView_ = new QFrame(view);
    boxView_->setObjectName("boxView");
    boxView_->setAutoFillBackground(true);
    outer->addWidget(boxView_);
    // The text takes the bar's whole width and wraps, so the bar grows to it; the buttons
    // sit on a row of their own under it, never squeezing the text.
    auto* column = new QVBoxLayout(boxView_);
    column->setContentsMargins(leadingMargin, 6, 6, 6);
    column_ = column;
    column->setSpacing(4);
    auto* top = new QHBoxLayout;
    text_ = new appkit::AttributedLabel(boxView_);
    text_->setObjectName("barText");
    close_ = new QPushButton(QString::fromUtf8("\u2715"), boxView_);
    close_->setObjectName("closeButton");
    close_->setFlat(true);
    // Only as wide as its mark, so the text keeps the bar's width.
    close_->setFixedSize(22, 22);
    top->addWidget(text_, 1);
    top->addWidget(close_, 0, Qt::AlignTop);
    column->addLayout(top);
    buttonRow_ = new QWidget(boxView_);
    buttonRow_->setObjectName("barButtons");
    auto* buttons = new QHBoxLayout(buttonRow_);
    buttons->setContentsMargins(0, 0, 0, 0);
    primary_ = new QPushButton(buttonRow_);
    primary_->setObjectName("primaryButton");
    secondary_ = new QPushButton(buttonRow_);
    secondary_->setObjectName("secondaryButton");
    // The stretch comes first and takes the spare width, pushing both buttons to the trailing end
    // with the primary one last.
    buttons->addStretch(1);
    buttons->addWidget(secondary_);
    buttons->addWidget(primary_);
    column->addWidget(buttonRow_);
    connect(primary_, &QPushButton::clicked, this, [this] { primaryButtonClicked(); });
    connect(secondary_, &QPushButton::clicked, this, [this] { secondaryButtonClicked(); });
    connect(close_, &QPushButton::clicked, this, [this] { closeButtonClicked(); });
    // The widgets follow the state through this connection alone after loading, so a method that
    // changes the state has to emit stateChanged or the bar keeps its old content.
    connect(this, &NotificationBarController::stateChanged, this, &NotificationBarController::refreshView);
    setView(view);
}

void NotificationBarController::viewDidLoad() {
    auto& center = foundation::NotificationCenter::defaultCenter();
    // The handlers capture this; their tokens are held as members, alongside the state the
    // handlers change.
    showToken_ = center.addObserver(showNotificationName,
                                    [this](const foundation::Notification& n) { showNotification(n); });
    hideToken_ = center.addObserver(hideNotificationName, [this](const foundation::Notification&) { hideNotification(); });
    // Puts the current state on the fresh widgets; with hidden_ still at its initial true, the bar
    // starts out invisible.
    refreshView();
}

QColor NotificationBarController::boxColor() const {
    // Before the view is loaded there is no box, and the answer is an invalid colour.
    return boxView_ ? boxView_->palette().color(QPalette::Window) : QColor();
}

NotificationBarController::Notification NotificationBarController::fromSignIn(const BarNotification& notification) {
    Notification shown;
    // Fills only the base part of the record. The delegate stays null and info empty, so a button
    // press on such a bar hides it and reports to no one.
    static_cast<BarNotification&>(shown) = notification;
    return shown;
}

void NotificationBarController::showNotification(const foundation::Notification& notification) {
    std::optional<Notification> record;
    // any_cast on a pointer gives null on a mismatch instead of throwing, and it matches the exact
    // stored type. A Notification is therefore not found as its base BarNotification, and each
    // type needs its own try.
    if (const auto* own = std::any_cast<Notification>(&notification.object)) {
        record = *own;
    } else if (const auto* signIn = std::any_cast<BarNotification>(&notification.object)) {
        record = fromSignIn(*signIn);
    }
    // Any other payload is ignored, and the bar keeps what it was showing.
    if (!record) {
        return;
    }
    // Stored before apply(), which emits stateChanged, so a listener that reads
    // notificationShowing() already finds the new record.
    notificationShowing_ = *record;
    apply(*record);
}

appkit::AttributedString NotificationBarController::makeMessage(const QString& title, const QString& message,
                                                                bool isFromExpire) {
    QFont bold;
    bold.setPointSizeF(11);
    bold.setBold(true);
    appkit::TextAttributes titleAttributes;
    titleAttributes.font = bold;
    titleAttributes.foregroundColor = appkit::Color::rgb(0.263, 0.133, 0.375);
    appkit::AttributedString text(title, titleAttributes);
    // Normally a space parts the two: "Offline" and "Retrying" give "Offline Retrying". An expiry
    // message is appended as it is, so any separator has to be part of its text. The message
    // carries no attributes of its own here, unlike the bold title.
    text.append(isFromExpire ? message : " " + message);
    return text;
}

void NotificationBarController::apply(const Notification& notification) {
    message_ = makeMessage(QString::fromStdString(notification.title), QString::fromStdString(notification.message),
                           notification.isFromExpire);
    auto title = [](const std::optional<std::string>& text) -> std::optional<QString> {
        // An empty title counts as a missing one, so refreshView() hides that button instead of
        // showing it blank.
        if (!text || text->empty()) {
            return std::nullopt;
        }
        return QString::fromStdString(*text);
    };
    primaryButtonTitle_ = title(notification.primaryButtonTitle);
    secondaryButtonTitle_ = title(notification.secondaryButtonTitle);
    // The box, text and close button are created together in loadView(), so this one check covers
    // all three.
    if (boxView_) {
        // The fills are light in either appearance: the message and the flat close mark are
        // drawn dark on them; the buttons keep their own fill and title colours.
        QPalette palette = boxView_->palette();
        palette.setColor(QPalette::Window, fillColor(notification.color));
        boxView_->setPalette(palette);
        QPalette message = text_->palette();
        message.setColor(QPalette::WindowText, textColor);
        text_->setPalette(message);
        QPalette mark = close_->palette();
        mark.setColor(QPalette::ButtonText, textColor);
        close_->setPalette(mark);
    }
    closeable_ = notification.closeable;
    isFromExpire_ = notification.isFromExpire;
    // Must be set before the signal, because refreshView() reads it to decide whether the bar is
    // visible.
    hidden_ = false;
    emit stateChanged();
}

void NotificationBarController::setLeadingInset(int points) {
    // Called for its effect, not its result: column_ is null until loadView() has run.
    view();
    // The inset can widen the leading margin but never shrink it below leadingMargin: 4 gives 10,
    // 40 gives 40.
    if (column_) column_->setContentsMargins(std::max(leadingMargin, points), 6, 6, 6);
}

// Emits nothing and leaves notificationShowing_ alone; both callers deal with the record
// themselves and then emit stateChanged. The flags closeable_ and isFromExpire_ keep their last
// values until the next apply().
void NotificationBarController::clear() {
    message_.reset();
    primaryButtonTitle_.reset();
    secondaryButtonTitle_.reset();
    hidden_ = true;
}

void NotificationBarController::hideNotification() {
    clear();
    // The record is dropped without a call to its delegate, which hears only of button presses.
    notificationShowing_.reset();
    emit stateChanged();
}

// The bar hides before its delegate hears the press, so a bar the delegate shows in
// answer stays up.
void NotificationBarController::handleButton(NotificationBarButton button) {
    // The record moves to a local, which keeps it and its delegate alive through the call below
    // even if the delegate shows another bar and so fills notificationShowing_ again.
    auto showing = std::move(notificationShowing_);
    // A moved-from optional still holds a value, so it has to be emptied explicitly.
    notificationShowing_.reset();
    clear();
    emit stateChanged();
    if (showing && showing->delegate) {
        showing->delegate->notificationBarButtonClicked(button, *showing);
    }
}

void NotificationBarController::refreshView() {
    // The state may change before loadView() has made the widgets; viewDidLoad() calls this again
    // once they exist.
    if (!isViewLoaded() || !text_) {
        return;
    }
    view()->setVisible(!hidden_);
    if (message_) {
        text_->setAttributedString(*message_);
    } else {
        text_->setPlainText({});
    }
    // With neither title the whole row is hidden, so the layout gives it no height and the bar
    // shrinks to its text.
    buttonRow_->setVisible(primaryButtonTitle_.has_value() || secondaryButtonTitle_.has_value());
    primary_->setVisible(primaryButtonTitle_.has_value());
    primary_->setText(primaryButtonTitle_.value_or(QString()));
    secondary_->setVisible(secondaryButtonTitle_.has_value());
    secondary_->setText(secondaryButtonTitle_.value_or(QString()));
    close_->setVisible(closeable_);
}

}  // namespace korvex
