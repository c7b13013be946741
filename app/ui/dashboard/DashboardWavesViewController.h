#pragma once

#include <memory>

#include "appkit/ViewController.h"
#include "engine/Kelvo.h"
#include "foundation/NotificationCenter.h"

namespace appkit {
class AnimationView;
}

namespace korvex {

struct WavesModel {
    std::shared_ptr<Kelvo> kelvo;
};

// The dashboard's waves scene: an animation view that nothing loads yet, and an
// ear for the connection state that changes nothing.
class DashboardWavesViewController final : public appkit::ViewController {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DashboardWavesViewController)

public:
    static constexpr const char* identifier = "DashboardWavesViewController";

    explicit DashboardWavesViewController(QObject* parent = nullptr);
    ~DashboardWavesViewController() override;

    WavesModel model;
    appkit::AnimationView* animationView() const { return animationView_; }

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    appkit::AnimationView* animationView_ = nullptr;
    foundation::ObserverToken stateObserver_;
};

}  // namespace korvex
