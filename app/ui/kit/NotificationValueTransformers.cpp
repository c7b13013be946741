/*
 * Converts values of the notifications page for display: a category into an icon, and lists, types
 * and titles into flags that hide a view. Each transformer checks the exact type held by the
 * QVariant before reading it, and has a fixed answer for a type it does not expect.
 */
#include "kit/NotificationValueTransformers.h"

#include "appkit/Image.h"
#include "foundation/AppNotification.h"

#include <QList>
#include <QPixmap>

#include <optional>
#include <vector>

namespace korvex {

namespace {

std::optional<bool> isEmptyNotificationList(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<std::vector<AppNotification>>()) {
        return value.value<std::vector<AppNotification>>().empty();
    }
    if (value.metaType() == QMetaType::fromType<QList<AppNotification>>()) {
        return value.value<QList<AppNotification>>().isEmpty();
    }
    // Nothing is known about a value that is neither kind of list, which is kept apart from both
    // empty and filled.
    return std::nullopt;
}

QString iconName(const QVariant& category) {
    if (category.metaType() != QMetaType::fromType<QString>()) {
        return QStringLiteral("NotificationDefault");
    }
    const QString text = category.toString();
    if (text == "accounts") return QStringLiteral("NotificationAccounts");
    if (text == "billing") return QStringLiteral("NotificationBilling");
    if (text == "marketing") return QStringLiteral("NotificationMarketing");
    if (text == "feedback") return QStringLiteral("NotificationFeedback");
    if (text == "app") return QStringLiteral("NotificationApp");
    if (text == "on_boarding") return QStringLiteral("NotificationOnBoarding");
    return QStringLiteral("NotificationDefault");
}

}  // namespace

QVariant NotificationIconTransformer::transformedValue(const QVariant& value) const {
    QPixmap image = appkit::Image::named(iconName(value));
    // A category whose own picture cannot be found falls back to the default one; if that is
    // missing too, the result is an empty QVariant, not a null pixmap.
    if (image.isNull()) {
        image = appkit::Image::named(QStringLiteral("NotificationDefault"));
    }
    return image.isNull() ? QVariant() : QVariant(image);
}

QVariant NotificationEmptyTransformer::transformedValue(const QVariant& value) const {
    // An optional without a value equals neither false nor true. For a value that is no list, this
    // transformer and the next one both answer false, so neither hides its view.
    return isEmptyNotificationList(value) == false;
}

QVariant NotificationNonEmptyTransformer::transformedValue(const QVariant& value) const {
    return isEmptyNotificationList(value) == true;
}

QVariant NotificationCloseable::transformedValue(const QVariant& value) const {
    // "persistant" and a non-text value give true; any other text, the empty one included, gives
    // false.
    return value.metaType() != QMetaType::fromType<QString>() || value.toString() == QStringLiteral("persistant");
}

QVariant NotificationCtaHidden::transformedValue(const QVariant& value) const {
    return value.metaType() != QMetaType::fromType<QString>() || value.toString().isEmpty();
}

}  // namespace korvex
