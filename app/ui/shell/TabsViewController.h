#pragma once

#include "appkit/ViewController.h"
#include "foundation/NotificationCenter.h"
#include "shell/AppMainViewController.h"

#include <QPointer>
#include <QPushButton>

#include <array>

namespace korvex {

// The column of page buttons. A click, or "AppShowController" naming a page, selects the
// page's button and posts "OpenViewController" for the page container.
class TabsViewController final : public appkit::ViewController {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TabsViewController)
    Q_PROPERTY(bool hideTresslyAddon READ hideTresslyAddon NOTIFY hideTresslyAddonChanged)
public:
    using Tab = AppMainViewController::Tab;
    static constexpr int tabBarWidth = 72;

    explicit TabsViewController(QObject* parent = nullptr);
    ~TabsViewController() override;

    QPushButton* button(Tab tab) const;
    QPushButton* currentlySelectedTab() const { return currentlySelectedTab_; }
    bool hideTresslyAddon() const { return hideTresslyAddon_; }

    void selectTab(QPushButton* button);

signals:
    void hideTresslyAddonChanged(bool hidden);

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;

private:
    void showControllerNotification(const foundation::Notification& notification);
    void refreshAddonFlags();

    std::array<QPointer<QPushButton>, AppMainViewController::tabCount> buttons_{};
    QPointer<QPushButton> currentlySelectedTab_;
    bool hideTresslyAddon_ = true;
    std::vector<foundation::ObserverToken> observers_;
};

}  // namespace korvex
