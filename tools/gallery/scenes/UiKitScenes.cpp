/*
 * Registers four scenes for the app's own widgets: a grid of controls, two sheets and a
 * notification bar. The last three share one page builder, which can stack a strip above the page.
 * The two sheet scenes first switch the standard defaults to a scratch file, then show the window,
 * then ask the alert class for the sheet. The bar scene never calls the bar to show anything; it
 * posts to the default notification centre instead.
 */
#include "../SceneRegistry.h"

#include "appkit/Color.h"
#include "appkit/Image.h"
#include "appkit/Layer.h"
#include "appkit/Strings.h"
#include "appkit/Window.h"
#include "foundation/NotificationCenter.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/UserDefaults.h"
#include "foundation/VPNAccount.h"
#include "kit/Alert.h"
#include "kit/CustomBoxView2.h"
#include "kit/CustomButton.h"
#include "kit/CustomTabView.h"
#include "kit/CustomView.h"
#include "kit/KVButton.h"
#include "kit/NotificationBarController.h"
#include "kit/SpaceTextView.h"
#include "kit/TabButton.h"
#include "kit/ToastView.h"
#include "kit/ViewTag.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace {

// The scenes' accounts and settings live in a throw-away defaults file, never the user's.
void useScratchDefaults() {
    // Static, so the directory is made on the first call and lasts until the process exits. As a
    // plain local it would be deleted on return, and the defaults file would point into a missing
    // folder. Later calls make a new defaults object on the same path.
    static QTemporaryDir dir;
    foundation::UserDefaults::setStandard(
        std::make_shared<foundation::UserDefaults>(dir.filePath("defaults.plist").toStdString()));
}

QLabel* caption(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    // This is a copy, so the changed colour takes effect only once the palette is set back on the
    // label.
    auto palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(110, 116, 130));
    label->setPalette(palette);
    return label;
}

korvex::TabButton* tab(const QString& title, const QString& image, bool selected, int count) {
    auto* button = new korvex::TabButton;
    button->setText(title);
    button->setFixedSize(150, 40);
    // Components are fractions of one: 0.522, 0.573 and 0.694 come to about 133, 146 and 177 of
    // 255.
    button->setTitleColor(appkit::Color::rgb(0.522, 0.573, 0.694));
    button->setBackgroundColor(Qt::transparent);
    button->setSelectedTitleColor(appkit::Color::rgb(0.918, 0.129, 0.176));
    button->setSelectedBackgroundColor(QColor(253, 236, 237));
    button->setLeadingImage(appkit::Image::named(image));
    // The same image serves both states, so a selected tab differs from the others only in its
    // title and background colours.
    button->setSelectedLeadingImage(appkit::Image::named(image));
    button->setSelected(selected);
    button->setCount(count);
    return button;
}

korvex::CustomTabView* tabHeader(const QString& title, bool selected) {
    auto* header = new korvex::CustomTabView;
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(8, 4, 8, 0);
    auto* label = new QLabel(title);
    label->setAlignment(Qt::AlignCenter);
    // The label carries tag 2 and the marker strip tag 1. No setter here hands either widget to
    // the header, so the tags are what tells them apart among its children.
    korvex::setTag(*label, 2);
    auto* marker = new QFrame;
    marker->setFixedHeight(3);
    // The same red as the title of a selected tab button.
    appkit::Layer::of(*marker).setBackgroundColor(appkit::Color::rgb(0.918, 0.129, 0.176));
    korvex::setTag(*marker, 1);
    column->addWidget(label);
    column->addWidget(marker);
    // Applied last, when the layout has already made both tagged widgets children of the header.
    header->setIsSelected(selected);
    return header;
}

