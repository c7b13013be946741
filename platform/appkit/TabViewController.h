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
    // Where the items' views are laid out: the view itself unless a subclass's loadView puts
    // a grid host of its own inside a larger view (a bar of item buttons above, say).
    void setItemArea(QWidget* area) { itemArea_ = area; }
    // Around every change of the selected item (the index is the incoming one).
    virtual void tabViewWillSelectItem(int index) { Q_UNUSED(index); }
    virtual void tabViewDidSelectItem(int index) { Q_UNUSED(index); }

private:
    void place(ViewController* controller);
    void finishSelection(int index);

    QPointer<QWidget> itemArea_;
    int selected_ = -1;
    int target_ = -1;
    Transition transition_ = Transition::none;
};

}  // namespace appkit
