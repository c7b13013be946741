#include "shell/TabsViewController.h"

#include "api/WebLink.h"
#include "appkit/Strings.h"
#include "appkit/Workspace.h"
#include "engine/KorvexVPNService.h"
#include "foundation/User.h"
#include "kit/AddonDialog.h"
#include "kit/Alert.h"
#include "kit/SupportLinks.h"
#include "shell/MainWindowController.h"
#include "shell/OnMainQueue.h"

#include <QButtonGroup>
#include <QPushButton>
#include <QVBoxLayout>

#include <any>

namespace korvex {

namespace {
constexpr const char* tagProperty = "tag";
constexpr const char* tresslyAddon = "Tressly";
}  // namespace

TabsViewController::TabsViewController(QObject* parent)
    : appkit::ViewController(parent),
      model_(User::makeStandard(), KorvexVPNService::makeEventTracker(), PreservedPreferences::makeStandard()) {}

TabsViewController::~TabsViewController() = default;

void TabsViewController::loadView() {
    using T = Tab;
    static constexpr std::array<std::pair<T, const char*>, AppMainViewController::tabCount> names{{
        {T::Dashboard, "dashboardTab"},
        {T::Locations, "locationTab"},
        {T::Notifications, "notificationsTab"},
        {T::Support1, "supportTab"},
        {T::Profile, "profileTab"},
        {T::ReferFriend, "referFriendTab"},
        {T::SetupOtherDevices, "setupOtherDevicesTab"},
        {T::Prefences, "preferencesTab"},
        {T::Tabs, "menuTab"},
        {T::About, "aboutTab"},
    }};
    auto* bar = new QWidget;
    bar->setObjectName("tabBar");
    bar->setFixedWidth(tabBarWidth);
    auto* layout = new QVBoxLayout(bar);
    layout->setContentsMargins(4, 8, 4, 8);
    layout->setSpacing(2);
    auto* group = new QButtonGroup(bar);
    group->setExclusive(true);
    for (const auto& [tab, name] : names) {
        const QString title = QString::fromUtf8(AppMainViewController::tabName(tab).data());
        auto* button = new QPushButton(appkit::Strings::localized("tab." + title));
        button->setObjectName(name);
        button->setCheckable(true);
        button->setToolTip(button->text());
        button->setProperty(tagProperty, static_cast<int>(tab));
        button->setFocusPolicy(Qt::NoFocus);
        group->addButton(button);
        layout->addWidget(button);
        QObject::connect(button, &QPushButton::clicked, this, [this, button] { selectTab(button); });
        buttons_[static_cast<std::size_t>(tab)] = button;
        if (tab == T::Tabs) {
            // Outside the button group: the add-on button never shows as the selected page.
            auto* addon = new QPushButton(appkit::Strings::localized("tab.Tressly"));
            addon->setObjectName("tresslyTab");
            addon->setFocusPolicy(Qt::NoFocus);
            layout->addWidget(addon);
            addon->setHidden(hideTresslyAddon_);
            QObject::connect(addon, &QPushButton::clicked, this, [this, addon] { selectTab(addon); });
            tresslyTab_ = addon;
        }
    }
    layout->addStretch(1);
    setView(bar);
}

void TabsViewController::viewDidLoad() {
    currentlySelectedTab_ = button(Tab::Dashboard);
    currentlySelectedTab_->setChecked(true);
    auto& center = foundation::NotificationCenter::defaultCenter();
    observers_.push_back(center.addObserver(std::string(AppMainViewController::AppShowController),
                                            [this](const foundation::Notification& n) {
                                                onMainQueue(this, [n](TabsViewController& tabs) {
                                                    tabs.showControllerNotification(n);
                                                });
                                            }));
    observers_.push_back(center.addObserver(std::string(User::PasswordManagerUpdate),
                                            [this](const foundation::Notification&) {
                                                onMainQueue(this, [](TabsViewController& tabs) {
                                                    tabs.refreshAddonFlags();
                                                });
                                            }));
    observers_.push_back(center.addObserver("OnCountryListFromDashboard", [this](const foundation::Notification&) {
        onMainQueue(this, [](TabsViewController& tabs) { tabs.selectTab(tabs.button(Tab::Locations)); });
    }));
}

void TabsViewController::viewWillAppear() {
    MainWindowController::sizeFirstWindow();
    refreshAddonFlags();
}

QPushButton* TabsViewController::button(Tab tab) const {
    return buttons_[static_cast<std::size_t>(tab)];
}

void TabsViewController::showControllerNotification(const foundation::Notification& notification) {
    const Tab* tab = std::any_cast<Tab>(&notification.object);
    if (!tab) {
        return;
    }
    selectTab(button(*tab));
}

void TabsViewController::selectTab(QPushButton* button) {
    if (!button) {
        return;
    }
    if (button == tresslyTab_) {
        if (model_.hasTresslyAddon()) {
            Alert().showTresslyWebApp("Dashboard", [] {
                return QUrl(QString::fromStdString(url({}, WebLink::passwordManagerWebApp)));
            });
        } else {
            showAddonOffer();
        }
        return;
    }
    button->setChecked(true);
    const auto tab = AppMainViewController::tabFromRaw(button->property(tagProperty).toInt());
    auto& center = foundation::NotificationCenter::defaultCenter();
    if (tab) {
        center.post(std::string(AppMainViewController::OpenViewController), *tab);
    } else {
        center.post(std::string(AppMainViewController::OpenViewController));
    }
    currentlySelectedTab_ = button;
}

void TabsViewController::showAddonOffer() {
    if (model_.isExpired()) {
        Alert().showUserExpired(User::makeStandard(), PreservedPreferences::makeStandard(), ExpiryPopupSource::Login,
                                KorvexVPNService::makeEventTracker(), &SupportLinks::liveChat);
        return;
    }
    model_.trackAddonDetailsClick(tresslyAddon);
    const QUrl details(QString::fromStdString(urlText(WebLink::passwordManagerDetails)));
    QPointer<TabsViewController> self(this);
    AddonDialog::present(isViewLoaded() ? window() : nullptr, details, [self](int returnCode) {
        if (self) self->handleAddonOfferResult(returnCode);
    });
}

void TabsViewController::handleAddonOfferResult(int returnCode) {
    if (returnCode != AddonDialog::getResponse) {
        return;
    }
    model_.trackAddonClick(tresslyAddon);
    appkit::Workspace::shared().openURL(model_.addonsURL());
}

void TabsViewController::refreshAddonFlags() {
    const bool hide = !User::makeStandard().passwordManager();
    if (hide != hideTresslyAddon_) {
        hideTresslyAddon_ = hide;
        emit hideTresslyAddonChanged(hide);
    }
    if (tresslyTab_) {
        tresslyTab_->setVisible(!hide);
    }
    const bool locked = !model_.hasTresslyAddon();
    if (locked != isTresslyLocked_) {
        isTresslyLocked_ = locked;
        emit isTresslyLockedChanged(locked);
    }
    if (tresslyTab_) {
        tresslyTab_->setProperty("locked", locked);
        tresslyTab_->setToolTip(appkit::Strings::localized(locked ? "tab.Tressly.locked" : "tab.Tressly"));
    }
}

}  // namespace korvex
