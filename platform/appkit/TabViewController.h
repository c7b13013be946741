#pragma once

#include "appkit/ViewController.h"

namespace appkit {

// Shows one child controller at a time. With the cross-fade transition the selected index
// changes when the fade has finished, as AppKit reports it.
class TabViewController : public ViewController {
    Q_OBJECT
    Q_PROPERTY(int selectedTabViewItemIndex READ selectedTabViewItemIndex WRITE
                   setSelectedTabViewItemIndex NOTIFY selectedTabViewItemIndexChanged)
public:
    enum class Transition { none, crossfade };

    explicit TabViewController(QObject* parent = nullptr);

    void addTabViewItem(ViewController* controller);
    int tabCount() const { return static_cast<int>(childViewControllers().size()); }
    int selectedTabViewItemIndex() const { return selected_; }
    void setSelectedTabViewItemIndex(int index);
    void setTransition(Transition transition) { transition_ = transition; }
    Transition transition() const { return transition_; }
    static constexpr double crossfadeDuration = 0.25;

signals:
    void selectedTabViewItemIndexChanged(int index);

protected:
    void loadView() override;

private:
    void place(ViewController* controller);
    void finishSelection(int index);

    int selected_ = -1;
    int target_ = -1;
    Transition transition_ = Transition::none;
};

}  // namespace appkit
