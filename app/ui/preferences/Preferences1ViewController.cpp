/*
 * Builds a page with a row of four pane buttons, a container and an About button, and swaps one
 * pane at a time into the container. A click passes through a tap method to showPane, which takes
 * a scene identifier, and then to highlightButton, which takes the matching index. viewWillAppear
 * chooses the pane again from a stored flag, so the pane that was open last is not kept.
 * detailViewController_ holds the current pane, which showPane and the destructor delete.
 */
#include "preferences/Preferences1ViewController.h"

#include "appkit/Layer.h"
#include "appkit/Strings.h"
#include "foundation/PreservedPreferences.h"
#include "shell/PageRegistry.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cstdio>

namespace korvex {

namespace {

// PreferencesViewController::items() holds the same five identifiers, so a renamed scene has to
// change in both places.
constexpr const char* generalScene = "GeneralStoryboardID";
constexpr const char* protocolsScene = "ProtocolStoryboardID";
constexpr const char* advancedScene = "AdvancedStoryboardID";
constexpr const char* languagesScene = "LanguagesStoryboardID";
constexpr const char* aboutScene = "AboutVCStoryboardID";

SupportButton* paneButton(const char* name, const char* titleKey, QWidget* parent) {
    auto* button = new SupportButton(appkit::Strings::localized(titleKey), parent);
    button->setObjectName(name);
    button->setSelectedColor(QColor::fromRgbF(0.79F, 0.76F, 0.96F, 1.0F));
    button->setDeselectedColor(std::nullopt);
    button->setRound(6);
    button->setRoundCorners(true);
    button->setMinimumHeight(30);
    return button;
}

}  // namespace

Preferences1ViewController::Preferences1ViewController(QObject* parent) : BaseViewController(parent) {}

// The pane is not a child controller, so it is deleted by hand here. The QPointer reads null if
// the pane has already gone.
Preferences1ViewController::~Preferences1ViewController() {
    if (detailViewController_) delete detailViewController_.data();
}

void Preferences1ViewController::loadView() {
    auto* view = new QWidget;
    view->setObjectName("Prefences");
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(8, 12, 8, 8);
    column->setSpacing(8);

    auto* bar = new QWidget(view);
    bar->setObjectName("preferencesSidebar");
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    btn_general_ = paneButton("btn_general", "preferences.tab.general", bar);
    btn_protocol_ = paneButton("btn_protocol", "preferences.tab.protocols", bar);
    btn_advance_ = paneButton("btn_advance", "preferences.tab.advanced", bar);
    btn_language_ = paneButton("btn_language", "preferences.tab.language", bar);
    for (auto* button : {btn_general_.data(), btn_protocol_.data(), btn_advance_.data(), btn_language_.data()})
        row->addWidget(button, 1);
    column->addWidget(bar);

    // showPane adds panes through this widget's layout, so the layout has to be created here. The
    // stretch of 1 gives the container the height that the bar and the About button leave.
    containerView_ = new QWidget(view);
    containerView_->setObjectName("containerView");
    auto* paneLayout = new QVBoxLayout(containerView_);
    paneLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(containerView_, 1);

    aboutButton_ = new QPushButton(appkit::Strings::localized("preferences.tab.about"), view);
    aboutButton_->setObjectName("aboutLink");
    aboutButton_->setFlat(true);
    column->addWidget(aboutButton_, 0, Qt::AlignHCenter);

    // Passing this as the context ends the connections with the controller, so a click cannot
    // reach a destroyed one even if the widgets outlive it.
    connect(btn_general_, &QPushButton::clicked, this, [this] { general_tappedWithSender(btn_general_); });
    connect(btn_protocol_, &QPushButton::clicked, this, [this] { protocol_tappedWithSender(btn_protocol_); });
    connect(btn_advance_, &QPushButton::clicked, this, [this] { advance_tappedWithSender(btn_advance_); });
    connect(btn_language_, &QPushButton::clicked, this, [this] { language_tappedWithSender(btn_language_); });
    connect(aboutButton_, &QPushButton::clicked, this, [this] { handleTap3(aboutButton_); });
    setView(view);
}

void Preferences1ViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    appkit::Layer::of(*containerView_).setBorderWidth(0);
}

// Runs at each appearance: a set flag opens Protocols with index 1, otherwise General opens with
// index 0. showPane deletes whatever pane was there before.
void Preferences1ViewController::viewWillAppear() {
    BaseViewController::viewWillAppear();
    const bool fromDetail = PreservedPreferences::makeStandard().isFromDetail();
    std::printf("iSFROMDETAIL: %s\n", fromDetail ? "true" : "false");
    std::fflush(stdout);
    if (fromDetail) {
        showPane(protocolsScene);
        highlightButton(1);
    } else {
        showPane(generalScene);
        highlightButton(0);
    }
}

void Preferences1ViewController::general_tappedWithSender(QObject*) { handleTap(); }
void Preferences1ViewController::protocol_tappedWithSender(QObject*) { handleTap1(); }
void Preferences1ViewController::advance_tappedWithSender(QObject*) { handleTap2(); }
void Preferences1ViewController::language_tappedWithSender(QObject*) { handleTap4(); }

void Preferences1ViewController::handleTap(QObject*) {
    showPane(generalScene);
    highlightButton(0);
}

void Preferences1ViewController::handleTap1(QObject*) {
    showPane(protocolsScene);
    highlightButton(1);
}

void Preferences1ViewController::handleTap2(QObject*) {
    showPane(advancedScene);
    highlightButton(2);
}

// The numbers cross over here: handleTap3 shows About with index 4, while handleTap4 shows
// Languages with index 3.
void Preferences1ViewController::handleTap3(QObject*) {
    showPane(aboutScene);
    highlightButton(4);
}

void Preferences1ViewController::handleTap4(QObject*) {
    showPane(languagesScene);
    highlightButton(3);
}

// Tears the old pane down completely before the new one is made, so two panes never share the
// container.
void Preferences1ViewController::showPane(const QString& sceneIdentifier) {
    if (detailViewController_) {
        // Unparenting takes the old view out of the container and its layout, so the sweep of
        // leftover children below does not find it.
        if (auto* old = detailViewController_->view()) old->setParent(nullptr);
        detailViewController_->removeFromParentViewController();
        delete detailViewController_.data();
        detailViewController_ = nullptr;
    }
    // Called for its effect: containerView_ is null until loadView has run, and this method is
    // public and may be called before that.
    view();
    for (QWidget* child : containerView_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
    detailViewController_ = PageRegistry::makeScene(sceneIdentifier);
    // Without a controller for the identifier the container stays empty and detailViewController_
    // stays null.
    if (!detailViewController_) return;
    // Held here, not as a child controller; the container's layout fits it to the page.
    containerView_->layout()->addWidget(detailViewController_->view());
    // Qt hides a widget when its parent changes, so the pane is shown explicitly.
    detailViewController_->view()->show();
}

// The order of the group must match the indexes that the tap methods pass: 2 picks btn_advance_,
// while 4 or -1 fails the range test and passes nullptr. Callers run showPane first, which loads
// the view and so sets the button pointers.
void Preferences1ViewController::highlightButton(int index) {
    const std::vector<SupportButton*> group{btn_general_, btn_protocol_, btn_advance_, btn_language_};
    SupportButton::select(group, index >= 0 && index < 4 ? group[static_cast<std::size_t>(index)] : nullptr);
}

}  // namespace korvex
