/*
 * Builds menu items that run stored callbacks and are looked up by identifier. Opening the menu
 * calls menuNeedsUpdate first, so the handler can adjust items before they show.
 */
#include "appkit/Menu.h"

#include <QAction>

namespace appkit {

Menu::Menu(const QString& title, QWidget* parent) : QMenu(title, parent) {
    connect(this, &QMenu::aboutToShow, this, &Menu::menuNeedsUpdate);
}

Menu::~Menu() = default;

QAction* Menu::addItem(const QString& identifier, const QString& title, std::function<void()> action,
                       const QKeySequence& keyEquivalent) {
    auto* item = addAction(title);
    item->setObjectName(identifier);
    if (!keyEquivalent.isEmpty()) {
        item->setShortcut(keyEquivalent);
    }
    // The connection owns the callback; an empty one makes the item do nothing.
    connect(item, &QAction::triggered, this, [action = std::move(action)] {
        if (action) action();
    });
    return item;
}

// Searches this menu's own actions, not those of submenus; the first match wins.
QAction* Menu::item(const QString& identifier) const {
    for (auto* action : actions()) {
        if (action->objectName() == identifier) {
            return action;
        }
    }
    return nullptr;
}

void Menu::menuNeedsUpdate() {
    if (updateHandler_) {
        updateHandler_(*this);
    }
}

}  // namespace appkit
