#pragma once

#include "appkit/ValueTransformer.h"

#include <QDate>

#include <functional>

namespace korvex {

// A notification's date in the locale's long style without the time, "Today" or
// "Yesterday" for the two most recent days; nothing for a value that is no date.
class TimeAgoValueTransformer final : public appkit::ValueTransformer {
public:
    // today: the local date that counts as today; tests fix it, the app reads the clock.
    explicit TimeAgoValueTransformer(std::function<QDate()> today = &QDate::currentDate) : today_(std::move(today)) {}

    QVariant transformedValue(const QVariant& value) const override;

private:
    std::function<QDate()> today_;
};

}  // namespace korvex
