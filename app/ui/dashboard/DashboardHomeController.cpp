/*
 * Assembles the dashboard's normal content and routes events between its parts. The constructor
 * creates the child controllers and wires the section's callbacks to the top bar or to this page;
 * loadView later stacks their views in one column and adds the floating ones. The section does not
 * know the top bar: expiry, network and failed-attempt events pass through the handlers set here.
 * The detail panel is opened by a segue from this page, which sizes it just before it appears.
 */
#include "dashboard/DashboardHomeController.h"

#include <QEvent>
#include <QVBoxLayout>

#include "api/AppManager.h"
#include "api/WebLink.h"
#include "appkit/Storyboard.h"
#include "appkit/StoryboardSegue.h"
#include "dashboard/AutoDialView.h"
#include "dashboard/ConnectButtonController.h"
#include "dashboard/ConnectionComponentsController.h"
#include "dashboard/ConnectionStateViewController.h"
#include "dashboard/DashboardSupport.h"
#include "dashboard/DashboardWavesViewController.h"
#include "dashboard/FavoritesDrawer.h"
#include "engine/StateListener.h"
#include "kit/Alert.h"
#include "kit/ConnectionDetailAnimationSegue.h"
#include "kit/NotificationBarController.h"
#include "panels/ConnectionBottomController.h"
#include "panels/ConnectionDetailController.h"
#include "panels/ConnectionLocationController.h"
#include "panels/DashboardTopBar.h"
#include "panels/ReferAFriendMessageController.h"
#include "shell/AppMainViewController.h"
#include "shell/OnMainQueue.h"
#include "shell/PageRegistry.h"

namespace korvex {

namespace {

// The member area lives on the web site, not on the support site.
std::string memberAreaSite() {
    const auto host = WebLinkHosts::standard().websiteBareDomain;
    // Without a configured host the result is empty, not a bare scheme that would look like an
    // address.
    return host.empty() ? std::string() : "https://" + host;
}

// The bottom area places its card when it loads, before the page's layout gives the
// area its size; once the area has its size, the card is placed again.
class CardPlacement final : public QObject {
public:
    // The bottom controller is the parent, so a filter that never sees a resize is freed along
    // with it.
    explicit CardPlacement(ConnectionBottomController* bottom) : QObject(bottom), bottom_(bottom) {}

protected:
    // Acts on the first resize only: it takes itself off the watched view, places the card again
    // if one is presented, and then goes away. Returning false lets the view handle the resize as
    // usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Resize || !bottom_) return false;
        // Removed before the card is placed, so a resize caused by the placing does not come back
        // here.
        watched->removeEventFilter(this);
        if (!bottom_->presentedViewControllers().isEmpty()) bottom_->performComponent(bottom_->segueToPerform());
        // The filter is still running its own method, so it must not be deleted on the spot.
        deleteLater();
        return false;
    }

private:
    QPointer<ConnectionBottomController> bottom_;
};

}  // namespace

