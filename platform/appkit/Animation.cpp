/*
 * Moves values over time in frames run on the main dispatch queue. An animation group turns each
 * requested change into a track, a function of progress, and one driver feeds all tracks the same
 * eased progress, then calls the completion. Springs use that driver too, but compute their own
 * curve in place of an easing. Time is read from the main queue driver's clock, so that driver
 * must be installed before a timed run starts.
 */
#include "appkit/Animation.h"

#include "foundation/DispatchQueue.h"

#include <QColor>
#include <QGraphicsOpacityEffect>

#include <atomic>
#include <cmath>
#include <memory>

namespace appkit {

namespace {

// Read once at the start of each run, so switching it does not hurry animations already under way.
std::atomic<bool> instantMode{false};

double lerp(double a, double b, double t) {
    return a + (b - a) * t;
}

// The target's type picks the arithmetic, and the start value is converted to it. Whole numbers
// are rounded: 0 to 10 at 0.26 gives 3. A type with no numeric form keeps its start value until
// progress reaches 1, then switches.
QVariant interpolate(const QVariant& from, const QVariant& to, double t) {
    switch (to.typeId()) {
    case QMetaType::QRect: {
        const QRect a = from.toRect(), b = to.toRect();
        return QRect(qRound(lerp(a.x(), b.x(), t)), qRound(lerp(a.y(), b.y(), t)),
                     qRound(lerp(a.width(), b.width(), t)), qRound(lerp(a.height(), b.height(), t)));
    }
    case QMetaType::QPoint: {
        const QPoint a = from.toPoint(), b = to.toPoint();
        return QPoint(qRound(lerp(a.x(), b.x(), t)), qRound(lerp(a.y(), b.y(), t)));
    }
    case QMetaType::QSize: {
        const QSize a = from.toSize(), b = to.toSize();
        return QSize(qRound(lerp(a.width(), b.width(), t)), qRound(lerp(a.height(), b.height(), t)));
    }
    case QMetaType::QColor: {
        const QColor a = from.value<QColor>(), b = to.value<QColor>();
        return QColor::fromRgbF(lerp(a.redF(), b.redF(), t), lerp(a.greenF(), b.greenF(), t),
                                lerp(a.blueF(), b.blueF(), t), lerp(a.alphaF(), b.alphaF(), t));
    }
    case QMetaType::Int:
        return qRound(lerp(from.toDouble(), to.toDouble(), t));
    default:
        if (to.canConvert<double>()) {
            return lerp(from.toDouble(), to.toDouble(), t);
        }
        return t < 1 ? from : to;
    }
}

// Each frame schedules the next, and the pending closure is what keeps the state alive. Progress
// comes from elapsed time, not from a frame count, so a late frame jumps ahead instead of
// lengthening the animation.
template <typename State>
void scheduleFrame(std::shared_ptr<State> state) {
    const auto elapsed = std::chrono::duration<double>(
        foundation::DispatchQueue::mainDriver()->now() - state->start).count();
    // The last wait is shortened to land on the end: with 0.25 s in all and 0.24 s gone it is 0.01
    // s, not a full sixtieth. An overrun gives 0.
    const double wait = std::clamp(state->duration - elapsed, 0.0, AnimationContext::frameInterval);
    foundation::DispatchQueue::main().asyncAfter(std::chrono::duration<double>(wait), [state] {
        const auto now = foundation::DispatchQueue::mainDriver()->now();
        const double elapsed = std::chrono::duration<double>(now - state->start).count();
        const double t = elapsed / state->duration;
        // A remainder below the clock's tick would be waited for with no wait at all, forever.
        if (t < 1.0 && state->duration - elapsed > 1e-6) {
            state->apply(t);
            scheduleFrame(state);
            return;
        }
        // The end value is applied exactly, however late the frame came, and before the completion
        // runs.
        state->apply(1.0);
        if (auto completion = std::move(state->completion)) {
            completion();
        }
    });
}

// Queued even when the change was immediate, so a completion does not run inside the call that
// started the animation.
void postToMain(std::function<void()> work) {
    if (work) {
        foundation::DispatchQueue::main().async(std::move(work));
    }
}

}  // namespace

// Cubic curves over progress clamped to [0, 1]. The two halves of easeInEaseOut mirror each other
// and meet at 0.5: 0.25 gives 0.0625 and 0.75 gives 0.9375.
double applyTiming(TimingFunction timing, double t) {
    t = std::clamp(t, 0.0, 1.0);
    switch (timing) {
    case TimingFunction::linear:
        return t;
    case TimingFunction::easeIn:
        return t * t * t;
    case TimingFunction::easeOut:
        return 1 - std::pow(1 - t, 3);
    case TimingFunction::easeInEaseOut:
        return t < 0.5 ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3) / 2;
    }
    return t;
}

void AnimationGroup::setFrame(QWidget& view, const QRect& frame) {
    animate(view, "geometry", frame);
}

// The start value is read now, not at the first frame. A view deleted midway turns its track into
// a no-op.
void AnimationGroup::setAlphaValue(QWidget& view, double alpha) {
    const double from = alphaValue(view);
    QPointer<QWidget> target(&view);
    custom([target, from, alpha](double t) {
        if (target) {
            appkit::setAlphaValue(*target, lerp(from, alpha, t));
        }
    });
}

void AnimationGroup::animate(QObject& object, const char* property, const QVariant& to) {
    const QVariant from = object.property(property);
    QPointer<QObject> target(&object);
    // Copied because the frames run after this call returns, when the caller's string may be gone.
    const QByteArray name(property);
    custom([target, name, from, to](double t) {
        if (target) {
            // The end sets the caller's own value, free of rounding and of the change to double
            // that interpolation can bring.
            target->setProperty(name.constData(), t >= 1 ? to : interpolate(from, to, t));
        }
    });
}

