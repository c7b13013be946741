#pragma once

#include <QList>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QStringList>

#include <functional>

class QWidget;

namespace appkit {

struct SharingService {
    QString title;
    QPixmap image;
    std::function<void(const QStringList& items)> perform;
    // Names a built-in service ("copy", "email"), so a delegate can retitle it for its items.
    QString identifier = {};
};

// Offers ways to share texts: the built-in copy and e-mail services, after whatever the
// delegate puts in front of them.
class SharingServicePicker final {
public:
    using ServicesForItems =
        std::function<QList<SharingService>(const QStringList& items, QList<SharingService> proposed)>;

    explicit SharingServicePicker(QStringList items);
    ~SharingServicePicker();
    SharingServicePicker(const SharingServicePicker&) = delete;
    SharingServicePicker& operator=(const SharingServicePicker&) = delete;

    void setServicesForItems(ServicesForItems delegate) { delegate_ = std::move(delegate); }
    QList<SharingService> services() const;
    // Pops the services up as a menu below the rectangle of the view.
    void showRelativeToRect(const QRect& rect, QWidget* view);
    QMenu* menu() const { return menu_; }

    static QList<SharingService> standardServices();

private:
    QStringList items_;
    ServicesForItems delegate_;
    QPointer<QMenu> menu_;
};

}  // namespace appkit
