/*
 * Connects the location screens to the registry and storyboards that create them. What is
 * registered is a function, not an object: each call of one builds a new page or controller, so
 * nothing is constructed here and no state is shared between two instances.
 */
#include "locations/LocationsScreens.h"

#include "appkit/Storyboard.h"
#include "locations/ExploreTabViewController.h"
#include "locations/FilterViewController.h"
#include "locations/LeftPanelViewController.h"
#include "locations/SortViewController.h"
#include "shell/PageRegistry.h"

namespace korvex {

void registerLocationsScreens() {
    PageRegistry::registerPage(PageRegistry::Tab::Locations, [] { return new LocationBrowserPage; });
    appkit::Storyboard::named(PageRegistry::storyboardName)
        .registerController(LeftPanelViewController::identifier, [] { return new LeftPanelViewController; });
    appkit::Storyboard::named("Sort").registerController("SortViewController", [] { return new SortViewController; });
    appkit::Storyboard::named("Filter").registerController("FilterViewController",
                                                           [] { return new FilterViewController; });
}

}  // namespace korvex
