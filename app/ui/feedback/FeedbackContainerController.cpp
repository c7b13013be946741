/*
 * Keeps a round feedback button in a corner of the dashboard and opens or closes the feedback
 * prompt with it. Clicks and notifications feed the model, on the main thread; the model's change
 * callback then runs sync, which compares what the model wants with what is on screen and
 * presents, dismisses and animates to match. The corner view places itself against its parent and
 * cuts its mask to its visible children, so the rest of its rectangle lets clicks through. Sync
 * does nothing until the view is loaded, and shows the view only once it has a parent.
 */
#include "feedback/FeedbackContainerController.h"

#include <QEvent>
#include <QMouseEvent>
#include <QDynamicPropertyChangeEvent>
#include <QPainter>
#include <QPointer>
#include <QRegion>

#include <algorithm>
#include <cmath>

#include "appkit/Animation.h"
#include "appkit/AnimationView.h"
#include "appkit/StoryboardSegue.h"
#include "engine/Kelvo.h"
#include "engine/KelvoNotificationName.h"
#include "foundation/DispatchQueue.h"
#include "kelvosdk/KelvoManager.h"
#include "feedback/DashboardFeedbackController.h"

namespace korvex {

namespace {

constexpr int buttonSize = 44;
// From the dashboard's top (where the prompt opens, over the slogan) down to the button
// beside the connect ring.
constexpr QSize cornerSize{312, 330};

// The round button under the star.
class FeedbackButton final : public QWidget {
public:
    using QWidget::QWidget;
    std::function<void()> clicked;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(59, 75, 120), 1.5));
        painter.setBrush(QColor(31, 43, 77));
        // The inset leaves room for the pen, which would otherwise be cut off at the widget's
        // edge.
        painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Acting on release inside the rectangle lets the user drag off the button to change their
        // mind. An unset callback is skipped.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && clicked) clicked();
    }
};

// A corner of the dashboard: it takes clicks only where its children show, and keeps to the
// bottom right of its parent, below the widget its "keepBelow" property names (the page's
// notification bar) while that one shows.
class CornerView final : public QWidget {
public:
    using QWidget::QWidget;
    std::function<void()> parentChanged;

protected:
    bool event(QEvent* event) override {
        switch (event->type()) {
        case QEvent::DynamicPropertyChange:
            if (static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == "keepBelow") {
                // The filter moves from the old widget to the new one. A property that holds no
                // widget casts to null, and the view then keeps just its plain top margin.
                if (above_) above_->removeEventFilter(this);
                above_ = qobject_cast<QWidget*>(property("keepBelow").value<QObject*>());
                if (above_) above_->installEventFilter(this);
                place();
            }
            break;
        case QEvent::ParentChange:
            // Watching the parent is how the view follows its resizing. When the parent was taken
            // away there is nothing to place against, but the callback below still runs.
            if (parentWidget()) {
                parentWidget()->installEventFilter(this);
                place();
            }
            if (parentChanged) parentChanged();
            break;
        case QEvent::ChildAdded:
            // The child may still be under construction here, so nothing beyond its QWidget part
            // can be relied on. Watching it keeps the mask in step with its moves, resizes, shows
            // and hides.
            if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()))
                child->installEventFilter(this);
            updateMask();
            break;
        case QEvent::ChildRemoved:
            updateMask();
            break;
        default:
            break;
        }
        // The cases above just observe; the base class still has to handle the event.
        return QWidget::event(event);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // One filter serves three kinds of widget: the parent, the bar to stay below, and
        // otherwise a child. It returns false throughout, so the events still reach their targets.
        if (watched == parentWidget()) {
            if (event->type() == QEvent::Resize) place();
            return false;
        }
        if (watched == above_) {
            if (event->type() == QEvent::Resize || event->type() == QEvent::Move || event->type() == QEvent::Show ||
                event->type() == QEvent::Hide)
                place();
            return false;
        }
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            updateMask();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void place() {
        auto* parent = parentWidget();
        if (!parent) return;
        // The button sits beside the connect ring, level with its middle, never over it; the
        // prompt opens at the top, over the slogan, where no fact of the connection is.
        const int bottom = std::clamp(parent->height() * 53 / 100, std::min(buttonSize, parent->height()),
                                      parent->height());
        // A shown bar keeps the prompt below it: the bar's text is what the user must read.
        int top = 4;
        // The bar need not share this view's parent, so its lower edge goes through global
        // coordinates. Asking for visibility relative to the parent gives the right answer even
        // while the whole page is hidden.
        if (above_ && above_->isVisibleTo(parent))
            top = std::max(top, parent->mapFromGlobal(above_->mapToGlobal(QPoint(0, above_->height()))).y() + 4);
        // In a parent of 400 by 600, bottom is 318 and top is 4, so the size is 312 by 314 and the
        // view sits at (80, 4). A bar ending at y 40 moves top to 44 and cuts the height to 274.
        // The height never drops below the button's, however little room is left.
        const QSize size(std::min(cornerSize.width(), parent->width() - 16),
                         std::max(buttonSize, std::min(cornerSize.height(), bottom - top)));
        setGeometry(QRect(QPoint(parent->width() - 8 - size.width(), bottom - size.height()), size));
        // The button is pinned to the lower right corner, so it stays put while the view's height
        // changes above it.
        if (auto* button = findChild<QWidget*>("feedbackButton", Qt::FindDirectChildrenOnly))
            button->move(size.width() - buttonSize, size.height() - buttonSize);
        raise();
    }
    // Becomes null by itself when the bar is deleted, which place() reads as no bar.
    QPointer<QWidget> above_;

    void updateMask() {
        QRegion shown;
        for (auto* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (child->isVisibleTo(this)) shown += child->geometry();
        // An empty region would lift the mask altogether.
        if (shown.isEmpty()) shown = QRegion(0, 0, 1, 1);
        // The mask limits both painting and mouse input; outside it, clicks go to the widgets
        // underneath.
        setMask(shown);
    }
};

}  // namespace

