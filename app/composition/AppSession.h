#pragma once

// What one run of the app holds for its whole life: the hosted backend's session
// observers, the menu handler, the application's delegate and the main window. Made by
// the composition root; tests reach the parts to drive them.

#include "appkit/Application.h"
#include "foundation/NotificationCenter.h"

#include <QMetaObject>
#include <QPointer>

#include <memory>

namespace appkit {
class Application;
}

namespace korvex {

class AppDelegate;
class FirebaseService;
class MainWindowController;
class StatusMenuOptionsHandler;

struct AppSession {
    AppSession() = default;
    ~AppSession();
    AppSession(const AppSession&) = delete;
    AppSession& operator=(const AppSession&) = delete;

    QPointer<appkit::Application> application;
    std::shared_ptr<FirebaseService> firebase;
    foundation::ObserverToken firebaseSignIn;
    foundation::ObserverToken firebaseAccount;
    std::unique_ptr<StatusMenuOptionsHandler> menuHandler;
    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<MainWindowController> windowController;
    QMetaObject::Connection flushAtExit;
    QMetaObject::Connection callbackAddresses;
    // The main window shows first; the rest is made once it is on screen.
    bool started = false;
};

}  // namespace korvex
