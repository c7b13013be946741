/*
 * Connects the General area's pages to the places that create them. The storyboard and the page
 * registry receive factories, so no controller is built here and each factory call returns a new
 * one. Only the stored appearance takes effect at once.
 */
#include "preferences/GeneralScreens.h"

#include "appkit/Storyboard.h"
#include "preferences/AboutViewController.h"
#include "kit/Appearance.h"
#include "preferences/GeneralModel.h"
#include "preferences/GeneralViewController.h"
#include "preferences/LanguagesController.h"
#include "preferences/SettingsLocationViewController.h"
#include "preferences/UpdateViewController.h"
#include "shell/PageRegistry.h"

namespace korvex {

void installGeneralScreens() {
    auto& board = appkit::Storyboard::named(PageRegistry::storyboardName);
    board.registerController(GeneralViewController::sceneIdentifier, [] { return new GeneralViewController; });
    board.registerController(LanguagesViewController::sceneIdentifier, [] { return new LanguagesViewController; });
    board.registerController(AboutViewController::sceneIdentifier, [] { return new AboutViewController; });
    board.registerController(UpdateViewController::sceneIdentifier, [] { return new UpdateViewController; });
    // The About pane is registered twice, as a storyboard scene and as the page behind its tab;
    // both factories build the same class.
    PageRegistry::registerPage(AppMainViewController::Tab::About, [] { return new AboutViewController; });
    SettingsLocationViewController::registerScene();
    Appearance::applyStored();
}

}  // namespace korvex
