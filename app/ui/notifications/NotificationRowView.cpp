/*
 * Builds one row of the notification list from a notification's optional fields. The fields that
 * decide what shows go as a QVariant, null when missing, to a transformer found by name, whose
 * result becomes the icon, the date text or the hidden state of a button. Clicks leave through the
 * two callbacks given at construction, and the row does not change its own data.
 */
#include "notifications/NotificationRowView.h"

#include "appkit/Strings.h"
#include "appkit/ValueTransformer.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvex {

namespace {

// A missing field becomes a null QVariant, which a transformer can tell from an empty text.
QVariant text(const std::optional<std::string>& value) {
    return value ? QVariant(QString::fromStdString(*value)) : QVariant();
}

bool hidden(const char* transformerName, const QVariant& value) {
    return transformed(transformerName, value).toBool();
}

QLabel* wrappedLabel(const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    // Plain text keeps markup in a notification's text from being rendered.
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

// With no transformer registered the result is an invalid QVariant. It reads as false, an empty
// string or a null pixmap, so a button then stays visible while the icon and the date are blank.
QVariant transformed(const char* transformerName, const QVariant& value) {
    const auto transformer = appkit::ValueTransformer::named(QString::fromLatin1(transformerName));
    return transformer ? transformer->transformedValue(value) : QVariant();
}

// Keeps its own copy of the notification, so the row does not depend on the caller's object after
// construction.
NotificationRowView::NotificationRowView(const AppNotification& notification, Actions actions,
                                         QWidget* parent)
    : QFrame(parent), notification_(notification) {
    setObjectName("notificationRow");
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(
        "#notificationRow { background: #2a2e5c; border-radius: 8px; }"
        "QLabel { color: white; } #notificationDate { color: #a9acd0; }"
        "#notificationClose { color: #a9acd0; border: none; font-size: 16px; }"
        "#notificationPrimary, #notificationSecondary { color: white; border-radius: 4px;"
        " padding: 4px 10px; border: 1px solid #3563e9; }"
        "#notificationPrimary { background: #3563e9; }"
        "#notificationSecondary { background: transparent; }");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 8, 10);
    row->setSpacing(10);

    icon_ = new QLabel(this);
    icon_->setObjectName("notificationIcon");
    icon_->setFixedSize(32, 32);
    icon_->setScaledContents(true);
    icon_->setPixmap(
        transformed("NotificationIconTransformer", text(notification.category)).value<QPixmap>());
    row->addWidget(icon_, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    auto* title = wrappedLabel(QString::fromStdString(notification.title.value_or("")),
                               "notificationTitle", this);
    title->setStyleSheet("font-weight: 600;");
    column->addWidget(title);
    column->addWidget(wrappedLabel(QString::fromStdString(notification.message.value_or("")),
                                   "notificationMessage", this));
    const QVariant created =
        notification.createdAt ? QVariant::fromValue(*notification.createdAt) : QVariant();
    date_ = wrappedLabel(transformed("TimeAgoValueTransformer", created).toString(),
                         "notificationDate", this);
    column->addWidget(date_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    // Both buttons are created even without a title, and the transformer only decides whether they
    // are hidden, so primaryButton() and secondaryButton() are never null.
    const auto addButton = [&](const std::optional<std::string>& title,
                               const std::optional<std::string>& action,
                               const std::optional<std::string>& value, const char* name) {
        auto* button = new QPushButton(QString::fromStdString(title.value_or("")), this);
        button->setObjectName(name);
        button->setHidden(hidden("NotificationCtaHidden", text(title)));
        // Copies the callback and both texts, because a click comes after the constructor's
        // arguments are gone. A missing action or value arrives as an empty string.
        connect(
            button, &QPushButton::clicked, this,
            [run = actions.callToAction, action = action.value_or(""), value = value.value_or("")] {
                if (run) run(action, value);
            });
        buttons->addWidget(button);
        return button;
    };
    primary_ = addButton(notification.ctaPrimaryTitle, notification.ctaPrimaryAction,
                         notification.ctaPrimaryValue, "notificationPrimary");
    secondary_ = addButton(notification.ctaSecondaryTitle, notification.ctaSecondaryAction,
                           notification.ctaSecondaryValue, "notificationSecondary");
    buttons->addStretch(1);
    column->addLayout(buttons);
    row->addLayout(column, 1);

    close_ = new QPushButton(QStringLiteral("×"), this);
    close_->setObjectName("notificationClose");
    close_->setFixedSize(22, 22);
    close_->setToolTip(appkit::Strings::localized("notifications.close"));
    // A true result hides the close button; the notification's type is all that is judged.
    close_->setHidden(hidden("NotificationCloseable", text(notification.type)));
    connect(close_, &QPushButton::clicked, this, [run = actions.close] {
        if (run) run();
    });
    row->addWidget(close_, 0, Qt::AlignTop);
}

}  // namespace korvex
