/*
 * Swallows wheel and touch input and passes key presses on, which leaves scrolling of the strip to
 * code.
 */
#include "account/CustomCollectionView.h"

#include <QEvent>
#include <QKeyEvent>
#include <QWheelEvent>

namespace korvex {

CustomCollectionView::CustomCollectionView(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAttribute(Qt::WA_AcceptTouchEvents, false);
}

void CustomCollectionView::wheelEvent(QWheelEvent* event) { event->accept(); }

// Qt brings the viewport's events here first; returning true ends them before the base class can
// scroll.
bool CustomCollectionView::viewportEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::Gesture:
            event->accept();
            return true;
        default:
            return QScrollArea::viewportEvent(event);
    }
}

// Ignored rather than accepted, so arrow and page keys travel on to the parent widget.
void CustomCollectionView::keyPressEvent(QKeyEvent* event) { event->ignore(); }

}  // namespace korvex
