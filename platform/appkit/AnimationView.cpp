/*
 * Loads Lottie files by name, steps a frame number with delayed main-queue ticks and paints that
 * frame as an image. Playback is a chain of single ticks: each moves the frame, decides past
 * either end whether to wrap, turn round or finish, and queues the next. A generation counter,
 * raised by pausing and finishing, makes ticks queued earlier do nothing. Parsed animations are
 * shared between views, while position, direction and the rendered image belong to each view.
 */
#include "appkit/AnimationView.h"

#include "appkit/Animation.h"
#include "foundation/Bundle.h"
#include "foundation/DispatchQueue.h"

#include <rlottie.h>

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPointer>

namespace appkit {

namespace {

// The map has no lock of its own, so loading and clearing belong on one thread.
QHash<QString, std::shared_ptr<rlottie::Animation>>& animationCache() {
    static QHash<QString, std::shared_ptr<rlottie::Animation>> cache;
    return cache;
}

}  // namespace

AnimationView::AnimationView(QWidget* parent) : QWidget(parent) {}

AnimationView::~AnimationView() = default;

// A name must stand for a single file in the animations folder, so a slash or a leading dot is
// refused. Only a successful parse is remembered; after a failure the next call reads the file
// again.
std::shared_ptr<rlottie::Animation> AnimationView::named(const QString& name) {
    if (name.isEmpty() || name.contains('/') || name.startsWith('.')) {
        return nullptr;
    }
    auto& cache = animationCache();
    if (const auto it = cache.constFind(name); it != cache.constEnd()) {
        return *it;
    }
    const auto path = foundation::Bundle::main().resourceDirectory() / "animations" /
                      (name.toStdString() + ".json");
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly)) {
        return nullptr;
    }
    const QByteArray json = file.readAll();
    // Each load is parsed afresh: rlottie's own cache would hand back an older parse.
    std::shared_ptr<rlottie::Animation> animation =
        rlottie::Animation::loadFromData(json.toStdString(), name.toStdString(), "", false);
    if (animation) {
        cache.insert(name, animation);
    }
    return animation;
}

// Drops only the cache's references: a view already showing an animation keeps it, and the next
// load by name reads the file afresh.
void AnimationView::clearCache() {
    animationCache().clear();
}

bool AnimationView::setAnimation(const QString& name) {
    // The old play reports false before anything changes, so its completion still sees the
    // previous animation.
    if (playing_) {
        finish(false);
    }
    animation_ = named(name);
    frame_ = 0;
    // The new animation may have the same frame number and size as the old, and the image cache
    // could not tell them apart.
    cachedFrame_ = -1;
    update();
    return animation_ != nullptr;
}

void AnimationView::setContentMode(ContentMode mode) {
    contentMode_ = mode;
    cachedFrame_ = -1;
    update();
}

void AnimationView::setLoopMode(LoopMode mode, int repeatCount) {
    loopMode_ = mode;
    repeatCount_ = std::max(1, repeatCount);
}

int AnimationView::totalFrames() const {
    return animation_ ? static_cast<int>(animation_->totalFrame()) : 0;
}

double AnimationView::frameRate() const {
    // Never zero or negative, because the tick delay divides by it.
    return animation_ && animation_->frameRate() > 0 ? animation_->frameRate() : 30.0;
}

void AnimationView::setCurrentFrame(int frame) {
    frame_ = std::clamp(frame, 0, std::max(0, totalFrames() - 1));
    update();
}

// A play still running reports false before the new completion is stored, or the new one would get
// that answer. With no animation the completion is called with false before this returns.
void AnimationView::play(Completion completion) {
    if (playing_) {
        finish(false);
    }
    completion_ = std::move(completion);
    if (!animation_) {
        finish(false);
        return;
    }
    playing_ = true;
    direction_ = 1;
    passes_ = 0;
    // A view resting on its last frame starts over; from any other frame it continues, which is
    // how playing resumes after pause().
    if (frame_ >= totalFrames() - 1) {
        frame_ = 0;
    }
    if (AnimationContext::isInstant()) {
        frame_ = totalFrames() - 1;
        update();
        // Looping and reversing have no end to report, so in instant mode they stay marked as
        // playing on the last frame, with no ticks.
        if (loopMode_ == LoopMode::playOnce || loopMode_ == LoopMode::repeat) {
            QPointer<AnimationView> self(this);
            const unsigned generation = generation_;
            foundation::DispatchQueue::main().async([self, generation] {
                if (self && self->generation_ == generation && self->playing_) {
                    self->finish(true);
                }
            });
        }
        return;
    }
    scheduleTick();
}

