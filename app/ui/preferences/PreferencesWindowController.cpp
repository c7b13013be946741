/*
 * Shows the preferences content in a single window that is recognised by its object name. A
 * segue's perform hands its destination to show, which either selects the same tab in the open
 * window or builds a new window around the content. No pointer to the window is stored; openWindow
 * searches the window list at each call.
 */
#include "preferences/PreferencesWindowController.h"

#include "appkit/Storyboard.h"
#include "preferences/PreferencesViewController.h"
#include "shell/PageRegistry.h"

namespace korvex {

appkit::Window* PreferencesWindowController::openWindow() {
    for (appkit::Window* window : appkit::Window::windows())
        if (window->objectName() == QLatin1String(windowName)) return window;
    return nullptr;
}

appkit::Window* PreferencesWindowController::show(PreferencesViewController* content) {
    if (!content) return nullptr;
    if (appkit::Window* open = openWindow()) {
        if (auto* shown = qobject_cast<PreferencesViewController*>(open->contentViewController()))
            shown->setSelectedTabViewItemIndex(content->selectedTabViewItemIndex());
        // The new content has served its purpose once its index is read. Deletion is deferred
        // because the calling segue still refers to it.
        content->deleteLater();
        open->makeKeyAndOrderFront();
        return open;
    }
    auto* window = new appkit::Window;
    window->setObjectName(windowName);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setResizable(false);
    content->setParent(nullptr);
    const int selected = content->selectedTabViewItemIndex();
    // A tab selected before this point found no window to adjust, so the title and size are set
    // here by hand.
    window->setContentViewController(content);
    window->setTitle(content->tabLabel(selected));
    window->setContentSize(content->selectedWindowSize());
    window->makeKeyAndOrderFront();
    return window;
}

void PreferencesWindowController::close() { SessionLogout::closePreferencesWindows(); }

void PreferencesWindowController::registerScenes() {
    auto& main = appkit::Storyboard::named(PageRegistry::storyboardName);
    main.registerController(contentIdentifier, [] { return new PreferencesViewController; });
    const auto segue = [](const QString& identifier, appkit::ViewController* source,
                          appkit::ViewController* destination) -> std::unique_ptr<appkit::StoryboardSegue> {
        return std::make_unique<PreferencesSegue>(identifier, source, destination);
    };
    main.registerSegue(QString(), segueIdentifier, contentIdentifier, segue);
    main.registerSegue(QString(), tabBarSegueIdentifier, contentIdentifier, segue);
}

// A destination of another type casts to null, and show then returns without opening anything.
void PreferencesSegue::perform() {
    PreferencesWindowController::show(qobject_cast<PreferencesViewController*>(destinationController()));
}

}  // namespace korvex
