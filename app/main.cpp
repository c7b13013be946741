#include "appkit/Application.h"
#include "composition/AppSession.h"
#include "composition/CompositionRoot.h"
#include "shell/AppDelegate.h"
#include "shell/AppInstance.h"

#include <QApplication>

int main(int argc, char** argv) {
    korvex::launchTime = korvex::absoluteTimeNow();
    // No shared GL context here: web views make it with their engine, on the first page.
    QApplication qt(argc, argv);
    korvex::composition::configureApplication(qt);
    // One app per session: a later start hands its address to the running app and ends here.
    if (const auto handedOver = korvex::AppInstance::claim(qt.arguments())) return *handedOver;
    appkit::Application application(qt);
    korvex::composition::installServices();
    const auto session = korvex::composition::startApp(application);
    return application.run();
}
