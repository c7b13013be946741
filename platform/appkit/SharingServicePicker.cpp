/*
 * Offers a list of text items to sharing services through a popup menu. Each time the menu is
 * shown, services() builds the standard list and lets the delegate, if set, replace it; each
 * resulting service becomes one action.
 */
#include "appkit/SharingServicePicker.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMenu>
#include <QUrl>
#include <QUrlQuery>
#include <QWidget>

namespace appkit {

SharingServicePicker::SharingServicePicker(QStringList items) : items_(std::move(items)) {}

SharingServicePicker::~SharingServicePicker() {
    if (menu_) {
        menu_->deleteLater();
    }
}

QList<SharingService> SharingServicePicker::standardServices() {
    QList<SharingService> services;
    services.append({"Copy", {}, [](const QStringList& items) {
                         if (auto* clipboard = QGuiApplication::clipboard()) {
                             clipboard->setText(items.join('\n'));
                         }
                     }, "copy"});
    services.append({"Email", {}, [](const QStringList& items) {
                         QUrl mail("mailto:");
                         QUrlQuery query;
                         query.addQueryItem("body", items.join('\n'));
                         mail.setQuery(query);
                         QDesktopServices::openUrl(mail);
                     }, "email"});
    return services;
}

QList<SharingService> SharingServicePicker::services() const {
    auto proposed = standardServices();
    // The delegate's result is used as it is, so it may drop, reorder or add services.
    return delegate_ ? delegate_(items_, std::move(proposed)) : proposed;
}

void SharingServicePicker::showRelativeToRect(const QRect& rect, QWidget* view) {
    if (menu_) {
        // Deferred deletion lets an old menu finish any event it is still handling.
        menu_->deleteLater();
    }
    menu_ = new QMenu(view);
    for (const auto& service : services()) {
        auto* action = menu_->addAction(QIcon(service.image), service.title);
        // The action holds its own copies of the callback and items, and the connection ends with
        // the menu.
        QObject::connect(action, &QAction::triggered, menu_,
                         [perform = service.perform, items = items_] {
                             if (perform) perform(items);
                         });
    }
    // The rect is in the view's coordinates, or in screen coordinates when there is no view.
    const QPoint at = view ? view->mapToGlobal(rect.bottomLeft()) : rect.bottomLeft();
    // popup() returns at once, so the menu has to outlive this call.
    menu_->popup(at);
}

}  // namespace appkit
