/*
 * Gathers the registration calls of the preferences screens in one function; the page is handed
 * over as a factory that makes a new Preferences1ViewController at each call.
 */
#include "preferences/PreferencesScreens.h"

#include "preferences/AdvancedPreferencesController.h"
#include "preferences/Preferences1ViewController.h"
#include "preferences/PreferencesWindowController.h"
#include "preferences/ProtocolsViewController.h"
#include "shell/PageRegistry.h"

namespace korvex {

void registerPreferencesScreens() {
    PreferencesWindowController::registerScenes();
    ProtocolsViewController::registerScene();
    AdvancedPreferencesController::registerScene();
    PageRegistry::registerPage(PageRegistry::Tab::Prefences, [] { return new Preferences1ViewController; });
}

}  // namespace korvex
