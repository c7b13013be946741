#pragma once

#include <QPointer>
#include <QRect>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <vector>

namespace appkit {

enum class TimingFunction { linear, easeIn, easeOut, easeInEaseOut };

double applyTiming(TimingFunction timing, double t);

// A group of property changes that run together over one duration, ticking on the main
// queue (so the manual clock of tests drives them). In instant mode every change lands at
// once and the completion follows on the main queue.
class AnimationGroup final {
public:
    double duration = 0.25;
    TimingFunction timingFunction = TimingFunction::easeInEaseOut;

    void setFrame(QWidget& view, const QRect& frame);
    void setAlphaValue(QWidget& view, double alpha);
    // Any interpolable Qt property: int, double, QRect, QPoint, QSize, QColor.
    void animate(QObject& object, const char* property, const QVariant& to);
    // A change given as a function of progress in [0, 1].
    void custom(std::function<void(double)> apply);

private:
    friend class AnimationContext;
    std::vector<std::function<void(double)>> tracks_;
};

class AnimationContext final {
public:
    static void runAnimationGroup(const std::function<void(AnimationGroup&)>& changes,
                                  std::function<void()> completion = {});
    // Test switch: animations finish at once.
    static void setInstant(bool instant);
    static bool isInstant();
    static constexpr double frameInterval = 1.0 / 60.0;

    // Calls apply with progress 0..1 in frames over duration, then completion.
    static void drive(double duration, std::function<void(double)> apply,
                      std::function<void()> completion);
};

// A damped spring, as Core Animation defines it, for values the caller applies.
struct SpringAnimation {
    double fromValue = 0;
    double toValue = 1;
    double mass = 1;
    double stiffness = 100;
    double damping = 10;
    double initialVelocity = 0;
    double duration = 0;  // 0 means the settling duration
    bool autoreverses = false;

    double settlingDuration() const;
    double valueAt(double seconds) const;
    void run(std::function<void(double)> apply, std::function<void()> completion = {}) const;
};

// The widget's opacity; 1 removes the effect so shadows and opacity do not fight.
void setAlphaValue(QWidget& view, double alpha);
double alphaValue(const QWidget& view);

}  // namespace appkit
