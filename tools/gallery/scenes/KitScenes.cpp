/*
 * Registers two gallery scenes: an alert sheet over a small main window, and a grid that shows the
 * kit's controls side by side. Each registration is a namespace-scope constant, so it is
 * constructed during static initialisation, but the widgets are built only when its lambda is
 * called. The lambda returns the window as a unique_ptr, which hands ownership to the caller. The
 * helpers above the scenes build unparented widgets, which join a window through a layout or as
 * its content view.
 */
#include "../SceneRegistry.h"

#include "appkit/Alert.h"
#include "appkit/AnimationView.h"
#include "appkit/AttributedLabel.h"
#include "appkit/Color.h"
#include "appkit/Image.h"
#include "appkit/Layer.h"
#include "appkit/Window.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QColor named(const char* name, QColor fallback) {
    // The lookup can come back empty; the fallback then keeps the scene drawable.
    return appkit::Color::named(name).value_or(fallback);
}

// The corner argument is a bit mask. The grid below passes 12 (8 + 4) for "top", 3 (2 + 1) for
// "bottom" and 15 for "all", so the first two share no bit and together make the third.
QWidget* card(const QString& caption, unsigned corners, std::optional<appkit::Gradient> gradient = {},
              bool shadow = false) {
    auto* view = new QWidget;
    view->setFixedSize(104, 64);
    // Taken by reference so that the setters act on the view's own layer.
    auto& layer = appkit::Layer::of(*view);
    layer.setBackgroundColor(named("AccentColor", QColor(47, 128, 237)));
    layer.setCornerRadius(16);
    layer.setMaskedCorners(corners);
    // Without a gradient the card keeps the plain accent colour set above.
    if (gradient) {
        layer.setGradient(std::move(gradient));
    }
    if (shadow) {
        layer.setBorderWidth(1);
        // Alpha 160 of 255 leaves the white border about 63% opaque, so some of the fill shows
        // through.
        layer.setBorderColor(QColor(255, 255, 255, 160));
        layer.setShadow(appkit::Shadow{QColor(0, 0, 0, 90), {0, -4}, 10});
    }
    auto* label = new QLabel(caption, view);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet("color: white; font-weight: 600;");
    // No layout manages this label, so it is sized by hand. The view must already have its fixed
    // size: rect() is then 104 by 64, and the caption centres over the whole card.
    label->setGeometry(view->rect());
    label->setAlignment(Qt::AlignCenter);
    return view;
}

void mainWindowContent(appkit::Window& window) {
    auto* content = new QWidget;
    appkit::Layer::of(*content).setBackgroundColor(named("BottomColor", QColor(247, 247, 250)));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 32, 24, 24);
    auto* title = new QLabel("KorvexVPN");
    title->setTextFormat(Qt::PlainText);
    title->setStyleSheet("font-size: 22px; font-weight: 700;");
    auto* status = new QLabel("Not connected");
    status->setTextFormat(Qt::PlainText);
    auto* connect = new QPushButton("Connect");
    connect->setMinimumHeight(44);
    column->addWidget(title);
    column->addWidget(status);
    // The stretch takes the spare height, which holds the title and status at the top and pushes
    // the button to the bottom.
    column->addStretch(1);
    column->addWidget(connect);
    window.setContentView(content);
}

const gallery::SceneRegistration alertSheet("alert-sheet", {
    "main window with a three-button alert sheet and a text accessory",
    {400, 600},
    [] {
        auto window = std::make_unique<appkit::Window>();
        window->setTitle("KorvexVPN");
        mainWindowContent(*window);
        window->resize(400, 600);
        window->show();
        auto alert = appkit::Alert::make();
        alert->setMessageText("Disconnect before quitting?");
        alert->setInformativeText(
            "KorvexVPN is connected. Quitting will end the VPN connection and your traffic "
            "will no longer be protected.");
        alert->setAlertStyle(appkit::Alert::Style::warning);
        alert->addButtonWithTitle("Yes");
        alert->addButtonWithTitle("No");
        alert->addButtonWithTitle("Later");
        auto* note = new QLineEdit;
        note->setPlaceholderText("Tell us why (optional)");
        alert->setAccessoryView(note);
        // The sheet only borrows the window, which already has its content and size and is on
        // screen; the unique_ptr keeps ownership until the return.
        alert->beginSheetModal(window.get());
        // Naming the base type here fixes the lambda's return type. Deleting the window through it
        // works because QWidget has a virtual destructor.
        return std::unique_ptr<QWidget>(std::move(window));
    }});

