#include "shell/MainWindowController.h"

#include "appkit/Application.h"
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
    window_->orderOut();
    return false;
}

}  // namespace korvex
