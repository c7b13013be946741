#pragma once

#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>

namespace rlottie {
class Animation;
}

namespace appkit {

// Plays a Lottie animation from the bundle's animations folder through rlottie. Loaded
// animations are shared by name; frames advance on the main queue.
class AnimationView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AnimationView)
public:
    enum class ContentMode { scaleToFill, scaleAspectFit, scaleAspectFill, center };
    enum class LoopMode { playOnce, loop, autoReverse, repeat };
    using Completion = std::function<void(bool finished)>;

    explicit AnimationView(QWidget* parent = nullptr);
    ~AnimationView() override;

    // False (and an empty view) when there is no such animation or it does not parse.
    bool setAnimation(const QString& name);
    bool hasAnimation() const { return animation_ != nullptr; }
    static std::shared_ptr<rlottie::Animation> named(const QString& name);
    static void clearCache();

    void setContentMode(ContentMode mode);
    ContentMode contentMode() const { return contentMode_; }
    void setLoopMode(LoopMode mode, int repeatCount = 1);
    LoopMode loopMode() const { return loopMode_; }
    void setAnimationSpeed(double speed) { speed_ = speed > 0 ? speed : 1.0; }

    void play(Completion completion = {});
    void pause();
    // Stops, shows the first frame and reports the play as unfinished.
    void stop();
    bool isAnimationPlaying() const { return playing_; }
    int currentFrame() const { return frame_; }
    void setCurrentFrame(int frame);
    int totalFrames() const;
    double frameRate() const;
    QImage renderedFrame() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void scheduleTick();
    void tick();
    void finish(bool finished);
    QRect targetRect() const;

    std::shared_ptr<rlottie::Animation> animation_;
    ContentMode contentMode_ = ContentMode::scaleAspectFit;
    LoopMode loopMode_ = LoopMode::playOnce;
    int repeatCount_ = 1;
    double speed_ = 1.0;
    int frame_ = 0;
    int direction_ = 1;
    int passes_ = 0;
    bool playing_ = false;
    unsigned generation_ = 0;
    Completion completion_;
    mutable QImage cache_;
    mutable int cachedFrame_ = -1;
};

}  // namespace appkit
