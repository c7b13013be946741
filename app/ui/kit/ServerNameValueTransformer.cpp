/*
 * Picks the text that names a server according to its type, and gives an empty QVariant for a null
 * pointer or a value of another type.
 */
#include "kit/ServerNameValueTransformer.h"

#include "foundation/Server.h"

#include <memory>

namespace korvex {

QVariant ServerNameValueTransformer::transformedValue(const QVariant& value) const {
    if (value.metaType() != QMetaType::fromType<std::shared_ptr<Server>>()) {
        return {};
    }
    const auto server = value.value<std::shared_ptr<Server>>();
    if (!server) {
        return {};
    }
    switch (server->type) {
        // The name "Paris" with the code "FR" gives "Paris, FR".
        case ServerType::City: return QString::fromStdString(server->name + ", " + server->code);
        case ServerType::DedicatedIp: return QString::fromStdString(server->ip);
        default: return QString::fromStdString(server->name);
    }
}

}  // namespace korvex
