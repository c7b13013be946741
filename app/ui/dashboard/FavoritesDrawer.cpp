/*
 * Lays a storyboard panel over a page as a drawer, with a dimming overlay behind it and a round
 * toggle button. install creates the object only if the panel can be instantiated; the root widget
 * then owns it and its three widgets. place positions all three, and runs at construction, on
 * opening, when the top view is set, and from the event filter when the root resizes or the top
 * view changes. Closing comes from the button, a mouse release on the overlay or a connection
 * request.
 */
#include "dashboard/FavoritesDrawer.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "appkit/Image.h"
#include "appkit/Storyboard.h"
#include "appkit/Strings.h"
#include "appkit/ViewController.h"
#include "foundation/DispatchQueue.h"

namespace korvex {

namespace {
constexpr std::string_view connectionRequested = "KelvoVPNConnectionRequestedNotification";
}  // namespace

FavoritesDrawer* FavoritesDrawer::install(appkit::ViewController& page, QWidget& root) {
    auto* board = page.storyboard();
    if (!board || !board->hasController(panelIdentifier)) return nullptr;
    auto* panel = board->instantiateController(panelIdentifier);
    if (!panel) return nullptr;
    page.addChildViewController(panel);
    return new FavoritesDrawer(panel, root);
}

FavoritesDrawer::FavoritesDrawer(appkit::ViewController* panel, QWidget& root)
    : QObject(&root), panel_(panel), root_(&root) {
    // Clicks outside the drawer land here and close it.
    overlay_ = new QWidget(&root);
    overlay_->setObjectName("favoritesOverlay");
    // Opened by the user over the dashboard, for the layout check.
    overlay_->setProperty("coversPage", true);
    overlay_->setAttribute(Qt::WA_StyledBackground);
    overlay_->setStyleSheet("#favoritesOverlay { background-color: rgba(0, 0, 0, 110); }");
    overlay_->installEventFilter(this);
    overlay_->hide();

    drawer_ = new QWidget(&root);
    drawer_->setObjectName("favoritesDrawer");
    drawer_->setProperty("coversPage", true);
    auto* layout = new QVBoxLayout(drawer_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panel->view());
    drawer_->hide();

    button_ = new QPushButton(&root);
    button_->setObjectName("favoritesButton");
    button_->setToolTip(appkit::Strings::localized("left.panel.favorite.section.title"));
    button_->setIcon(QIcon(appkit::Image::named("LocationsLeftPanelFavoritesHeading")));
    button_->setFixedSize(24, 24);
    button_->setCursor(Qt::PointingHandCursor);
    button_->setStyleSheet("QPushButton { background: #2b3a5c; border: none; border-radius: 12px; }");
    QObject::connect(button_, &QPushButton::clicked, this, [this] { toggle(); });

    root.installEventFilter(this);
    connectObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
        std::string(connectionRequested), [self = QPointer(this)](const foundation::Notification&) {
            // The close is queued, and the guarded pointer is tested when it runs, since the
            // drawer may be destroyed in between.
            foundation::DispatchQueue::main().async([self] {
                if (self) self->close();
            });
        });
    place();
}

// isVisible is also false while an ancestor is hidden, so a drawer opened on a hidden page counts
// as closed.
bool FavoritesDrawer::isOpen() const { return drawer_ && drawer_->isVisible(); }

void FavoritesDrawer::toggle() { isOpen() ? close() : open(); }

void FavoritesDrawer::open() {
    place();
    overlay_->show();
    // The raise order sets the stacking: overlay over the page, drawer over the overlay, button on
    // top so it can be pressed again.
    overlay_->raise();
    drawer_->show();
    drawer_->raise();
    button_->raise();
}

void FavoritesDrawer::close() {
    if (drawer_) drawer_->hide();
    if (overlay_) overlay_->hide();
}

void FavoritesDrawer::keepBelow(QWidget* top) {
    // Passing null moves the button and drawer back to the top edge.
    above_ = top;
    if (top) top->installEventFilter(this);
    place();
}

void FavoritesDrawer::place() {
    if (!root_) return;
    const QRect area = root_->rect();
    overlay_->setGeometry(area);
    // Leaves 60 pixels of page uncovered where it can: a root 320 wide gives 260, one 1000 wide
    // gives the full 300, one under 60 gives 0.
    const int width = std::min(drawerWidth, std::max(0, area.width() - 60));
    // Never over the bar at the page's top: a shown bar's text and buttons stay whole.
    const int top = above_ && above_->isVisible() ? above_->geometry().bottom() + 1 : 0;
    // Below the button, so that a second press reaches it.
    drawer_->setGeometry(0, top + 32, width, std::max(0, area.height() - top - 32));
    // With a visible bar 40 high at y 0, bottom() is 39 and top is 40, so the button spans 44 to
    // 68 and the drawer starts at 72.
    button_->move(4, top + 4);
    button_->raise();
}

bool FavoritesDrawer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == root_ && event->type() == QEvent::Resize) place();
    if (watched == above_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move ||
                              event->type() == QEvent::Show || event->type() == QEvent::Hide))
        place();
    if (watched == overlay_ && event->type() == QEvent::MouseButtonRelease) close();
    // The base returns false, so the watched widgets still receive their events.
    return QObject::eventFilter(watched, event);
}

}  // namespace korvex
