/*
 * Shows the logo and the app's title, then gives its window to the root scene. viewDidLoad()
 * starts the timer on the main queue, and showLoginScene() does the exchange when it fires. A flag
 * shared by the whole process records that a splash was loaded.
 */
#include "shell/SplashViewController.h"

#include "appkit/Image.h"
#include "appkit/Storyboard.h"
#include "appkit/Window.h"
#include "foundation/DispatchQueue.h"
#include "shell/MainWindowController.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace korvex {

namespace {
bool& shown() {
    static bool value = false;
    return value;
}
}  // namespace

bool SplashViewController::wasShown() { return shown(); }

SplashViewController::SplashViewController(QObject* parent) : appkit::ViewController(parent) {}

void SplashViewController::loadView() {
    auto* view = new QWidget;
    view->setObjectName("splash");
    auto* layout = new QVBoxLayout(view);
    auto* logo = new QLabel;
    logo->setObjectName("splashLogo");
    logo->setAlignment(Qt::AlignCenter);
    const QPixmap icon = appkit::Image::named("AppIcon");
    // Without an icon the logo label stays empty and the title is still shown.
    if (!icon.isNull()) {
        // The longer side becomes 128 and the other follows: 512 by 256 turns into 128 by 64.
        logo->setPixmap(icon.scaled(128, 128, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    auto* name = new QLabel(MainWindowController::title);
    name->setAlignment(Qt::AlignCenter);
    QFont font = name->font();
    font.setPointSize(22);
    font.setBold(true);
    name->setFont(font);
    layout->addStretch(1);
    layout->addWidget(logo);
    layout->addWidget(name);
    layout->addStretch(1);
    setView(view);
}

void SplashViewController::viewDidLoad() {
    // Set when the view loads, not at the hand-over, so wasShown() is already true during the
    // pause.
    shown() = true;
    MainWindowController::sizeFirstWindow();
    // The controller may be destroyed during the pause; the guarded pointer is then null and the
    // timer does nothing.
    QPointer<SplashViewController> self(this);
    foundation::DispatchQueue::main().asyncAfter(std::chrono::duration<double>(handOverDelay), [self] {
        if (self) {
            self->showLoginScene();
        }
    });
}

void SplashViewController::showLoginScene() {
    appkit::Storyboard* board = storyboard();
    appkit::Window* window = this->window();
    if (!board || !window) {
        return;
    }
    appkit::ViewController* scene = board->instantiateController(rootSceneIdentifier);
    // The scene is made before the window is touched, so if none can be made the splash stays in
    // place.
    if (!scene) {
        return;
    }
    window->setContentViewController(scene);
}

}  // namespace korvex
