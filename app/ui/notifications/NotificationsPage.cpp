/*
 * Hands the page registry a factory for the Notifications tab, so a controller is built only when
 * that factory runs.
 */
#include "notifications/NotificationsPage.h"

#include "notifications/NotificationsController.h"
#include "shell/PageRegistry.h"

namespace korvex {

void registerNotificationsPage() {
    PageRegistry::registerPage(PageRegistry::Tab::Notifications,
                               [] { return new NotificationsController; });
}

}  // namespace korvex
