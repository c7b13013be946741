/*
 * Builds the application menu inside a new menu bar, attaches the bar to the window and returns
 * the menu. Item clicks are forwarded to the status menu's options handler, except Quit, which
 * goes straight to the application.
 */
#include "shell/MainMenu.h"

#include "appkit/Application.h"
#include "appkit/Menu.h"
#include "appkit/Strings.h"
#include "appkit/Window.h"
#include "foundation/User.h"
#include "shell/StatusMenuOptionsHandler.h"

#include <QAction>
#include <QMenuBar>
#include <QPointer>

namespace korvex {

appkit::Menu* MainMenu::install(appkit::Window& window, StatusMenuOptionsHandler& handler) {
    using appkit::Strings;
    auto* bar = new QMenuBar;
    bar->setObjectName("mainMenu");
    auto* menu = new appkit::Menu(Strings::localized("app.menu.title"), bar);
    menu->setObjectName("applicationMenu");
    QPointer<StatusMenuOptionsHandler> target(&handler);
    // Wraps a handler method as a menu action. The QPointer turns null when the handler is
    // destroyed, so a later click does nothing instead of calling into a dead object.
    auto send = [target](void (StatusMenuOptionsHandler::*command)()) {
        return [target, command] {
            if (target) (target.data()->*command)();
        };
    };
    menu->addItem(checkForUpdate, Strings::localized("app.menu.check.for.updates"),
                  send(&StatusMenuOptionsHandler::checkForUpdate));
    menu->addSeparator();
    menu->addItem(contactSupport, Strings::localized("app.menu.contact.support"),
                  send(&StatusMenuOptionsHandler::contactSupport));
    menu->addItem(showFaq, Strings::localized("app.menu.faq"), send(&StatusMenuOptionsHandler::showFaq));
    menu->addSeparator();
    menu->addItem(logout, Strings::localized("app.menu.logout"), send(&StatusMenuOptionsHandler::logout));
    menu->addSeparator();
    menu->addItem(
        terminate, Strings::localized("app.menu.quit"),
        [] {
            if (auto* app = appkit::Application::shared()) app->terminate();
        },
        QKeySequence::Quit);
    // Signing out is offered only to a signed-in account.
    menu->setUpdateHandler([](appkit::Menu& m) {
        // The login state is read whenever the update handler runs, not once at install, so the
        // item follows later sign-ins and sign-outs.
        if (auto* item = m.item(logout)) item->setEnabled(User::makeStandard().loggedIn());
    });
    bar->addMenu(menu);
    window.setMenuBar(bar);
    return menu;
}

}  // namespace korvex
