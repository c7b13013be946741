#include "shell/VpnStateValueTransformers.h"

#include "appkit/Image.h"
#include "appkit/Strings.h"
#include "foundation/Server.h"

#include <QPixmap>

#include <cstdint>
#include <memory>
#include <optional>

namespace korvex {

namespace {

// Integers only: a text that happens to hold digits is no state.
std::optional<KelvoConnectionState> stateOf(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::SChar:
        case QMetaType::UChar:
            return connectionStateFromRaw(value.toLongLong());
        default:
            return std::nullopt;
    }
}

enum class Shown { Connected, Connecting, Disconnecting, Disconnected };

Shown shown(const QVariant& value) {
    switch (stateOf(value).value_or(KelvoConnectionState::Disconnected)) {
        case KelvoConnectionState::Connected:
        case KelvoConnectionState::UnableToBrowse:
            return Shown::Connected;
        case KelvoConnectionState::Connecting:
        case KelvoConnectionState::Redialing:
            return Shown::Connecting;
        case KelvoConnectionState::Disconnecting:
            return Shown::Disconnecting;
        case KelvoConnectionState::Disconnected:
        case KelvoConnectionState::UnableToConnect:
            return Shown::Disconnected;
    }
    return Shown::Disconnected;
}

}  // namespace

QDataStream& operator<<(QDataStream& stream, KelvoConnectionState state) {
    return stream << static_cast<qint64>(state);
}

QDataStream& operator>>(QDataStream& stream, KelvoConnectionState& state) {
    qint64 raw = 0;
    stream >> raw;
    state = static_cast<KelvoConnectionState>(raw);
    return stream;
}

QVariant VpnStateTextTransformer::transformedValue(const QVariant& value) const {
    switch (shown(value)) {
        case Shown::Connected: return appkit::Strings::localized("vpn.connected");
        case Shown::Connecting: return appkit::Strings::localized("vpn.connecting");
        case Shown::Disconnecting: return appkit::Strings::localized("vpn.disconnecting");
        case Shown::Disconnected: return appkit::Strings::localized("vpn.disconnected");
    }
    return {};
}

QVariant VpnStateImageTransformer::transformedValue(const QVariant& value) const {
    QString name;
    switch (shown(value)) {
        case Shown::Connected: name = QStringLiteral("Connected"); break;
        case Shown::Connecting:
        case Shown::Disconnecting: name = QStringLiteral("Connecting"); break;
        case Shown::Disconnected: name = QStringLiteral("Disconnected"); break;
    }
    const QPixmap image = appkit::Image::named(name);
    return image.isNull() ? QVariant() : QVariant(image);
}

QVariant VpnStateButtonTitleTransformer::transformedValue(const QVariant& value) const {
    if (value.metaType() != QMetaType::fromType<KelvoConnectionState>()) {
        return {};
    }
    const auto state = connectionStateFromRaw(static_cast<std::int64_t>(value.value<KelvoConnectionState>()));
    if (!state) {
        return {};
    }
    const bool down = *state == KelvoConnectionState::Disconnected || *state == KelvoConnectionState::Disconnecting;
    return appkit::Strings::localized(down ? "vpn.connect" : "vpn.disconnect");
}

QVariant ConnectingServerNameValueTransformer::transformedValue(const QVariant& value) const {
    if (value.metaType() != QMetaType::fromType<std::shared_ptr<Server>>()) {
        return {};
    }
    const auto server = value.value<std::shared_ptr<Server>>();
    if (!server) {
        return {};
    }
    if (server->type == ServerType::City) {
        return QString::fromStdString(server->name + ", " + server->code);
    }
    return QString::fromStdString(server->name);
}

}  // namespace korvex