// Keeps the frame and the stored completion, and reports nothing. The raised generation discards
// the tick already queued.
void AnimationView::pause() {
    playing_ = false;
    ++generation_;
}

void AnimationView::stop() {
    if (playing_) {
        finish(false);
    }
    frame_ = 0;
    update();
}

void AnimationView::finish(bool finished) {
    playing_ = false;
    ++generation_;
    // Moved out before the call because the completion may start another play, which stores a
    // completion of its own.
    auto completion = std::move(completion_);
    completion_ = nullptr;
    if (completion) {
        completion(finished);
    }
}

// At 30 frames per second and speed 2 the delay is 1/60 s. The tick runs only if the view still
// exists and the play that queued it is still current.
void AnimationView::scheduleTick() {
    QPointer<AnimationView> self(this);
    const unsigned generation = generation_;
    foundation::DispatchQueue::main().asyncAfter(
        std::chrono::duration<double>(1.0 / (frameRate() * speed_)), [self, generation] {
            if (self && self->generation_ == generation && self->playing_) {
                self->tick();
            }
        });
}

void AnimationView::tick() {
    const int last = totalFrames() - 1;
    frame_ += direction_;
    if (frame_ > last || frame_ < 0) {
        ++passes_;
        switch (loopMode_) {
        case LoopMode::playOnce:
            frame_ = last;
            update();
            finish(true);
            return;
        case LoopMode::repeat:
            // With a count of 3 the first two passes wrap to frame 0 and the third ends on the
            // last frame.
            if (passes_ >= repeatCount_) {
                frame_ = last;
                update();
                finish(true);
                return;
            }
            frame_ = 0;
            break;
        case LoopMode::loop:
            frame_ = 0;
            break;
        case LoopMode::autoReverse:
            direction_ = -direction_;
            // The end frame has just been shown, so the turn skips it: with 5 frames, stepping to
            // 5 goes to 3, and stepping to -1 goes to 1. The bounds keep a single-frame animation
            // on 0.
            frame_ = direction_ > 0 ? std::min(1, last) : std::max(0, last - 1);
            break;
        }
    }
    update();
    scheduleTick();
}

QRect AnimationView::targetRect() const {
    if (!animation_) {
        return {};
    }
    std::size_t w = 0, h = 0;
    animation_->size(w, h);
    const QSize natural(static_cast<int>(w), static_cast<int>(h));
    if (natural.isEmpty()) {
        return rect();
    }
    QSize size;
    switch (contentMode_) {
    case ContentMode::scaleToFill:
        return rect();
    case ContentMode::scaleAspectFit:
        size = natural.scaled(this->size(), Qt::KeepAspectRatio);
        break;
    case ContentMode::scaleAspectFill:
        size = natural.scaled(this->size(), Qt::KeepAspectRatioByExpanding);
        break;
    case ContentMode::center:
        size = natural;
        break;
    }
    // Filling can exceed the view and give a negative offset: a 100x100 animation in a 200x100
    // view becomes 200x200 at y -50, and painting clips the rest.
    return QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

QImage AnimationView::renderedFrame() const {
    const QRect target = targetRect();
    if (!animation_ || target.isEmpty()) {
        return {};
    }
    // Frame and size are the whole cache key; any other change to the picture must set
    // cachedFrame_ to -1.
    if (cachedFrame_ != frame_ || cache_.size() != target.size()) {
        // rlottie writes premultiplied 32-bit ARGB, so it can render straight into this image's
        // memory.
        cache_ = QImage(target.size(), QImage::Format_ARGB32_Premultiplied);
        cache_.fill(Qt::transparent);
        rlottie::Surface surface(reinterpret_cast<std::uint32_t*>(cache_.bits()),
                                 static_cast<std::size_t>(cache_.width()),
                                 static_cast<std::size_t>(cache_.height()),
                                 static_cast<std::size_t>(cache_.bytesPerLine()));
        animation_->renderSync(static_cast<std::size_t>(frame_), surface);
        cachedFrame_ = frame_;
    }
    return cache_;
}

void AnimationView::paintEvent(QPaintEvent*) {
    const QImage image = renderedFrame();
    if (image.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.setClipRect(rect());
    painter.drawImage(targetRect().topLeft(), image);
}

}  // namespace appkit
