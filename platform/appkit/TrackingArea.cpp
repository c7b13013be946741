/*
 * Watches a view's events through an event filter and turns them into enter, exit and move
 * callbacks plus a cursor change. inside_ pairs the two ends: exit does nothing unless an enter
 * was accepted, and moves are reported only in between.
 */
#include "appkit/TrackingArea.h"

#include <QEnterEvent>
#include <QEvent>
#include <QMouseEvent>
#include <QWidget>

namespace appkit {

TrackingArea::TrackingArea(QWidget& view, unsigned options, Handlers handlers)
    : QObject(&view), view_(view), options_(options), handlers_(std::move(handlers)) {
    view_.setAttribute(Qt::WA_Hover);
    if (options_ & mouseMoved) {
        // Without mouse tracking, a widget gets move events only while a button is held.
        view_.setMouseTracking(true);
    }
    view_.installEventFilter(this);
}

TrackingArea::~TrackingArea() {
    // Deleting the area under the pointer gives the cursor back but does not call mouseExited.
    if (inside_ && cursor_) {
        view_.unsetCursor();
    }
}

void TrackingArea::removeAll(QWidget& view) {
    // Only direct children are taken, so areas on nested views stay.
    for (auto* area : view.findChildren<TrackingArea*>(Qt::FindDirectChildrenOnly)) {
        delete area;
    }
}

bool TrackingArea::active() const {
    if (options_ & activeAlways) {
        return true;
    }
    if (options_ & activeInKeyWindow) {
        return view_.window() && view_.window()->isActiveWindow();
    }
    return true;
}

void TrackingArea::enter() {
    // An enter refused for an inactive window is not made up for when the window becomes active;
    // it takes another Enter event. exit has no such check, so the cursor is restored even if the
    // window has lost focus.
    if (inside_ || !active()) {
        return;
    }
    inside_ = true;
    if (cursor_) {
        view_.setCursor(*cursor_);
    }
    if ((options_ & mouseEnteredAndExited) && handlers_.mouseEntered) {
        handlers_.mouseEntered();
    }
}

void TrackingArea::exit() {
    if (!inside_) {
        return;
    }
    inside_ = false;
    if (cursor_) {
        view_.unsetCursor();
    }
    if ((options_ & mouseEnteredAndExited) && handlers_.mouseExited) {
        handlers_.mouseExited();
    }
}

bool TrackingArea::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &view_) {
        switch (event->type()) {
        case QEvent::Enter:
            enter();
            break;
        case QEvent::Leave:
        case QEvent::Hide:
            exit();
            break;
        case QEvent::MouseMove:
            if (inside_ && (options_ & mouseMoved) && handlers_.mouseMoved) {
                handlers_.mouseMoved(static_cast<QMouseEvent*>(event)->position().toPoint());
            }
            break;
        default:
            break;
        }
    }
    // The base filter returns false, so the view still handles the event itself.
    return QObject::eventFilter(watched, event);
}

}  // namespace appkit
