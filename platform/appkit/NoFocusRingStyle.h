#pragma once

#include <QProxyStyle>

namespace appkit {

// No control draws a focus ring in this app.
class NoFocusRingStyle final : public QProxyStyle {
    Q_OBJECT
public:
    using QProxyStyle::QProxyStyle;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};

}  // namespace appkit
