#pragma once

// The location browser header's model: the stored time of the last latency
// measurement as text.

#include "foundation/PreservedPreferences.h"

#include <QLocale>
#include <QString>

#include <optional>

namespace korvex {

class ExploreModel final {
public:
    explicit ExploreModel(PreservedPreferences preference) : preference(std::move(preference)) {}

    PreservedPreferences preference;

    // "N/A" without a measurement; else the date and the time in the locale's hour cycle.
    QString lastPingText() const;
    static QString lastPingText(const std::optional<foundation::Date>& pingedAt, const QLocale& locale);
};

}  // namespace korvex