FeedbackContainerController::FeedbackContainerController(QObject* parent)
    : appkit::ViewController(parent),
      model_(AppPreferences::makeStandard(), PreservedPreferences::makeStandard()) {
    setIdentifier(identifier);
}

FeedbackContainerController::~FeedbackContainerController() = default;

void FeedbackContainerController::loadView() {
    auto* view = new CornerView;
    view->setObjectName("feedbackContainer");
    view->resize(cornerSize);
    auto* button = new FeedbackButton(view);
    button->setObjectName("feedbackButton");
    button->setCursor(Qt::PointingHandCursor);
    button->setGeometry(cornerSize.width() - buttonSize, cornerSize.height() - buttonSize, buttonSize, buttonSize);
    button->clicked = [this] { feedbackButtonClicked(); };
    feedbackButton = button;
    // Hidden by choice, so that a page shown later does not show it along with itself.
    view->setVisible(false);
    // Being taken into the dashboard is what first allows the view to show, so the state is
    // applied again at that moment.
    view->parentChanged = [this] { sync(); };
    setView(view);
}

void FeedbackContainerController::viewDidLoad() {
    setUpAnimationView();
    // The handlers below need only change the model; the screen follows through this callback.
    model_.setOnChange([this] { sync(); });
    QPointer<FeedbackContainerController> self(this);
    auto onMain = [self](std::function<void(FeedbackContainerController&)> work) {
        // On the main thread the work runs at once, within the post itself; from other threads it
        // is queued.
        if (foundation::DispatchQueue::isMainThread()) {
            if (self) work(*self);
            return;
        }
        foundation::DispatchQueue::main().async([self, work = std::move(work)] {
            // Checked when the queued work runs, since the controller may be gone by then.
            if (self) work(*self);
        });
    };
    auto& center = foundation::NotificationCenter::defaultCenter();
    // The engine posts from the SDK's threads; the view work happens on the main thread.
    observers_.push_back(center.addObserver(
        std::string(KelvoNotificationName::KelvoVPNStateNotification), [onMain](const foundation::Notification& n) {
            // The pointer form of any_cast gives null for a different payload type, and such a
            // notification is ignored.
            const auto* info = std::any_cast<Kelvo::ConnectionInfo>(&n.object);
            if (!info) return;
            // The state is copied into the work, because the notification is just a reference and
            // the work may run after the post has returned.
            onMain([state = info->state](FeedbackContainerController& c) { c.model_.connectionStateChanged(state); });
        }));
    observers_.push_back(center.addObserver(
        std::string(KelvoNotificationName::KelvoSDKInitialized), [onMain](const foundation::Notification&) {
            onMain([](FeedbackContainerController& c) {
                auto manager = kelvosdk::KelvoManager::sharedInstance();
                // Without a manager the model is told status 0.
                c.model_.sdkInitialized(manager ? manager->getCurrentVPNStatus() : 0);
            });
        }));
    observers_.push_back(center.addObserver(DashboardFeedbackController::givenNotification,
                                            [onMain](const foundation::Notification&) {
                                                onMain([](FeedbackContainerController& c) { c.model_.feedbackGiven(); });
                                            }));
    observers_.push_back(
        center.addObserver("ConnectionDetailOpen", [onMain](const foundation::Notification& n) {
            const auto* open = std::any_cast<bool>(&n.object);
            if (!open) return;
            onMain([open = *open](FeedbackContainerController& c) { c.model_.connectionDetailOpened(open); });
        }));
    // Applies the model's present state once, without waiting for a first notification.
    sync();
}