DashboardHomeController::DashboardHomeController(QObject* parent)
    : appkit::ViewController(parent),
      components_(new ConnectionComponentsController),
      connectButton_(new ConnectButtonController),
      notificationBar_(new NotificationBarController),
      locationPanel_(new ConnectionLocationController),
      referAFriend_(new ReferAFriendMessageController) {
    setIdentifier(identifier);
    components_->setIdentifier("ConnectionComponentsController");
    addChildViewController(notificationBar_);
    addChildViewController(components_);
    addChildViewController(locationPanel_);
    addChildViewController(connectButton_);
    addChildViewController(referAFriend_);

    // The callbacks below may be held by objects that outlive this page. They share this guarded
    // pointer and do nothing once the page is gone.
    QPointer<DashboardHomeController> self(this);
    auto routes = DashboardTopBar::standardRoutes();
    routes.openPreferences = [self](int tab) {
        if (self) self->components_->openPreferences(tab);
    };
    routes.logout = [] { dashboard::logout(); };
    routes.showKillSwitchSheet = [self] {
        if (self) self->showKillSwitchSheet();
    };
    // Read each time the top bar asks, so it gets the error and properties of that moment. Absent
    // properties become an empty dictionary, and a vanished page gives an empty record.
    auto record = [self]() -> DashboardTopBar::Record {
        if (!self) return {};
        return {self->components_->error(), self->components_->utcProperties().value_or(foundation::Dictionary{})};
    };
    // Needs components_ to exist already, as the tracker comes from its model. The handlers set
    // below use topBar_ without a null check, so it has to be in place before they can fire.
    topBar_ = std::make_shared<DashboardTopBar>(components_->model().eventTracker, memberAreaSite(), std::move(routes),
                                                std::move(record));

    // The panel rises over the page's lower part, under the connect button, not over the section.
    components_->openConnectionDetail = [self](ConnectionComponentsController&) {
        if (self) self->performSegue(ConnectionComponentsController::segueConnectionDetail);
    };
    components_->closeConnectionDetail = [self](ConnectionComponentsController&) {
        if (!self) return;
        for (auto* presented : self->presentedViewControllers()) self->dismissViewController(presented);
    };
    components_->checkExpiryHandler = [self](ConnectionComponentsController& section) {
        if (self) self->topBar_->checkExpiry(section.model().isExpired());
    };
    components_->unableToConnectHandler = [self](ConnectionComponentsController&, const Kelvo::ConnectionInfo& info) {
        if (self) self->unableToConnect(info);
    };
    components_->reachabilityHandler = [self](ConnectionComponentsController&, const foundation::Notification& n) {
        if (self) self->topBar_->networkReachabilityChanged(n);
    };
    killSwitchObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
        std::string(KillSwitchStateChanged), [this](const foundation::Notification& n) {
            const auto* state = std::any_cast<KillSwitchState>(&n.object);
            if (!state) return;
            // The state is copied out of the notification, while whether the bar is showing is
            // read inside the queued call, when the answer is current.
            onMainQueue(this, [state = *state](DashboardHomeController& home) {
                home.topBar_->killSwitchStateChanged(state, home.notificationBar_->notificationShowing());
            });
        });
}

DashboardHomeController::~DashboardHomeController() = default;

// The segue refers to both scenes by identifier, this content as the source and the detail panel
// as the destination, so the names must match the registrations above it.
void DashboardHomeController::registerIn(appkit::Storyboard& storyboard) {
    storyboard.registerController(identifier, [] { return new DashboardHomeController; });
    storyboard.registerController(connectionDetailIdentifier, [] { return new ConnectionDetailController; });
    storyboard.registerSegue(identifier, ConnectionComponentsController::segueConnectionDetail,
                             connectionDetailIdentifier,
                             [](const QString& id, appkit::ViewController* source, appkit::ViewController* destination) {
                                 return std::unique_ptr<appkit::StoryboardSegue>(
                                     new ConnectionDetailAnimationSegue(id, source, destination));
                             });
    storyboard.registerController(DashboardWavesViewController::identifier,
                                  [] { return new DashboardWavesViewController; });
    ConnectionBottomController::registerIn(storyboard);
}

ConnectionStateViewController* DashboardHomeController::makePage() {
    auto& board = appkit::Storyboard::named(PageRegistry::storyboardName);
    // One identifier stands for the whole set: if this content is registered, the other scenes are
    // taken to be registered too, and a second page does not register them again.
    if (!board.hasController(identifier)) registerIn(board);
    auto* home = board.instantiateController(identifier);
    auto* troubleshoot = PageRegistry::makeScene("TroubleshootViewController");
    troubleshoot->setIdentifier("TroubleshootViewController");
    // The argument order matters: the container makes the first page tab 0 and the second tab 1.
    return new ConnectionStateViewController(home, troubleshoot);
}