// The main window's page, with an optional strip above it.
std::unique_ptr<appkit::Window> mainWindow(QWidget* strip = nullptr) {
    auto window = std::make_unique<appkit::Window>();
    window->setTitle("KorvexVPN");
    auto* content = new QWidget;
    appkit::Layer::of(*content).setBackgroundColor(appkit::Color::named("BottomColor").value_or(QColor(247, 247, 250)));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 32, 24, 24);
    auto* title = new QLabel("Not connected");
    title->setStyleSheet("font-size: 20px; font-weight: 600;");
    column->addWidget(title);
    column->addStretch(1);
    auto* connect = new korvex::CustomButton;
    connect->setText("Quick connect");
    connect->setMinimumHeight(44);
    connect->setStyleSheet("color: white; font-weight: 600;");
    // 352 is the width the layout will give the button: 400 less the two side margins of 24. With
    // it the button has its real size before the rounding and the gradient are switched on.
    connect->resize(352, 44);
    connect->setRoundCorners(true);
    connect->setEnableGradient(true);
    column->addWidget(connect);
    // With a strip, a wrapper without margins or spacing holds both, so the strip reaches the
    // window's edges and touches the page.
    if (strip) {
        auto* stacked = new QWidget;
        auto* outer = new QVBoxLayout(stacked);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->setSpacing(0);
        outer->addWidget(strip);
        // Stretch 1 gives the page all the spare height, while the strip keeps its own.
        outer->addWidget(content, 1);
        // From here the wrapper stands in for the page, so the call below serves both cases.
        content = stacked;
    }
    window->setContentView(content);
    window->resize(400, 600);
    return window;
}

// Captions sit in the even rows, 0 to 8, and their samples in the odd rows beneath. Three 150-wide
// samples and two 24-pixel margins use 498 of the 520 pixels, which leaves 22 for the two gaps
// between columns; wider samples would not fit.
const gallery::SceneRegistration kitControls("kit-controls", {
    "tab buttons with badges, tab headers, gradient and hover buttons, boxes, spaced text, toast",
    {520, 560},
    [] {
        auto window = std::make_unique<appkit::Window>();
        auto* content = new QWidget;
        appkit::Layer::of(*content).setBackgroundColor(QColor(250, 250, 252));
        auto* grid = new QGridLayout(content);
        grid->setContentsMargins(24, 20, 24, 20);
        grid->setVerticalSpacing(10);

        grid->addWidget(caption("Tab buttons: selected, with badge 3, with badge 12"), 0, 0, 1, 3);
        // The counts 0, 3 and 12 cover no badge number, one digit and two digits.
        grid->addWidget(tab("Home", "StatusConnected", true, 0), 1, 0);
        grid->addWidget(tab("Locations", "LocationsFavoriteFilled", false, 3), 1, 1);
        grid->addWidget(tab("Alerts", "StatusDisconnected", false, 12), 1, 2);

        grid->addWidget(caption("Tab headers: selected and not"), 2, 0, 1, 3);
        auto* headers = new QWidget;
        auto* headerRow = new QHBoxLayout(headers);
        headerRow->setContentsMargins(0, 0, 0, 0);
        headerRow->addWidget(tabHeader("All locations", true));
        headerRow->addWidget(tabHeader("Favourites", false));
        grid->addWidget(headers, 3, 0, 1, 3);

        grid->addWidget(caption("Gradient button, rounded button, hover button"), 4, 0, 1, 3);
        auto* gradient = new korvex::CustomButton;
        gradient->setText("Upgrade");
        gradient->setStyleSheet("color: white; font-weight: 600;");
        gradient->setFixedSize(150, 40);
        gradient->setRoundCorners(true);
        gradient->setEnableGradient(true);
        grid->addWidget(gradient, 5, 0);
        // The same class without the gradient, so the flat background shows the rounding alone.
        auto* plain = new korvex::CustomButton;
        plain->setText("Live chat");
        plain->setFixedSize(150, 40);
        plain->setBackgroundColor(QColor(229, 236, 250));
        plain->setRoundCorners(true);
        grid->addWidget(plain, 5, 1);
        // Nothing here simulates the pointer, so the button is drawn in its resting look.
        auto* hover = new korvex::KVButton;
        hover->setFixedSize(150, 40);
        hover->setCornerRadius(8);
        hover->setBackgroundColor(QColor(238, 240, 245));
        hover->setTitle("Add to favourites");
        hover->setTitleColor(QColor(47, 128, 237));
        hover->setImage(appkit::Image::named("LocationsFavoriteUnfilled"));
        grid->addWidget(hover, 5, 2);

        grid->addWidget(caption("Boxes: top corners with border, all corners with shadow"), 6, 0, 1, 3);
        auto* top = new korvex::CustomView;
        top->setFixedSize(150, 60);
        top->setBackgroundColor(Qt::white);
        top->setCornerRadius(14);
        top->setTopCorners(true);
        top->setBorderWidth(1);
        top->setBorderColor(QColor(210, 214, 222));
        grid->addWidget(top, 7, 0);
        auto* box = new korvex::CustomBoxView2;
        box->setFixedSize(150, 60);
        box->setIsAddShadow(true);
        grid->addWidget(box, 7, 1);
        auto* spaced = new korvex::SpaceTextView;
        // The explicit line break guarantees at least two lines, without which the line spacing
        // could not be seen.
        spaced->setStringValue("Spaced lines of text\nthat wrap evenly");
        spaced->setSpaceBetweenLines(20);
        grid->addWidget(spaced, 7, 2);

        grid->addWidget(caption("Toast"), 8, 0, 1, 3);
        auto* toast = new korvex::ToastView;
        toast->setup("Link copied to the clipboard");
        // Set after setup(), so this size is the last one asked for.
        toast->setFixedSize(260, 40);
        // Centred over all three columns, since the toast is narrower than the row.
        grid->addWidget(toast, 9, 0, 1, 3, Qt::AlignHCenter);
        // Row 10 is empty and takes the spare height, which keeps the rows above packed together
        // at the top.
        grid->setRowStretch(10, 1);
        window->setContentView(content);
        return std::unique_ptr<QWidget>(std::move(window));
    }});