void FeedbackContainerController::setUpAnimationView() {
    // As a child of the button, the animation moves along whenever the button is placed anew.
    feedbackAnimationView = new appkit::AnimationView(feedbackButton);
    feedbackAnimationView->setObjectName("buttonFeedback");
    feedbackAnimationView->setAccessibleName("buttonFeedback");
    feedbackAnimationView->setAnimation(animationName);
    feedbackAnimationView->setGeometry(feedbackButton->rect().adjusted(6, 6, -6, -6));
    feedbackAnimationView->setContentMode(appkit::AnimationView::ContentMode::scaleAspectFit);
    feedbackAnimationView->setLoopMode(appkit::AnimationView::LoopMode::playOnce);
    feedbackAnimationView->setAnimationSpeed(1.0);
    // Clicks belong to the button under it.
    feedbackAnimationView->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void FeedbackContainerController::feedbackButtonClicked() { model_.buttonClicked(); }

void FeedbackContainerController::prepareForSegue(appkit::StoryboardSegue& segue, QObject* sender) {
    appkit::ViewController::prepareForSegue(segue, sender);
    // Keeps hold of the prompt, which promptPresented looks up and sync later dismisses.
    showingController_ = segue.destinationController();
}

bool FeedbackContainerController::promptPresented() const {
    // The pointer alone is not enough: a dismissed prompt may still exist, so it must also be
    // among the presented controllers.
    return showingController_ && presentedViewControllers().contains(showingController_.data());
}

void FeedbackContainerController::sync() {
    if (!isViewLoaded()) return;
    // Until the dashboard takes it in, a shown view would be a window of its own.
    if (view()->parentWidget()) view()->setVisible(!model_.hidden());
    // Comparing the wanted state with the actual one makes repeated calls do nothing when the two
    // already agree.
    const bool presented = promptPresented();
    if (model_.promptOpen() && !presented) {
        // The opening animation plays only if the segue went through.
        if (performSegue(segueFeedback)) playAnimation(0.0, 1.0);
    } else if (!model_.promptOpen() && presented) {
        dismissViewController(showingController_);
        playAnimation(0.5, 0.0);
    }
}

void FeedbackContainerController::playAnimation(double from, double to) {
    if (!feedbackAnimationView || !feedbackAnimationView->hasAnimation()) return;
    // Frames count from 0, so 61 frames make 60 the last index.
    const int last = std::max(0, feedbackAnimationView->totalFrames() - 1);
    // The fallback rate avoids dividing by zero below.
    const double rate = feedbackAnimationView->frameRate() > 0 ? feedbackAnimationView->frameRate() : 30.0;
    // With 60 as the last index at 30 frames a second, opening from 0 to 1 takes 2 seconds, and
    // closing from 0.5 to 0 takes 0.5 * 60 / 30 = 1 second.
    const double duration = std::abs(to - from) * last / rate;
    QPointer<appkit::AnimationView> animation(feedbackAnimationView);
    // Maps progress to a frame: halfway through closing, 0.25 * 60 gives frame 15.
    auto frameAt = [last, from, to](double t) { return static_cast<int>(std::lround((from + (to - from) * t) * last)); };
    appkit::AnimationContext::drive(
        duration,
        [animation, frameAt](double t) {
            if (animation) animation->setCurrentFrame(frameAt(t));
        },
        [animation, frameAt] {
            // Lands on the exact end frame, even if the last step stopped short of it.
            if (animation) animation->setCurrentFrame(frameAt(1.0));
        });
}

}  // namespace korvex
