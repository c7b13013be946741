#pragma once

#include <QObject>
#include <QPixmap>
#include <QMenu>
#include <QPointer>

#include <functional>


class QSystemTrayIcon;

namespace appkit {

// The menu-bar item: a tray icon whose click runs the action (or opens the menu). It is
// made even when no tray host runs, so the app behaves the same; it simply is not seen.
class StatusItem final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StatusItem)
public:
    explicit StatusItem(QObject* parent = nullptr);
    ~StatusItem() override;

    void setImage(const QPixmap& image);
    QPixmap image() const { return image_; }
    void setToolTip(const QString& toolTip);
    void setAction(std::function<void()> action) { action_ = std::move(action); }
    // The item does not own the menu.
    void setMenu(QMenu* menu);
    QMenu* menu() const { return menu_; }
    void popUpMenu(QMenu* menu);

    bool isVisibleInTray() const;
    static bool isTrayAvailable();
    // Whether any item of the app is seen in a tray host, and so can bring a hidden window back.
    static bool anyVisibleInTray();
    // What a click on the item does; tests call it directly.
    void click();

private:
    QSystemTrayIcon* tray_ = nullptr;
    QPixmap image_;
    QPointer<QMenu> menu_;
    std::function<void()> action_;
};

}  // namespace appkit
