#pragma once

#include "appkit/ValueTransformer.h"

namespace korvex {

// A notification's date in the locale's long style without the time, "Today" or
// "Yesterday" for the two most recent days; nothing for a value that is no date.
class TimeAgoValueTransformer final : public appkit::ValueTransformer {
public:
    QVariant transformedValue(const QVariant& value) const override;
};

}  // namespace korvex