const gallery::SceneRegistration kitExpiredSheet("kit-expired-sheet", {
    "main window with the expired-account sheet, three buttons for an owner of two accounts",
    {400, 600},
    [] {
        // Has to come before the preferences and the user are made below, so that the made-up
        // accounts stay out of the real settings.
        useScratchDefaults();
        auto window = mainWindow();
        window->show();
        auto preserved = korvex::PreservedPreferences::makeStandard();
        // Two accounts, because the scene is about an owner who has another one to turn to.
        std::vector<korvex::VPNAccount> accounts(2);
        accounts[0].username = "vpn-first";
        accounts[1].username = "vpn-second";
        // Stored before the sheet is asked for, as the alert gets its accounts through this same
        // preferences object.
        preserved.setVpnAccounts(accounts);
        korvex::Alert().showUserExpired(korvex::User::makeStandard(), preserved, korvex::ExpiryPopupSource::Connect,
                                        korvex::EventTracker(nullptr, korvex::AppPreferences::makeStandard(), preserved),
                                        {});
        return std::unique_ptr<QWidget>(std::move(window));
    }});

const gallery::SceneRegistration kitNoInternetBar("kit-no-internet-bar", {
    "main window with the red no-internet notification bar at its top",
    {400, 600},
    [] {
        // The bar must exist before the window, because its view is built into the page as the
        // strip.
        auto* bar = new korvex::NotificationBarController;
        auto window = mainWindow(bar->view());
        // Parenting the controller to the window ties its lifetime to it: whoever deletes the
        // window deletes the bar too.
        bar->setParent(window.get());
        korvex::NotificationBarController::Notification notification;
        notification.id = "no.internet";
        notification.title = appkit::Strings::localized("no.internet").toStdString();
        notification.closeable = false;
        notification.color = korvex::NotificationBarController::Color::Red;
        // Posted only now that the bar exists and its view is in the window; the bar is reached by
        // the notification's name alone, with no direct call.
        foundation::NotificationCenter::defaultCenter().post(korvex::NotificationBarController::showNotificationName,
                                                             notification);
        return std::unique_ptr<QWidget>(std::move(window));
    }});

const gallery::SceneRegistration kitChangeConnection("kit-change-connection", {
    "main window with the change-connection sheet",
    {400, 600},
    [] {
        // As in the expired sheet, the defaults are switched before anything else is built.
        useScratchDefaults();
        auto window = mainWindow();
        window->show();
        // A made-up server gives the sheet something to name, so the scene needs no fetched server
        // list.
        auto server = std::make_shared<korvex::Server>("de-1", "Frankfurt", korvex::ServerType::City, "DE");
        korvex::Alert().showChangeConnection(nullptr, server, korvex::ConnectVia::City,
                                             korvex::SelectedInterfaceScreen::Location,
                                             korvex::ConnectionInitiatedBy::User, korvex::SelectedInterface::List,
                                             false, {});
        return std::unique_ptr<QWidget>(std::move(window));
    }});

}  // namespace
