#pragma once

// The app's one composition root: the process-wide instances and every hook their
// collaborators need, made once per run. main calls these functions in order; the
// assembled-app tests call the same ones, replacing only the outside ends (the
// backend's address and CA through the secrets file, the home folders, the SDK's
// dial control).

#include <chrono>
#include <memory>

class QApplication;

namespace appkit {
class Application;
}

namespace korvex {

class AppSession;

namespace composition {

// Names the app and keeps the platform theme's palette before anything restyles it.
void configureApplication(QApplication& qt);

// The keychain, the backend's options, the service factories' collaborators, the
// sign-in sheets, the protocol sheet and the appearance of web links. The backend
// client with its hooks (logout, analytics, VPN status) is made, and the error
// catalogue imported, once the window shows.
void installServices();

// The analytics main client: made on the first call, re-configured on later ones, so
// the identification and the queued events outlive a sign-in.
void initializeAnalytics();

// Shows the main window, then, once it is on screen, makes the backend client, the
// menu handler with its core set-up, the dashboard, the delegate (and runs its launch sequence), the menu and
// the splash; the queue is flushed when the application terminates.
std::unique_ptr<AppSession> startApp(appkit::Application& application);

// How long the exit waits for the analytics service to take the queued events.
inline constexpr std::chrono::milliseconds analyticsFlushLimit{3000};

}  // namespace composition
}  // namespace korvex
