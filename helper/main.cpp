// KorvexHelperTool: the privileged side of the kill switch. Serves clients
// signed like itself until the last one has gone.

#include <signal.h>
#include <time.h>

#include <cstdlib>
#include <memory>

#include "EmbeddedPropertyLists.h"
#include "Helper.h"
#include "foundation/Bundle.h"
#include "foundation/Log.h"
#include "xpc/Listener.h"

int main() {
    // Stop requests are taken in the loop below, never in a handler; every
    // thread started later inherits the mask.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    auto info = korvex::embeddedInfoDictionary();
    foundation::Bundle::setMain(
        std::make_shared<foundation::Bundle>(foundation::Bundle::defaultDirectory(), info));
    auto settings = korvex::HelperSettings::compiledIn();
    if (const char* dir = std::getenv("KORVEX_HELPER_RULE_DIR"); dir && *dir)
        settings.ruleDirectory = dir;

    auto listener = xpc::Listener::forMachService(settings.label);
    if (!listener) {
        foundation::Log::trace(listener.error().localizedDescription());
        return 1;
    }
    auto helper = std::make_shared<korvex::Helper>(std::move(*listener), settings, info);
    foundation::Log::trace("@Helper run");
    helper->logger().info("@Helper run");
    helper->resume();

    const timespec slice{1, 0};
    for (;;) {
        if (helper->readyToQuit()) break;
        if (sigtimedwait(&stops, nullptr, &slice) > 0) break;
    }
    foundation::Log::trace("@Helper Main Running");
    return 0;
}
