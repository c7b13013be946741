#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

namespace appkit {

class PresentationAnimator;
class Storyboard;
class StoryboardSegue;
class Window;

// Owns a view loaded once on first use, hears will/did appear each time the view is shown,
// holds children and presents other controllers (by animator, or as a sheet).
class ViewController : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ViewController)
public:
    explicit ViewController(QObject* parent = nullptr);
    ~ViewController() override;

    QWidget* view();
    bool isViewLoaded() const { return view_ != nullptr; }
    // Replaces the view; the controller owns a view that has no parent widget.
    void setView(QWidget* view);
    Window* window() const;

    QString identifier() const { return identifier_; }
    void setIdentifier(const QString& identifier) { identifier_ = identifier; }
    Storyboard* storyboard() const { return storyboard_; }
    void setStoryboard(Storyboard* storyboard) { storyboard_ = storyboard; }

    ViewController* parentViewController() const { return parentController_; }
    const QList<ViewController*>& childViewControllers() const { return children_; }
    void addChildViewController(ViewController* child);
    void removeFromParentViewController();

    void presentViewController(ViewController* controller,
                               std::shared_ptr<PresentationAnimator> animator);
    // Wraps the controller in a non-resizable window shown as a sheet on this view's window,
    // or application-modal when this view has no window.
    void presentViewControllerAsSheet(ViewController* controller);
    void dismissViewController(ViewController* controller);
    void dismiss();
    ViewController* presentingViewController() const { return presenting_; }
    QList<ViewController*> presentedViewControllers() const;

    // Looks the segue up in the storyboard; prepareForSegue runs before the destination shows.
    bool performSegue(const QString& identifier, QObject* sender = nullptr);
    virtual bool shouldPerformSegue(const QString& identifier, QObject* sender);
    virtual void prepareForSegue(StoryboardSegue& segue, QObject* sender);

protected:
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear() {}
    virtual void viewDidAppear() {}
    virtual void viewWillDisappear() {}
    virtual void viewDidDisappear() {}

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Presentation { none, animator, sheet };

    QPointer<QWidget> view_;
    bool loading_ = false;
    bool appeared_ = false;
    QString identifier_;
    Storyboard* storyboard_ = nullptr;
    QPointer<ViewController> parentController_;
    QList<ViewController*> children_;
    QPointer<ViewController> presenting_;
    QList<QPointer<ViewController>> presented_;
    Presentation presentation_ = Presentation::none;
    std::shared_ptr<PresentationAnimator> animator_;
    QPointer<Window> sheetWindow_;
};

}  // namespace appkit