// Three columns of cards fit the 520 width: 3 x 104 for the cards, 2 x 16 for the gaps and 2 x 24
// for the margins make 392.
const gallery::SceneRegistration controls("controls", {
    "the kit's controls: layers, corners, gradients, shadows, text, images, animation",
    {520, 520},
    [] {
        auto window = std::make_unique<appkit::Window>();
        auto* content = new QWidget;
        appkit::Layer::of(*content).setBackgroundColor(QColor(250, 250, 252));
        auto* grid = new QGridLayout(content);
        grid->setContentsMargins(24, 24, 24, 24);
        grid->setSpacing(16);

        grid->addWidget(card("top", 12), 0, 0);
        grid->addWidget(card("bottom", 3), 0, 1);
        grid->addWidget(card("all", 15), 0, 2);
        // Both points have x 0.5 and only y changes, from 1 to 0, so the two colours blend along
        // the vertical.
        grid->addWidget(card("gradient", 15,
                             appkit::Gradient{{QColor::fromRgbF(0.27, 0.78, 0.66),
                                               QColor::fromRgbF(0.22, 0.75, 0.75)},
                                              {0.0, 1.0}, {0.5, 1.0}, {0.5, 0.0}}),
                        1, 0);
        // The empty braces stand for no gradient; they are needed to reach the shadow flag after
        // it.
        grid->addWidget(card("shadow", 15, {}, true), 1, 1);
        // The two named corners differ in both x and y, so they lie opposite each other, a mix
        // that the numeric masks above do not cover.
        grid->addWidget(card("diagonal", appkit::minXMaxYCorner | appkit::maxXMinYCorner), 1, 2);

        auto* buttons = new QWidget;
        auto* row = new QHBoxLayout(buttons);
        row->setContentsMargins(0, 0, 0, 0);
        auto* primary = new QPushButton("Connect");
        primary->setDefault(true);
        row->addWidget(primary);
        row->addWidget(new QPushButton("Cancel"));
        auto* disabled = new QPushButton("Disabled");
        disabled->setEnabled(false);
        row->addWidget(disabled);
        // Spans one row and all three columns, as do the field and the label below.
        grid->addWidget(buttons, 2, 0, 1, 3);

        auto* field = new QLineEdit;
        field->setPlaceholderText("Search countries");
        grid->addWidget(field, 3, 0, 1, 3);

        // The tags are ordinary characters in this string, so the picture shows whether the label
        // leaves them alone.
        appkit::AttributedString text("Server message <b>stays plain</b> — ");
        appkit::TextAttributes link;
        link.foregroundColor = named("AccentColor", Qt::blue);
        link.link = QUrl("https://example.com/help");
        link.underline = true;
        text.append("open help", link);
        auto* label = new appkit::AttributedLabel;
        label->setAttributedString(text);
        grid->addWidget(label, 4, 0, 1, 3);

        auto* images = new QWidget;
        auto* imageRow = new QHBoxLayout(images);
        imageRow->setContentsMargins(0, 0, 0, 0);
        for (const char* name : {"StatusConnected", "StatusDisconnected", "LocationsFavoriteFilled",
                                 "LocationsFavoriteUnfilled"}) {
            auto* image = new QLabel;
            image->setPixmap(appkit::Image::named(name));
            imageRow->addWidget(image);
        }
        for (const char* name : {"ConnectedColor", "DisconnectedColor", "AccentColor", "SecondaryTextColor"}) {
            auto* swatch = new QWidget;
            swatch->setFixedSize(22, 22);
            auto& layer = appkit::Layer::of(*swatch);
            // Magenta makes a colour name that is not found stand out in the row.
            layer.setBackgroundColor(named(name, Qt::magenta));
            // Half of the 22-pixel side, which turns the square into a circle.
            layer.setCornerRadius(11);
            imageRow->addWidget(swatch);
        }
        imageRow->addStretch(1);
        // Spans only two columns, because the animation takes the third in the same row.
        grid->addWidget(images, 5, 0, 1, 2);

        auto* animation = new appkit::AnimationView;
        animation->setFixedSize(72, 72);
        animation->setAnimation("ConnectingPulse");
        // The frame is chosen after the animation is set, and nothing here starts playback, so the
        // picture is meant to show this one frame.
        animation->setCurrentFrame(40);
        grid->addWidget(animation, 5, 2, Qt::AlignCenter);

        window->setContentView(content);
        return std::unique_ptr<QWidget>(std::move(window));
    }});

}  // namespace