void DashboardHomeController::loadView() {
    // The section gets the same storyboard as this page before its view is requested below.
    components_->setStoryboard(storyboard());
    // The bottom area is optional. Without a storyboard or a matching scene bottom_ stays null,
    // and the layout below leaves the area out.
    if (storyboard() && !bottom_) {
        if (auto* made = storyboard()->instantiateController(ConnectionBottomController::identifier)) {
            bottom_ = qobject_cast<ConnectionBottomController*>(made);
            if (!bottom_) {
                // A scene of another type has no owner yet, so it is freed here.
                delete made;
            } else {
                addChildViewController(bottom_);
            }
        }
    }
    auto* root = new QWidget;
    root->setObjectName("dashboardHome");
    root->setAutoFillBackground(true);
    root->setStyleSheet("#dashboardHome { background-color: #172139; }");
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 4);
    // Tight, so a bar of several lines above still leaves each line below its height.
    layout->setSpacing(2);
    // Widgets are added from top to bottom, so the order of these calls is the order on the page.
    layout->addWidget(notificationBar_->view());
    layout->addWidget(components_->view());
    // The slot pointer starts out null in the section, so it is read only after the section's view
    // has been requested.
    components_->panelSlot()->layout()->addWidget(locationPanel_->view());
    layout->addWidget(connectButton_->view(), 0, Qt::AlignHCenter);
    connectButton_->labelStatus()->setStyleSheet("color: white;");
    if (bottom_) {
        // Installed before the view joins the layout, so the first size the layout gives it is
        // caught.
        bottom_->view()->installEventFilter(new CardPlacement(bottom_));
        layout->addWidget(bottom_->view());
    }
    layout->addWidget(referAFriend_->view());
    // Bottom of the stack, so the rising detail panel covers the banner rather than the reverse.
    referAFriend_->view()->lower();
    referAFriend_->view()->setStyleSheet("color: white;");
    // Takes up the spare height at the end of the column, so the parts above stay together instead
    // of spreading out.
    layout->addStretch();
    components_->panelSlot()->setStyleSheet("QLabel { color: white; }");
    setView(root);
    favorites_ = FavoritesDrawer::install(*this, *root);
    // A kill switch that failed before this page was made is said all the same.
    topBar_->killSwitchStateChanged(StateListener::killSwitchState(), notificationBar_->notificationShowing());
    // The drawer's button floats at the page's top corner, below the bar when one shows.
    if (favorites_) favorites_->keepBelow(notificationBar_->view());
    // The feedback button floats over the page when its screens are registered; it places itself.
    if (storyboard() && storyboard()->hasController(feedbackIdentifier)) {
        if (auto* feedback = storyboard()->instantiateController(feedbackIdentifier)) {
            addChildViewController(feedback);
            // Parented to the page but not put in the layout, so it takes no room in the column.
            // The bar's view goes along as a QObject pointer in a property, which needs no
            // knowledge of the feedback controller's type.
            feedback->view()->setParent(root);
            feedback->view()->setProperty("keepBelow", QVariant::fromValue(static_cast<QObject*>(notificationBar_->view())));
        }
    }
}

// Sizes the detail panel to the space under the connect button before it is shown. Other segues
// get only the base handling.
void DashboardHomeController::prepareForSegue(appkit::StoryboardSegue& segue, QObject* sender) {
    appkit::ViewController::prepareForSegue(segue, sender);
    if (segue.identifier() != ConnectionComponentsController::segueConnectionDetail) return;
    auto* detail = qobject_cast<ConnectionDetailController*>(segue.destinationController());
    if (!detail) return;
    // QRect::bottom() is the last row inside the button, hence the added 1. With a page 600 high
    // and a bottom of 399, top is 400 and the panel gets 200. A button that reaches past the
    // page's end gives 0 instead of a negative height.
    const int top = connectButton_->view()->geometry().bottom() + 1;
    detail->view()->resize(view()->width(), std::max(0, view()->height() - top));
}

// Handles a failed attempt: asks the engine about the kill switch, closes what the section has
// presented, then lets the top bar report the failure. The sheet depends on the engine's answer,
// which arrives through the callback.
void DashboardHomeController::unableToConnect(const Kelvo::ConnectionInfo&) {
    // Held weakly, so a pending answer does not keep the top bar alive after the page has gone.
    std::weak_ptr<DashboardTopBar> bar = topBar_;
    components_->model().kelvo->isKillSwitchActive([bar](bool active) {
        // The protocol is looked up when this inner function is called, not when the attempt
        // failed, so a change made in between counts.
        DashboardTopBar::showKillSwitchSheet(active, bar, [] {
            return PreservedPreferences::makeStandard().selectedProtocol() == VPNProtocol::WireGuard;
        });
    });
    components_->dismissPresentedControllers();
    topBar_->unableToConnect();
}

void DashboardHomeController::showKillSwitchSheet() {
    auto* countdown = new AutoDialView;
    Alert().showKillSwitchUnableToConnect(
        countdown, [countdown = QPointer<AutoDialView>(countdown)] {
            if (countdown) countdown->stop();
        },
        AppPreferences::makeStandard(), EventTracker::makeDefault());
}

}  // namespace korvex
