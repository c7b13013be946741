/*
 * Shows an empty widget that carries the controller's identifier as its object name, so it can be
 * found by that name.
 */
#include "shell/PlaceholderPage.h"

#include <QWidget>

namespace korvex {

PlaceholderPage::PlaceholderPage(const QString& identifier, QObject* parent) : appkit::ViewController(parent) {
    setIdentifier(identifier);
}

void PlaceholderPage::loadView() {
    auto* view = new QWidget;
    view->setObjectName(identifier());
    setView(view);
}

}  // namespace korvex
