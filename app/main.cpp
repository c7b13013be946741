#include "appkit/Application.h"
#include "composition/AppSession.h"
#include "composition/CompositionRoot.h"
#include "shell/AppDelegate.h"

#include <QApplication>

int main(int argc, char** argv) {
    korvex::launchTime = korvex::absoluteTimeNow();
    QApplication qt(argc, argv);
    korvex::composition::configureApplication(qt);
    appkit::Application application(qt);
    korvex::composition::installServices();
    const auto session = korvex::composition::startApp(application);
    return application.run();
}
