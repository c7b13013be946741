#pragma once

#include "appkit/ValueTransformer.h"

namespace korvex {

// A location's name as the lists show it: a city with its country code, a dedicated IP by
// its address; nothing for anything that is no server.
class ServerNameValueTransformer final : public appkit::ValueTransformer {
public:
    QVariant transformedValue(const QVariant& value) const override;
};

}  // namespace korvex
