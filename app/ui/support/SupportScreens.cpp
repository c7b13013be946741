/*
 * Registers factories rather than finished controllers: the tab's page goes to the page registry,
 * the four scenes to the storyboard. Each factory makes a new controller and passes no parent, so
 * its lifetime is up to the caller.
 */
#include "support/SupportScreens.h"

#include "appkit/Storyboard.h"
#include "shell/PageRegistry.h"
#include "support/FAQViewController.h"
#include "support/LiveChatViewController.h"
#include "support/SupportTicketViewController.h"
#include "support/SupportViewController1.h"
#include "support/TroubleshootViewController.h"

namespace korvex {

void registerSupportScreens() {
    PageRegistry::registerPage(PageRegistry::Tab::Support1, [] { return new SupportViewController1; });
    auto& storyboard = appkit::Storyboard::named(PageRegistry::storyboardName);
    storyboard.registerController("TroubleshootViewController", [] { return new TroubleshootViewController; });
    storyboard.registerController("FAQViewController", [] { return new FAQViewController; });
    // The key is the same text the controller sets as its identifier.
    storyboard.registerController("LiveChatViewController", [] { return new LiveChatViewController; });
    storyboard.registerController("SupportTicketViewController", [] { return new SupportTicketViewController; });
}

}  // namespace korvex
