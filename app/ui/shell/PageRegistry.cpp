/*
 * Maps each tab to an identifier and uses it as the key for registering, finding and creating
 * pages in one shared storyboard. Creation falls back step by step, so makePage() and makeScene()
 * give a controller even when nothing is registered.
 */
#include "shell/PageRegistry.h"

#include "appkit/Storyboard.h"
#include "shell/MenuPage.h"
#include "shell/PlaceholderPage.h"

namespace korvex {

namespace {
appkit::Storyboard& storyboard() {
    return appkit::Storyboard::named(PageRegistry::storyboardName);
}
}  // namespace

QString PageRegistry::identifier(Tab tab) {
    const auto name = AppMainViewController::tabName(tab);
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

void PageRegistry::registerPage(Tab tab, Factory factory) {
    storyboard().registerController(identifier(tab), std::move(factory));
}

bool PageRegistry::hasPage(Tab tab) {
    return storyboard().hasController(identifier(tab));
}

appkit::ViewController* PageRegistry::makePage(Tab tab) {
    const QString id = identifier(tab);
    // The storyboard is asked first, so a page registered for Tab::Tabs takes precedence over
    // MenuPage.
    appkit::ViewController* page = storyboard().instantiateController(id);
    // The menu page is the shell's own: it lists the other pages.
    if (!page && tab == Tab::Tabs) {
        page = new MenuPage;
    }
    if (!page) {
        page = new PlaceholderPage(id);
    }
    // A page that already has an identifier keeps it; MenuPage, which sets none here, gets the
    // tab's.
    if (page->identifier().isEmpty()) {
        page->setIdentifier(id);
    }
    return page;
}

appkit::ViewController* PageRegistry::makeScene(const QString& identifier) {
    appkit::ViewController* scene = storyboard().instantiateController(identifier);
    return scene ? scene : new PlaceholderPage(identifier);
}

}  // namespace korvex
