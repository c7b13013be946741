/*
 * Ties a lazily made widget to a controller: the first view() call builds it, and an event filter
 * on it turns show and hide events into the appear callbacks. Controllers are linked in two
 * separate ways, parent with child and presenter with presented, and both ends of a link are
 * updated together. Presenting records the link before anything is shown, and dismissing clears it
 * before anything is taken down, so a repeated or nested dismiss does nothing.
 */
#include "appkit/ViewController.h"

#include "appkit/PresentationAnimator.h"
#include "appkit/Storyboard.h"
#include "appkit/StoryboardSegue.h"
#include "appkit/Window.h"

#include <QEvent>

namespace appkit {

ViewController::ViewController(QObject* parent) : QObject(parent) {}

ViewController::~ViewController() {
    // Presented controllers may outlive this one; with the link cleared they can be presented
    // again elsewhere.
    for (auto& presented : presented_) {
        if (presented) {
            presented->presenting_ = nullptr;
        }
    }
    if (sheetWindow_) {
        sheetWindow_->setContentView(nullptr);
        sheetWindow_->deleteLater();
    }
    if (parentController_) {
        // children_ holds plain pointers, so an entry left behind would dangle.
        parentController_->children_.removeAll(this);
    }
    if (view_) {
        view_->removeEventFilter(this);
        // A view placed inside another widget belongs to that widget; only one without a parent is
        // deleted here.
        if (!view_->parentWidget()) {
            delete view_;
        }
    }
}

QWidget* ViewController::view() {
    // loading_ stops a loadView that itself calls view() from starting over; such a call gets
    // whatever is set so far, possibly null. It is cleared before viewDidLoad, where view()
    // already returns the finished view.
    if (!view_ && !loading_) {
        loading_ = true;
        loadView();
        if (!view_) {
            setView(new QWidget);
        }
        loading_ = false;
        viewDidLoad();
    }
    return view_;
}

void ViewController::setView(QWidget* view) {
    if (view_ == view) {
        return;
    }
    if (view_) {
        view_->removeEventFilter(this);
    }
    view_ = view;
    if (view_) {
        view_->installEventFilter(this);
    }
}

void ViewController::loadView() {
    setView(new QWidget);
}

// Reads view_ directly, so asking for the window does not load the view.
Window* ViewController::window() const {
    if (!view_) {
        return nullptr;
    }
    for (QWidget* w = view_; w; w = w->parentWidget()) {
        if (auto* window = qobject_cast<Window*>(w)) {
            return window;
        }
    }
    return nullptr;
}

bool ViewController::eventFilter(QObject* watched, QEvent* event) {
    // Spontaneous events come from the window system, such as minimising and restoring, and do not
    // count as appearing. appeared_ drops repeated shows and hides, and the callbacks run before
    // the widget handles the event itself.
    if (watched == view_ && !event->spontaneous()) {
        if (event->type() == QEvent::Show && !appeared_) {
            appeared_ = true;
            viewWillAppear();
            viewDidAppear();
        } else if (event->type() == QEvent::Hide && appeared_) {
            appeared_ = false;
            viewWillDisappear();
            viewDidDisappear();
        }
    }
    return QObject::eventFilter(watched, event);
}

void ViewController::addChildViewController(ViewController* child) {
    if (!child || child == this || child->parentController_ == this) {
        return;
    }
    // Leaves the former parent's list first, so a controller sits in one list at a time.
    child->removeFromParentViewController();
    child->parentController_ = this;
    child->setParent(this);
    children_.append(child);
}

void ViewController::removeFromParentViewController() {
    // Only the controller link is cut. The QObject parent set by addChildViewController stays, so
    // the former parent still deletes this controller unless it is given another parent.
    if (parentController_) {
        parentController_->children_.removeAll(this);
        parentController_ = nullptr;
    }
}

QList<ViewController*> ViewController::presentedViewControllers() const {
    QList<ViewController*> list;
    for (const auto& presented : presented_) {
        if (presented) {
            list.append(presented);
        }
    }
    return list;
}

void ViewController::presentViewController(ViewController* controller,
                                           std::shared_ptr<PresentationAnimator> animator) {
    if (!controller || controller->presenting_ || !animator) {
        return;
    }
    controller->presenting_ = this;
    controller->presentation_ = Presentation::animator;
    // The animator stays with the controller, so the same one undoes the presentation in
    // dismissViewController.
    controller->animator_ = animator;
    presented_.append(controller);
    animator->animatePresentation(*controller, *this);
}

void ViewController::presentViewControllerAsSheet(ViewController* controller) {
    if (!controller || controller->presenting_) {
        return;
    }
    controller->presenting_ = this;
    controller->presentation_ = Presentation::sheet;
    presented_.append(controller);
    if (!controller->parent()) {
        controller->setParent(this);
    }
    auto* sheet = new Window;
    sheet->setContentView(controller->view());
    sheet->adjustSize();
    sheet->setResizable(false);
    // Stored before the sheet begins, so a dismiss during that call already finds the window.
    controller->sheetWindow_ = sheet;
    if (auto* host = window()) {
        host->beginSheet(sheet);
    } else {
        Window::beginAppModal(sheet);
    }
}

void ViewController::dismiss() {
    if (presenting_) {
        presenting_->dismissViewController(this);
    }
}

void ViewController::dismissViewController(ViewController* controller) {
    if (!controller || controller->presenting_ != this) {
        return;
    }
    presented_.removeAll(controller);
    controller->presenting_ = nullptr;
    const auto presentation = std::exchange(controller->presentation_, Presentation::none);
    if (presentation == Presentation::animator) {
        // Moved to a local, which keeps the animator alive through the call while the controller
        // is already free for a new presentation.
        auto animator = std::move(controller->animator_);
        animator->animateDismissal(*controller, *this);
    } else if (presentation == Presentation::sheet) {
        if (auto* sheet = controller->sheetWindow_.data()) {
            controller->sheetWindow_ = nullptr;
            sheet->endSheetSession(modalResponseStop);
            sheet->setContentView(nullptr);
            sheet->deleteLater();
        }
    }
}

bool ViewController::shouldPerformSegue(const QString&, QObject*) {
    return true;
}

void ViewController::prepareForSegue(StoryboardSegue&, QObject*) {}

// Each refusal comes before prepareForSegue, so that hook runs only for a segue that is then
// performed.
bool ViewController::performSegue(const QString& identifier, QObject* sender) {
    if (!storyboard_ || !shouldPerformSegue(identifier, sender)) {
        return false;
    }
    auto segue = storyboard_->makeSegue(identifier, *this);
    if (!segue) {
        return false;
    }
    prepareForSegue(*segue, sender);
    segue->perform();
    return true;
}

}  // namespace appkit
