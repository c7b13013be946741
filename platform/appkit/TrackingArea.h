#pragma once

#include <QObject>
#include <QPoint>

#include <functional>
#include <optional>

class QWidget;

namespace appkit {

// Pointer tracking over a view: enter, exit and move callbacks, and a cursor shown while
// the pointer is inside. Removing the area is deleting it; the view owns it.
class TrackingArea final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TrackingArea)
public:
    enum Option : unsigned {
        mouseEnteredAndExited = 0x01,
        mouseMoved = 0x02,
        cursorUpdate = 0x04,
        activeInKeyWindow = 0x20,
        activeAlways = 0x80,
        inVisibleRect = 0x200,
    };
    struct Handlers {
        std::function<void()> mouseEntered;
        std::function<void()> mouseExited;
        std::function<void(QPoint)> mouseMoved;
    };

    TrackingArea(QWidget& view, unsigned options, Handlers handlers);
    ~TrackingArea() override;

    void setCursor(std::optional<Qt::CursorShape> cursor) { cursor_ = cursor; }
    bool isInside() const { return inside_; }
    unsigned options() const { return options_; }
    static void removeAll(QWidget& view);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool active() const;
    void enter();
    void exit();

    QWidget& view_;
    unsigned options_;
    Handlers handlers_;
    std::optional<Qt::CursorShape> cursor_;
    bool inside_ = false;
};

}  // namespace appkit
