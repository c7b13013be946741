#pragma once

#include "appkit/ValueTransformer.h"

namespace korvex {

// A server's measured latency as "45ms", or "-----" when it was never measured.
class PingLabelValueTransformer final : public appkit::ValueTransformer {
public:
    QVariant transformedValue(const QVariant& value) const override;
};

}  // namespace korvex
