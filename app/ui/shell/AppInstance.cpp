/*
 * Settles at start whether this process becomes the session's running app or leaves that to
 * another one. claim builds a single-instance object, passes it the address found in the arguments
 * and turns the role it gets back into an empty result or an exit code. Only the first role keeps
 * the object, and that is the one shared returns later.
 */
#include "shell/AppInstance.h"

#include "appkit/Application.h"
#include "appkit/Window.h"
#include "foundation/Bundle.h"

#include <QCoreApplication>
#include <QPointer>

#include <cstdio>

namespace korvex {

namespace {
// A QPointer clears itself when the Qt application, the object's parent, deletes it, so shared
// then returns null instead of a dangling pointer.
QPointer<appkit::SingleInstance>& instance() {
    static QPointer<appkit::SingleInstance> current;
    return current;
}

void comeForward() {
    if (auto* app = appkit::Application::shared()) {
        app->activate();
        return;
    }
    // Without a shared application object, the first window that is neither a panel nor a sheet is
    // raised instead.
    for (auto* window : appkit::Window::windows()) {
        if (!window->isPanel() && !window->isSheet()) {
            window->makeKeyAndOrderFront();
            return;
        }
    }
}
}  // namespace

std::optional<int> AppInstance::claim(const QStringList& arguments) {
    const auto identifier = foundation::Bundle::main().bundleIdentifier();
    if (!identifier || identifier->empty()) {
        std::fputs("KorvexVPN: no bundle identifier, so a second start is not detected\n", stderr);
        return std::nullopt;
    }
    auto* single = new appkit::SingleInstance(QString::fromStdString(*identifier), scheme,
                                              QDBusConnection::sessionBus(), QCoreApplication::instance());
    // mid(1) drops the program name, so only real arguments are searched for an address.
    switch (single->start(appkit::SingleInstance::addressIn(arguments.mid(1), scheme))) {
        case appkit::SingleInstance::Role::first:
            QObject::connect(single, &appkit::SingleInstance::activated, single, comeForward);
            instance() = single;
            return std::nullopt;
        case appkit::SingleInstance::Role::noBus:
            delete single;
            return std::nullopt;
        case appkit::SingleInstance::Role::handedOver:
            delete single;
            return 0;
        case appkit::SingleInstance::Role::unreachable:
            std::fprintf(stderr, "KorvexVPN: another instance owns %s but does not answer\n",
                         qPrintable(single->name()));
            delete single;
            return 1;
    }
    return std::nullopt;
}

appkit::SingleInstance* AppInstance::shared() {
    return instance();
}

}  // namespace korvex
