#include "shell/TabsViewController.h"

#include "api/WebLink.h"
#include "appkit/Image.h"
#include "appkit/Storyboard.h"
#include "appkit/StoryboardSegue.h"
#include "appkit/Strings.h"
#include "appkit/TabViewController.h"
#include "appkit/Workspace.h"
#include "engine/KorvexVPNService.h"
#include "foundation/AppPreferences.h"
#include "foundation/User.h"
#include "addon/AddonDialog.h"
#include "kit/Alert.h"
#include "kit/SupportLinks.h"
#include "shell/MainWindowController.h"
#include "shell/OnMainQueue.h"
#include "shell/PageRegistry.h"

#include <QButtonGroup>
#include <QCursor>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <any>

namespace korvex {

namespace {
constexpr const char* tagProperty = "tag";
constexpr const char* tresslyAddon = "Tressly";

// The app's colours: the bar sits a shade darker than the page, the selected tab in the
// cards' colour with the accent beside it.
const QColor barColour(0x10, 0x18, 0x2b);
const QColor selectedColour(0x2d, 0x31, 0x60);
const QColor accentColour(0x2f, 0x80, 0xed);
const QColor idleColour(0x8a, 0x93, 0xb8);

// A tab: its own icon over a short title, the selected one marked.
class TabBarButton final : public QPushButton {
public:
    TabBarButton(const QString& title, const QString& image) : QPushButton(title), icon_(appkit::Image::named(image)) {
        setFlat(true);
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return {TabsViewController::tabBarWidth - 8, 46}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area = QRectF(rect()).adjusted(1, 1, -1, -1);
        const bool on = isChecked();
        painter.setPen(Qt::NoPen);
        if (on) {
            painter.setBrush(selectedColour);
            painter.drawRoundedRect(area, 8, 8);
            painter.setBrush(accentColour);
            painter.drawRoundedRect(QRectF(area.left(), area.top() + 10, 3, area.height() - 20), 1.5, 1.5);
        } else if (underMouse() && rect().contains(mapFromGlobal(QCursor::pos()))) {
            painter.setBrush(QColor(255, 255, 255, 16));
            painter.drawRoundedRect(area, 8, 8);
        }
        const QColor tint = on ? accentColour : idleColour;
        constexpr int iconSize = 20;
        // Where the icon is drawn, for the contrast check of images.
        setProperty("iconRect", QRect((width() - iconSize) / 2, 6, iconSize, iconSize));
        if (!icon_.isNull()) {
            const qreal ratio = devicePixelRatioF();
            QImage image(QSize(iconSize, iconSize) * ratio, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            image.fill(Qt::transparent);
            QPainter tinted(&image);
            tinted.setRenderHint(QPainter::SmoothPixmapTransform);
            tinted.drawPixmap(QRect(0, 0, iconSize, iconSize), icon_);
            tinted.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tinted.fillRect(QRect(0, 0, iconSize, iconSize), tint);
            tinted.end();
            painter.drawImage(QPointF((width() - iconSize) / 2.0, 6), image);
        }
        QFont small = font();
        small.setPixelSize(10);
        if (on) small.setWeight(QFont::DemiBold);
        painter.setFont(small);
        painter.setPen(on ? QColor(Qt::white) : idleColour);
        const QRect line(2, 6 + iconSize + 2, width() - 4, height() - iconSize - 10);
        painter.drawText(line, Qt::AlignHCenter | Qt::AlignTop,
                         QFontMetrics(small).elidedText(text(), Qt::ElideRight, line.width()));
    }

private:
    QPixmap icon_;
};
}  // namespace

TabsViewController::TabsViewController(QObject* parent)
    : appkit::ViewController(parent),
      model_(User::makeStandard(), KorvexVPNService::makeEventTracker(), PreservedPreferences::makeStandard()) {
    // A scene of storyboard "Main", whose segues (the preferences window's among them) it performs.
    setStoryboard(&appkit::Storyboard::named(PageRegistry::storyboardName));
}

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
    bar->setAutoFillBackground(true);
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Window, barColour);
    bar->setPalette(palette);
    auto* layout = new QVBoxLayout(bar);
    layout->setContentsMargins(4, 8, 4, 8);
    layout->setSpacing(2);
    auto* group = new QButtonGroup(bar);
    group->setExclusive(true);
    for (const auto& [tab, name] : names) {
        const QString title = QString::fromUtf8(AppMainViewController::tabName(tab).data());
        auto* button = new TabBarButton(appkit::Strings::localized("tab." + title), "Tab" + title);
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
            auto* addon = new TabBarButton(appkit::Strings::localized("tab.Tressly"), "TabTressly");
            addon->setObjectName("tresslyTab");
            addon->setFocusPolicy(Qt::NoFocus);
            layout->addWidget(addon);
            addon->setHidden(hideTresslyAddon_);
            QObject::connect(addon, &QPushButton::clicked, this, [this, addon] { selectTab(addon); });
            tresslyTab_ = addon;
        }
    }
    layout->addStretch(1);
    // The separate preferences window, from the Settings button's menu or Ctrl+, anywhere in
    // the window.
    openPreferencesWindow_ = new QAction(appkit::Strings::localized("tab.preferences.window"), bar);
    openPreferencesWindow_->setObjectName("openPreferencesWindow");
    openPreferencesWindow_->setShortcut(QKeySequence("Ctrl+,"));
    openPreferencesWindow_->setShortcutContext(Qt::WindowShortcut);
    bar->addAction(openPreferencesWindow_);
    QObject::connect(openPreferencesWindow_, &QAction::triggered, this, [this] { openPreferencesWindow(); });
    auto* settings = button(Tab::Prefences);
    settings->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(settings, &QWidget::customContextMenuRequested, this, [this, settings](const QPoint& at) {
        auto* menu = new QMenu(settings);
        menu->setObjectName("preferencesTabMenu");
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(openPreferencesWindow_);
        menu->popup(settings->mapToGlobal(at));
    });
    setView(bar);
}

bool TabsViewController::openPreferencesWindow() { return performSegue(preferencesSegue, this); }

void TabsViewController::prepareForSegue(appkit::StoryboardSegue& segue, QObject* sender) {
    appkit::ViewController::prepareForSegue(segue, sender);
    if (segue.identifier() != QLatin1String(preferencesSegue)) return;
    auto* tabs = qobject_cast<appkit::TabViewController*>(segue.destinationController());
    if (!tabs) return;
    const auto preferences = AppPreferences::makeStandard();
    if (preferences.wgSystemExtensionStatus() != 1 || preferences.openVPNSystemExtensionStatus() != 1)
        tabs->setSelectedTabViewItemIndex(protocolsPane);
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
