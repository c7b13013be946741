#pragma once

#include "appkit/ViewController.h"

namespace korvex {

// The window's first content: after a fixed pause it hands the window to the root scene.
class SplashViewController final : public appkit::ViewController {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SplashViewController)
public:
    static constexpr double handOverDelay = 3.0;
    static constexpr const char* rootSceneIdentifier = "LoginStoryboardID";

    explicit SplashViewController(QObject* parent = nullptr);

    void showLoginScene();
    // Whether this run of the app showed the splash, so no screen shows another.
    static bool wasShown();

protected:
    void loadView() override;
    void viewDidLoad() override;
};

}  // namespace korvex
