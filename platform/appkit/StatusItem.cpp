#include "appkit/StatusItem.h"

#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

namespace appkit {

StatusItem::StatusItem(QObject* parent) : QObject(parent) {
    if (isTrayAvailable()) {
        tray_ = new QSystemTrayIcon(this);
        connect(tray_, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) {
                        click();
                    }
                });
    }
}

StatusItem::~StatusItem() = default;

bool StatusItem::isTrayAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void StatusItem::setImage(const QPixmap& image) {
    image_ = image;
    if (tray_) {
        tray_->setIcon(QIcon(image));
        if (!image.isNull()) {
            tray_->show();
        }
    }
}

void StatusItem::setToolTip(const QString& toolTip) {
    if (tray_) {
        tray_->setToolTip(toolTip);
    }
}

void StatusItem::setMenu(QMenu* menu) {
    menu_ = menu;
}

void StatusItem::popUpMenu(QMenu* menu) {
    if (!menu) {
        return;
    }
    const QRect area = tray_ ? tray_->geometry() : QRect();
    menu->popup(area.isValid() ? area.bottomLeft() : QCursor::pos());
}

bool StatusItem::isVisibleInTray() const {
    // Without a tray host Qt still calls the icon visible; only a real geometry is proof.
    return tray_ && tray_->isVisible() && tray_->geometry().isValid();
}

void StatusItem::click() {
    if (action_) {
        action_();
    } else if (menu_) {
        popUpMenu(menu_);
    }
}

}  // namespace appkit
