#include "shell/MainWindowController.h"

#include "appkit/Application.h"
#include "appkit/StatusItem.h"
#include "appkit/ViewController.h"
#include "appkit/Window.h"

namespace korvex {

MainWindowController::MainWindowController(QObject* parent) : QObject(parent), window_(new appkit::Window) {
    window_->setObjectName("mainWindow");
    window_->setTitle(title);
    window_->setResizable(false);
    window_->setContentSize(contentSize);
    window_->setFrameAutosaveName(frameAutosaveName);
    window_->setShouldClose([this] { return windowShouldClose(); });
    // Support's FAQ and the update page show web pages inside this window.
    window_->prepareForWebContent();
}

MainWindowController::~MainWindowController() {
    delete window_;
}

void MainWindowController::setContentViewController(appkit::ViewController* controller) {
    window_->setContentViewController(controller);
}

void MainWindowController::showWindow() {
    window_->makeKeyAndOrderFront();
}

void MainWindowController::sizeFirstWindow() {
    auto* app = appkit::Application::shared();
    appkit::Window* first = app ? app->firstAppWindow() : nullptr;
    if (!first) {
        const auto all = appkit::Window::windows();
        for (auto* window : all) {
            if (!window->isPanel() && !window->isSheet()) {
                first = window;
                break;
            }
        }
    }
    if (first) {
        first->setContentSize(contentSize);
    }
}

bool MainWindowController::windowShouldClose() {
    if (appkit::StatusItem::anyVisibleInTray()) {
        window_->orderOut();
        return false;
    }
    // With no tray item nothing could bring a hidden window back, so closing asks to quit,
    // through the same guard as the Quit command.
    if (auto* app = appkit::Application::shared()) app->terminate();
    return false;
}

}  // namespace korvex
