#pragma once

// The dashboard's texts and images for the connection state and the server being dialled.

#include "appkit/ValueTransformer.h"
#include "engine/KelvoConnectionState.h"

#include <QDataStream>

namespace korvex {

// Qt's own streaming of enums cannot take the state's 64-bit raw value; with these the
// state can travel in a QVariant, as the button title's binding passes it.
QDataStream& operator<<(QDataStream& stream, KelvoConnectionState state);
QDataStream& operator>>(QDataStream& stream, KelvoConnectionState& state);

// The raw value of a connection state as its localised name; anything else reads as
// disconnected.
class VpnStateTextTransformer final : public appkit::ValueTransformer {
public:
    QVariant transformedValue(const QVariant& value) const override;
};

// The raw value of a connection state as its image; nothing when the image is missing.
class VpnStateImageTransformer final : public appkit::ValueTransformer {
public:
    QVariant transformedValue(const QVariant& value) const override;
};

// A connection state (the value itself, not its number) as the connect button's title.
class VpnStateButtonTitleTransformer final : public appkit::ValueTransformer {
public:
    QVariant transformedValue(const QVariant& value) const override;
};

// The server being connected by name, a city with its country code.
class ConnectingServerNameValueTransformer final : public appkit::ValueTransformer {
public:
    QVariant transformedValue(const QVariant& value) const override;
};

}  // namespace korvex
