#include "appkit/Application.h"
#include "composition/AppSession.h"
#include "composition/CompositionRoot.h"
#include "shell/AppDelegate.h"
#include "shell/AppInstance.h"

#include <QApplication>

int main(int argc, char** argv) {
    korvex::launchTime = korvex::absoluteTimeNow();
    // Web views load their engine after the application object; it shares these contexts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication qt(argc, argv);
    korvex::composition::configureApplication(qt);
    // One app per session: a later start hands its address to the running app and ends here.
    if (const auto handedOver = korvex::AppInstance::claim(qt.arguments())) return *handedOver;
    appkit::Application application(qt);
    korvex::composition::installServices();
    const auto session = korvex::composition::startApp(application);
    return application.run();
}
