/*
 * Drives a tabbed controller whose panes, labels and icons come from one table, items(). The
 * constructor makes a pane for each row and loadView a matching button, and a clicked button's
 * index goes to setSelectedTabViewItemIndex. The will-select hook records the pane's size; the
 * did-select hook checks the button, sets the window title and animates the window to that size
 * plus the bar. Apart from this, the Protocols icon is refreshed from two stored statuses, at each
 * appearance and on a notification.
 */
#include "preferences/PreferencesViewController.h"

#include "appkit/Animation.h"
#include "appkit/Image.h"
#include "appkit/Strings.h"
#include "appkit/Window.h"
#include "foundation/AppPreferences.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "shell/OnMainQueue.h"
#include "shell/PageRegistry.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QVBoxLayout>

#include <algorithm>

namespace korvex {

namespace {

// Caps the stored number at 5 and passes lower ones through unchanged: 9 reads as 5, 2 stays 2.
std::int64_t storedStatus(const char* key) {
    const auto value = foundation::UserDefaults::standard().integerForKey(key);
    return std::min<std::int64_t>(value, 5);
}

}  // namespace

// The row order is the index shared by panes, buttons and labels, and protocolsIndex has to name
// the Protocols row, so a row inserted before it would move the badge to the wrong button. The
// image of that row is only a starting value, which updateProtocolBadge replaces.
const QList<PreferencesViewController::Item>& PreferencesViewController::items() {
    static const QList<Item> table{
        {"GeneralStoryboardID", "preferences.tab.general", "TabPrefences"},
        {"ProtocolStoryboardID", "preferences.tab.protocols", notInstalledBadge},
        {"AdvancedStoryboardID", "preferences.tab.advanced", installedBadge},
        {"LanguagesStoryboardID", "preferences.tab.language", "PreferencesLanguage"},
        {"AboutVCStoryboardID", "preferences.tab.about", "TabAbout"},
    };
    return table;
}

PreferencesViewController::PreferencesViewController(QObject* parent) : appkit::TabViewController(parent) {
    // The panes are made during construction, so their scenes must be registered before a
    // controller is created.
    for (const auto& item : items()) addTabViewItem(PageRegistry::makeScene(QString::fromUtf8(item.sceneIdentifier)));
}

PreferencesViewController::~PreferencesViewController() = default;

QString PreferencesViewController::tabLabel(int index) const {
    if (index < 0 || index >= items().size()) return {};
    return appkit::Strings::localized(QString::fromUtf8(items()[index].labelKey));
}

// Sizes are stored by pane, not by index. An index out of range and a pane with no recorded size
// both give nullopt.
std::optional<QSize> PreferencesViewController::tabViewSize(int index) const {
    const auto& panes = childViewControllers();
    if (index < 0 || index >= panes.size()) return std::nullopt;
    const auto it = tabViewSizes_.constFind(panes[index]);
    if (it == tabViewSizes_.constEnd()) return std::nullopt;
    return *it;
}

void PreferencesViewController::loadView() {
    auto* root = new QWidget;
    root->setObjectName("preferencesContent");
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(root);
    bar->setObjectName("preferencesTabBar");
    // The item images are drawn light, for a dark bar.
    bar->setAttribute(Qt::WA_StyledBackground);
    // The background rule is tied to the bar's object name, so renaming the object without
    // changing the rule would lose the dark background.
    bar->setStyleSheet("#preferencesTabBar { background: #2a2d4f; }"
                       "QToolButton { color: #ffffff; border: none; padding: 4px; }"
                       "QToolButton:checked { background: #43225f; border-radius: 6px; }");
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(2);
    // Each button's id is its item index, so a click on Protocols reports 1 and selects pane 1.
    // idClicked fires for clicks and not for setChecked, so the check made in tabViewDidSelectItem
    // does not start another selection.
    auto* group = new QButtonGroup(bar);
    group->setExclusive(true);
    row->addStretch(1);
    for (int index = 0; index < items().size(); ++index) {
        auto* button = new QToolButton(bar);
        button->setObjectName(QStringLiteral("preferencesTab%1").arg(index));
        button->setText(tabLabel(index));
        button->setIcon(QIcon(appkit::Image::named(QString::fromUtf8(items()[index].image))));
        button->setIconSize(QSize(22, 22));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setMinimumWidth(72);
        group->addButton(button, index);
        row->addWidget(button);
        buttons_.push_back(button);
    }
    row->addStretch(1);
    QObject::connect(group, &QButtonGroup::idClicked, this,
                     [this](int index) { setSelectedTabViewItemIndex(index); });
    column->addWidget(bar);
    bar_ = bar;

    auto* area = new QWidget(root);
    area->setObjectName("preferencesPaneArea");
    auto* grid = new QGridLayout(area);
    grid->setContentsMargins(0, 0, 0, 0);
    column->addWidget(area, 1);
    setItemArea(area);
    setView(root);
}

void PreferencesViewController::viewDidLoad() {
    appkit::TabViewController::viewDidLoad();
    // Extension results arrive on the SDK's thread.
    extensionObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
        std::string(AppPreferences::ExtensionStatusChanged), [this](const foundation::Notification&) {
            // Widgets may be touched only on the GUI thread, so the observer passes the refresh on
            // instead of changing the icon itself.
            onMainQueue(this, [](PreferencesViewController& self) { self.updateProtocolBadge(); });
        });
}

