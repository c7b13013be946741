/*
 * Formats a server's latency for a label, with a fixed dash text for whatever has no usable
 * measurement.
 */
#include "kit/PingLabelValueTransformer.h"

#include "foundation/Server.h"

#include <memory>

namespace korvex {

QVariant PingLabelValueTransformer::transformedValue(const QVariant& value) const {
    static const QString unmeasured = QStringLiteral("-----");
    if (value.metaType() != QMetaType::fromType<std::shared_ptr<Server>>()) {
        return unmeasured;
    }
    const auto server = value.value<std::shared_ptr<Server>>();
    // A latency of 0 counts as unmeasured, just like the marker value and a null server; 120 gives
    // "120ms".
    if (!server || server->latency == 0 || server->latency == Server::LatencyNotMeasured) {
        return unmeasured;
    }
    return QString::number(server->latency) + QStringLiteral("ms");
}

}  // namespace korvex
