#pragma once

#include "appkit/ViewController.h"
#include "foundation/NotificationCenter.h"
#include "shell/AppMainViewController.h"
#include "shell/TabsModel.h"

#include <QAction>
#include <QPointer>
#include <QPushButton>

#include <array>

namespace korvex {

// The column of page buttons. A click, or "AppShowController" naming a page, selects the
// page's button and posts "OpenViewController" for the page container. The add-on button
// selects no page: it opens the password manager's web app, or offers the add-on. The
// Settings button's menu and Ctrl+, open the preferences window by "PreferencesSegue", on
// its Protocols pane unless both stored system-extension statuses are 1.
class TabsViewController final : public appkit::ViewController {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TabsViewController)
    Q_PROPERTY(bool hideTresslyAddon READ hideTresslyAddon NOTIFY hideTresslyAddonChanged)
    Q_PROPERTY(bool isTresslyLocked READ isTresslyLocked NOTIFY isTresslyLockedChanged)
public:
    using Tab = AppMainViewController::Tab;
    static constexpr int tabBarWidth = 72;

    explicit TabsViewController(QObject* parent = nullptr);
    ~TabsViewController() override;

    QPushButton* button(Tab tab) const;
    QPushButton* tresslyTab() const { return tresslyTab_; }
    QPushButton* currentlySelectedTab() const { return currentlySelectedTab_; }
    bool hideTresslyAddon() const { return hideTresslyAddon_; }
    bool isTresslyLocked() const { return isTresslyLocked_; }
    const TabsModel& model() const { return model_; }

    static constexpr const char* preferencesSegue = "PreferencesSegue";
    static constexpr int protocolsPane = 1;

    void selectTab(QPushButton* button);
    // The Settings button's menu entry and shortcut: the separate preferences window.
    QAction* openPreferencesWindowAction() const { return openPreferencesWindow_; }
    bool openPreferencesWindow();
    void showAddonOffer();
    void handleAddonOfferResult(int returnCode);

signals:
    void hideTresslyAddonChanged(bool hidden);
    void isTresslyLockedChanged(bool locked);

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;
    void prepareForSegue(appkit::StoryboardSegue& segue, QObject* sender) override;

private:
    void showControllerNotification(const foundation::Notification& notification);
    void refreshAddonFlags();

    std::array<QPointer<QPushButton>, AppMainViewController::tabCount> buttons_{};
    QPointer<QPushButton> tresslyTab_;
    QPointer<QPushButton> currentlySelectedTab_;
    QPointer<QAction> openPreferencesWindow_;
    bool hideTresslyAddon_ = true;
    bool isTresslyLocked_ = true;
    TabsModel model_;
    std::vector<foundation::ObserverToken> observers_;
};

}  // namespace korvex