// loadView takes the Protocols icon from the table, so the stored statuses are applied here before
// the bar is seen.
void PreferencesViewController::viewWillAppear() {
    appkit::TabViewController::viewWillAppear();
    updateProtocolBadge();
}

// Both statuses must equal Activated; one that differs is enough for the not-installed image. The
// name is kept even when the button does not exist yet, as before loadView.
void PreferencesViewController::updateProtocolBadge() {
    const bool installed = storedStatus("AppPreference.wgSystemExtensionStatus") == AppPreferences::Activated &&
                           storedStatus("AppPreference.openVPNSystemExtensionStatus") == AppPreferences::Activated;
    protocolBadge_ = QString::fromUtf8(installed ? installedBadge : notInstalledBadge);
    if (auto* button = tabButton(protocolsIndex)) button->setIcon(QIcon(appkit::Image::named(protocolBadge_)));
}

void PreferencesViewController::tabViewWillSelectItem(int index) {
    const auto& panes = childViewControllers();
    if (index < 0 || index >= panes.size()) return;
    appkit::ViewController* pane = panes[index];
    // A pane's view not yet loaded has its designed size once loaded; a shown one keeps its last.
    tabViewSizes_.insert(pane, pane->view()->size());
}

// Checking the button matters when code makes the selection, as PreferencesWindowController::show
// does on an open window. The isViewLoaded test keeps the window lookup from being made before
// there is a view. Without a window the title and size are left to show().
void PreferencesViewController::tabViewDidSelectItem(int index) {
    if (auto* button = tabButton(index)) button->setChecked(true);
    appkit::Window* window = isViewLoaded() ? this->window() : nullptr;
    if (!window) return;
    window->setTitle(tabLabel(index));
    if (const auto size = tabViewSize(index)) resizeWindowTo(*size);
}

// The bar adds to the height, while the wider of the two sets the width: a 300 by 200 pane under a
// bar of 400 by 60 needs 400 by 260. Before the bar exists the pane size is returned as it is.
QSize PreferencesViewController::windowSizeFor(QSize paneSize) const {
    if (!bar_) return paneSize;
    const QSize bar = bar_->sizeHint();
    return {std::max(paneSize.width(), bar.width()), paneSize.height() + bar.height()};
}

// Loading the view first makes sure bar_ exists, or its height would be left out. The recorded
// size is preferred, then the current size of the pane's view; QSize() is used when the index
// names no pane.
QSize PreferencesViewController::selectedWindowSize() {
    view();
    const int index = selectedTabViewItemIndex();
    const auto recorded = tabViewSize(index);
    const auto& panes = childViewControllers();
    return windowSizeFor(recorded ? *recorded : index >= 0 && index < panes.size() ? panes[index]->view()->size() : QSize());
}

void PreferencesViewController::resizeWindowTo(QSize paneSize) {
    appkit::Window* window = this->window();
    if (!window || !bar_) return;
    const QSize target = windowSizeFor(paneSize);
    const QSize from = window->contentSize();
    // Skips the animation when the window already fits, as when two panes need the same size.
    if (target == from) return;
    // Qt keeps the top-left corner on resize: the window grows or shrinks downwards.
    QPointer<appkit::Window> guard(window);
    appkit::AnimationContext::runAnimationGroup([&](appkit::AnimationGroup& group) {
        group.duration = resizeDuration;
        // The step holds copies because it may run after this function has returned, and the guard
        // turns null if the window is destroyed midway. Sizes are interpolated from the start:
        // from 400 to 600 wide, t = 0.5 gives 500 and t = 1 gives exactly 600.
        group.custom([guard, from, target](double t) {
            if (!guard) return;
            // A fixed-size window: the content size is the way to change it.
            guard->setContentSize({from.width() + static_cast<int>((target.width() - from.width()) * t),
                                   from.height() + static_cast<int>((target.height() - from.height()) * t)});
        });
    });
}

}  // namespace korvex