void AnimationGroup::custom(std::function<void(double)> apply) {
    tracks_.push_back(std::move(apply));
}

void AnimationContext::runAnimationGroup(const std::function<void(AnimationGroup&)>& changes,
                                         std::function<void()> completion) {
    AnimationGroup group;
    // Runs at once and fills the group, so duration and timing are read only afterwards: the
    // callback may set them.
    changes(group);
    const auto timing = group.timingFunction;
    // The group is a local, so its tracks move to shared storage that lives as long as the frame
    // closure.
    auto tracks = std::make_shared<std::vector<std::function<void(double)>>>(
        std::move(group.tracks_));
    drive(
        group.duration,
        [tracks, timing](double t) {
            const double eased = applyTiming(timing, t);
            for (auto& track : *tracks) {
                // Tracks test for t >= 1 to set their exact end value, so the end is passed as a
                // literal 1.0 rather than as the result of easing arithmetic.
                track(t >= 1 ? 1.0 : eased);
            }
        },
        std::move(completion));
}

void AnimationContext::setInstant(bool instant) {
    instantMode = instant;
}

bool AnimationContext::isInstant() {
    return instantMode;
}

void AnimationContext::drive(double duration, std::function<void(double)> apply,
                             std::function<void()> completion) {
    // Zero and negative durations end here too, which keeps the frame code from dividing by them.
    if (isInstant() || duration <= 0) {
        apply(1.0);
        postToMain(std::move(completion));
        return;
    }
    struct State {
        foundation::MainQueueDriver::Clock::time_point start;
        double duration;
        std::function<void(double)> apply;
        std::function<void()> completion;
    };
    auto driver = foundation::DispatchQueue::mainDriver();
    auto state = std::make_shared<State>(
        State{driver->now(), duration, std::move(apply), std::move(completion)});
    // The starting state is applied before this call returns, without waiting for the first frame.
    state->apply(0.0);
    scheduleFrame(std::move(state));
}

// zeta is the damping ratio; below 1 the spring oscillates. The defaults give omega 10 and zeta
// 0.5, so decay is 5 and the result is ln(1000) / 5, about 1.38 s. Without damping the motion
// would not settle, hence the limit of 10 s.
double SpringAnimation::settlingDuration() const {
    const double omega = std::sqrt(stiffness / mass);
    const double zeta = damping / (2 * std::sqrt(stiffness * mass));
    // Time for the envelope to fall below a thousandth of the travel.
    const double decay = zeta < 1 ? zeta * omega : omega;
    if (decay <= 0) {
        return 10.0;
    }
    return std::min(10.0, std::log(1000.0) / decay);
}

// Solves the spring in closed form, so any time can be asked for in any order. x is the remaining
// distance: 1 at the start gives fromValue, 0 gives toValue. A positive initialVelocity heads for
// the target, so it enters with a minus sign. Ratios of 1 and above share the critically damped
// formula, which has no division by wd.
double SpringAnimation::valueAt(double t) const {
    const double omega = std::sqrt(stiffness / mass);
    const double zeta = damping / (2 * std::sqrt(stiffness * mass));
    const double x0 = 1.0;  // displacement from the target, in units of the travel
    const double v0 = -initialVelocity;
    double x;
    if (zeta < 1) {
        const double wd = omega * std::sqrt(1 - zeta * zeta);
        x = std::exp(-zeta * omega * t) *
            (x0 * std::cos(wd * t) + (zeta * omega * x0 + v0) / wd * std::sin(wd * t));
    } else {
        x = std::exp(-omega * t) * (x0 + (v0 + omega * x0) * t);
    }
    return toValue + (fromValue - toValue) * x;
}

void SpringAnimation::run(std::function<void(double)> apply,
                          std::function<void()> completion) const {
    const double total = duration > 0 ? duration : settlingDuration();
    // Copied because the frames outlive this call and perhaps the caller's struct.
    const SpringAnimation spring = *this;
    AnimationContext::drive(
        autoreverses ? 2 * total : total,
        [spring, total, apply = std::move(apply)](double t) {
            // At the settling time the spring is only near its target, so the last frame sets the
            // exact value; a reversing run ends where it began.
            if (t >= 1) {
                apply(spring.autoreverses ? spring.fromValue : spring.toValue);
                return;
            }
            double seconds = t * (spring.autoreverses ? 2 * total : total);
            // The way back replays the same curve in reverse: with a total of 1 s, progress 0.75
            // is 1.5 s and is read at 0.5 s.
            if (seconds > total) {
                seconds = 2 * total - seconds;
            }
            apply(spring.valueAt(seconds));
        },
        std::move(completion));
}

// Opacity lives in a graphics effect, of which a widget holds one. An alpha below 1 therefore
// replaces an effect of another kind, while 1 and above leave such an effect alone.
void setAlphaValue(QWidget& view, double alpha) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view.graphicsEffect());
    if (alpha >= 1.0) {
        if (effect) {
            view.setGraphicsEffect(nullptr);
        }
        return;
    }
    if (!effect) {
        effect = new QGraphicsOpacityEffect;
        view.setGraphicsEffect(effect);
    }
    effect->setOpacity(std::max(0.0, alpha));
}

double alphaValue(const QWidget& view) {
    const auto* effect = qobject_cast<const QGraphicsOpacityEffect*>(view.graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

}  // namespace appkit
