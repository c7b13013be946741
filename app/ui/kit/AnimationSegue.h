#pragma once

#include "appkit/PresentationAnimator.h"
#include "appkit/StoryboardSegue.h"

#include <QList>
#include <QRect>

#include <functional>
#include <memory>

class QWidget;

namespace korvex {

// Presents the destination inside the source's view through the segue's own animator,
// making the destination a child of the source first when it has no parent.
class AnimationSegue : public appkit::StoryboardSegue {
public:
    AnimationSegue(QString identifier, appkit::ViewController* source, appkit::ViewController* destination,
                   std::shared_ptr<appkit::PresentationAnimator> animator, bool notifiesSource);

    const std::shared_ptr<appkit::PresentationAnimator>& animator() const { return animator_; }
    void perform() override;

    // The direct child views, bottom-most first.
    static QList<QWidget*> subviews(QWidget& view);
    // Horizontally centred on the presenting view's own frame, as the panels are.
    static int centredX(const QWidget& presenting, const QWidget& presented);
    static void removeFromSuperview(QWidget& view);
    // What a dismissal does once its animation ends: the presented controller leaves its
    // parent and its view its superview, unless either is gone by then, and the controller
    // is then deleted (with its view) once control returns to the event loop.
    static std::function<void()> detachAfterDismissal(appkit::ViewController& presented);
    static void notifyDidPresent(appkit::ViewController* presenting);
    static void notifyDidDismiss(appkit::ViewController* presenting);

private:
    std::shared_ptr<appkit::PresentationAnimator> animator_;
    bool notifiesSource_;
};

}  // namespace korvex
