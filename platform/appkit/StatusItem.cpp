/*
 * Shows a tray icon if a tray exists at construction, and routes its clicks to an action or a
 * menu. Each item stays in a shared list for its lifetime, which lets anyVisibleInTray ask them
 * all. Without a tray, tray_ stays null, which the other methods check before they touch it.
 */
#include "appkit/StatusItem.h"

#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

#include <algorithm>
#include <vector>

namespace appkit {

namespace {
// The live items; all are made and destroyed on the main thread.
std::vector<StatusItem*>& items() {
    static std::vector<StatusItem*> all;
    return all;
}
}  // namespace

StatusItem::StatusItem(QObject* parent) : QObject(parent) {
    items().push_back(this);
    if (isTrayAvailable()) {
        tray_ = new QSystemTrayIcon(this);
        connect(tray_, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    // Double and middle clicks carry other reasons and do nothing here.
                    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) {
                        click();
                    }
                });
    }
}

StatusItem::~StatusItem() {
    std::erase(items(), this);
}

bool StatusItem::anyVisibleInTray() {
    return std::ranges::any_of(items(), [](const StatusItem* item) { return item->isVisibleInTray(); });
}

bool StatusItem::isTrayAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void StatusItem::setImage(const QPixmap& image) {
    image_ = image;
    if (tray_) {
        tray_->setIcon(QIcon(image));
        // The icon is first shown once it has a picture; a null image set later does not hide it.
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
    // An unknown icon position gives an invalid rectangle, and the menu then opens at the pointer.
    const QRect area = tray_ ? tray_->geometry() : QRect();
    menu->popup(area.isValid() ? area.bottomLeft() : QCursor::pos());
}

bool StatusItem::isVisibleInTray() const {
    // Without a tray host Qt still calls the icon visible; only a real geometry is proof.
    return tray_ && tray_->isVisible() && tray_->geometry().isValid();
}

void StatusItem::click() {
    // The action wins when both are set. A deleted menu reads as null through its QPointer.
    if (action_) {
        action_();
    } else if (menu_) {
        popUpMenu(menu_);
    }
}

}  // namespace appkit
