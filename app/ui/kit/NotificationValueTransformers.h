#pragma once

// The in-app notifications page's transformers. The four Bool ones answer true for hiding.

#include "appkit/ValueTransformer.h"

namespace korvex {

// A notification's category as its icon, "NotificationDefault" for any other category.
class NotificationIconTransformer final : public appkit::ValueTransformer {
public:
    QVariant transformedValue(const QVariant& value) const override;
};

// True while the list of notifications has rows: hides the empty-list view.
class NotificationEmptyTransformer final : public appkit::ValueTransformer {
public:
    QVariant transformedValue(const QVariant& value) const override;
};

// True while the list of notifications is empty: hides the list.
class NotificationNonEmptyTransformer final : public appkit::ValueTransformer {
public:
    QVariant transformedValue(const QVariant& value) const override;
};

// True for a notification the user may not close (type "persistant", as the backend
// spells it) and for a type that is no text.
class NotificationCloseable final : public appkit::ValueTransformer {
public:
    QVariant transformedValue(const QVariant& value) const override;
};

// True for a call-to-action without a title.
class NotificationCtaHidden final : public appkit::ValueTransformer {
public:
    QVariant transformedValue(const QVariant& value) const override;
};

}  // namespace korvex
