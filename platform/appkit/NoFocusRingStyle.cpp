/*
 * Drops the focus rectangle when a style primitive is drawn and passes every other primitive on to
 * QProxyStyle unchanged.
 */
#include "appkit/NoFocusRingStyle.h"

namespace appkit {

void NoFocusRingStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                     QPainter* painter, const QWidget* widget) const {
    if (element == PE_FrameFocusRect) {
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

}  // namespace appkit
