#pragma once

namespace appkit {
class Menu;
class Window;
}  // namespace appkit

namespace korvex {

class StatusMenuOptionsHandler;

// The application menu of the main window: the handler's commands, and Quit, which asks
// the application to terminate so that the delegate's quit guard has its say.
class MainMenu final {
public:
    static constexpr const char* checkForUpdate = "checkForUpdate";
    static constexpr const char* contactSupport = "contactSupport";
    static constexpr const char* showFaq = "showFaq";
    static constexpr const char* logout = "logout";
    static constexpr const char* terminate = "terminate";

    // The window owns the menu bar and its menu; the handler must outlive neither.
    static appkit::Menu* install(appkit::Window& window, StatusMenuOptionsHandler& handler);
};

}  // namespace korvex
