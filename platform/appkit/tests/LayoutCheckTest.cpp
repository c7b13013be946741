/*
 * Runs the layout and contrast checks on small pages built to hold one known fault, and on sound
 * forms of such pages. Each table of cases pairs a build function with the expected fault; inPage
 * sets up the window, runs the build, shows the widgets, calls the check and removes a sheet, and
 * the test then compares the returned texts. Positions are set by hand, so the expected result
 * follows from the numbers in the case. Where no fault is expected the check must return nothing,
 * which guards against false alarms as well as missed faults.
 */
#include "appkit/testing/LayoutCheck.h"

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <functional>

namespace appkit::testing {
namespace {

using Build = std::function<void(QWidget& page, Window& window)>;

// Builds a case in a 328-point page beside a 72-point bar of a 400 x 600 window, and checks it.
QStringList inPage(const Build& build, const std::function<QStringList(Window&)>& check) {
    Window window;
    window.setContentSize({400, 600});
    auto* content = new QWidget;
    auto* page = new QWidget(content);
    // 72 + 328 fills the window's 400 points, so whatever passes the page's right edge passes the
    // window's as well.
    page->setGeometry(72, 0, 328, 600);
    window.setContentView(content);
    window.show();
    build(*page, window);
    // The window is already shown, and Qt leaves widgets added to a visible parent hidden until
    // they are shown themselves. The search is recursive, so buttons inside a card are shown too;
    // a hidden widget would leave the check nothing to look at.
    for (auto* child : page->findChildren<QWidget*>()) child->show();
    const QStringList faults = check(window);
    if (auto* sheet = window.attachedSheet()) {
        // A sheet made by a build function is deleted here, after the check has read it and
        // endSheet has taken it off the window. The faults are plain strings and outlive both.
        window.endSheet(sheet);
        delete sheet;
    }
    return faults;
}

// The faults the check exists for, each rebuilt as it once stood in the main window's 328-point
// page area: a card of fixed width, a bar's single-line text, a sheet's row of wide buttons.
// Each must be caught; its laid-out form must pass.
TEST(LayoutCheckTest, CatchesWhatAUserSeesCutOffAndPassesItsLaidOutForm) {
    struct Case {
        const char* name;
        Build build;
        bool faulty;
        const char* names;  // a part of the fault's text
    };
    const QString barText = "Cannot Connect Unable to reach the server. Try another location or contact our support team.";
    const Case cases[] = {
        {"card wider than the page",
         [](QWidget& page, Window&) {
             auto* card = new QWidget(&page);
             card->setObjectName("card");
             // Spans x from -16 to 344, which passes both edges of the 328-point page.
             card->setGeometry(-16, 400, 360, 120);
         },
         true, "card"},
        {"card laid out in the page",
         [](QWidget& page, Window&) {
             auto* card = new QWidget(&page);
             card->setObjectName("card");
             // Ends at 320, which leaves 8 points on either side of the page.
             card->setGeometry(8, 400, 312, 120);
         },
         false, ""},
        {"bar text on one line",
         [&](QWidget& page, Window&) {
             auto* label = new QLabel(barText, &page);
             label->setObjectName("bar");
             // The text needs far more than 312 points on one line, and a label without word wrap
             // does not break it.
             label->setGeometry(8, 8, 312, 20);
         },
         true, "bar"},
        {"bar text wrapped",
         [&](QWidget& page, Window&) {
             auto* label = new QLabel(barText, &page);
             label->setObjectName("bar");
             label->setWordWrap(true);
             // Same width as the faulty form; wrapping and the height of 120 make room for the
             // lines.
             label->setGeometry(8, 8, 312, 120);
         },
         false, ""},
        {"bar button narrower than its title",
         [](QWidget& page, Window&) {
             auto* button = new QPushButton("Change Protocol", &page);
             button->setObjectName("primaryButton");
             button->setGeometry(8, 8, 60, 28);
         },
         true, "primaryButton: title"},
        {"bar button as wide as its title needs",
         [](QWidget& page, Window&) {
             auto* button = new QPushButton("Change Protocol", &page);
             button->setObjectName("primaryButton");
             // Taking the width from sizeHint keeps this case valid for whatever font and style
             // the test runs with.
             button->setGeometry(8, 8, button->sizeHint().width(), 28);
         },
         false, ""},
        {"a floating button over the start of the bar's text",
         [&](QWidget& page, Window&) {
             auto* label = new QLabel(barText, &page);
             label->setObjectName("bar");
             label->setWordWrap(true);
             label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
             label->setGeometry(8, 8, 312, 120);
             auto* star = new QPushButton("*", &page);
             star->setObjectName("favoritesButton");
             // Covers x and y from 4 to 28, while the text starts at (8, 8) because of its top
             // left alignment. The button is created after the label and so is stacked above its
             // first letters.
             star->setGeometry(4, 4, 24, 24);
         },
         true, "favoritesButton: lies over the text of"},
        {"a card drawn over the whole text",
         [&](QWidget& page, Window&) {
             auto* label = new QLabel("00:00:00", &page);
             label->setGeometry(8, 8, 120, 20);
             auto* card = new QWidget(&page);
             // Holds the label's whole rectangle, 8 to 128 by 8 to 28, and is stacked above it.
             // Text wholly under a card is expected to give no fault, unlike the partly covered
             // text of the case before.
             card->setGeometry(0, 0, 200, 60);
             auto* thumbs = new QPushButton("Yes", card);
             thumbs->setGeometry(8, 8, 60, 30);
         },
         false, ""},
        {"sheet whose buttons are wider than the window",
         [](QWidget&, Window& window) {
             auto* sheet = new Window;
             auto* buttons = new QWidget;
             auto* row = new QHBoxLayout(buttons);
             for (const char* title : {"Disconnect and Log Out", "Log Out Without Disconnecting", "Cancel"}) {
                 auto* button = new QPushButton(title);
                 // Three buttons of at least 170 need 510 points even before spacing, more than
                 // the window's 400.
                 button->setMinimumWidth(170);
                 row->addWidget(button);
             }
             sheet->setContentView(buttons);
             window.beginSheet(sheet);
         },
         true, "leaves the window"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto faults = inPage(c.build, [](Window& window) { return layoutFaults(window); });
        // Compared for both kinds of case, so a fault reported for a laid-out form fails the test
        // too.
        EXPECT_EQ(!faults.isEmpty(), c.faulty) << faults.join("\n").toStdString();
        if (c.faulty) {
            EXPECT_TRUE(faults.join("\n").contains(c.names)) << faults.join("\n").toStdString();
        }
    }
}

// The contrast check reads the drawn pixels: the faults the dark appearance once showed (dark
// text on a dark page, a light title on a fixed lavender fill) are caught, their readable forms
// pass, and what a user cannot see or is told does not apply (disabled, under a sheet,
// exempted) is left out.
TEST(LayoutCheckTest, ContrastIsMeasuredOnWhatIsDrawn) {
    struct Case {
        const char* name;
        Build build;
        const char* fault;  // a part of the fault's text, or none
    };
    // Hands the widget back as a QWidget, so geometry or name can be set in the same expression.
    const auto coloured = [](QWidget* widget, const char* style) {
        widget->setStyleSheet(style);
        return widget;
    };
    const Case cases[] = {
        {"dark text on a dark page",
         [&](QWidget& page, Window&) {
             // About 1.2:1; the light text on the same ground in the next case reaches about 12:1.
             coloured(new QLabel("How can we help?", &page), "color: #1a1a20; background: #252838;")
                 ->setGeometry(8, 8, 200, 24);
         },
         "How can we help?"},
        {"light text on a dark page",
         [&](QWidget& page, Window&) {
             coloured(new QLabel("How can we help?", &page), "color: #ececf0; background: #252838;")
                 ->setGeometry(8, 8, 200, 24);
         },
         nullptr},
        {"white title on a lavender fill",
         [&](QWidget& page, Window&) {
             auto* button = new QPushButton("Support", &page);
             // Title and fill are both light, which gives about 1.4:1.
             coloured(button, "color: #ececf0; background: #c9c2f5; border: none; border-radius: 8px;");
             button->setGeometry(8, 8, 120, 32);
         },
         "Support"},
        {"dark title on a lavender fill with the page dark around its corners",
         [&](QWidget& page, Window&) {
             // The title has about 7.6:1 on its fill but just 1.1:1 against the page, which shows
             // at the rounded corners. The check must therefore measure against the fill and not
             // be misled by the corner pixels.
             page.setStyleSheet("background: #252838;");
             auto* button = new QPushButton("Support", &page);
             coloured(button, "color: #432260; background: #c9c2f5; border: none; border-radius: 12px;");
             button->setGeometry(8, 8, 120, 32);
         },
         nullptr},
        {"a disabled text",
         [&](QWidget& page, Window&) {
             auto* label = coloured(new QLabel("Location", &page), "color: #3a3d50; background: #252838;");
             label->setGeometry(8, 8, 200, 24);
             // The colours give about 1.4:1, so it is the disabled state that lets this label
             // pass.
             label->setEnabled(false);
         },
         nullptr},
        {"an exempted text",
         [&](QWidget& page, Window&) {
             coloured(new QLabel("Account Expired", &page), "color: #5a2020; background: #252838;")
                 ->setObjectName("expiry");
             page.findChild<QLabel*>("expiry")->setGeometry(8, 8, 200, 24);
         },
         nullptr},
        {"a text under the sheet",
         [&](QWidget& page, Window& window) {
             coloured(new QLabel("Hidden", &page), "color: #252838; background: #252838;")->setGeometry(8, 8, 200, 24);
             auto* sheet = new Window;
             auto* content = new QWidget;
             content->setMinimumSize(328, 200);
             sheet->setContentView(content);
             window.beginSheet(sheet);
         },
         nullptr},
    };
    // The first pattern is for the scene name handed to contrastFaults, the second for the
    // widget's path, which ends in its object name. The exempted label above passes because it is
    // called expiry.
    const std::vector<ContrastExemption> exemptions{{QRegularExpression("^scene$"), QRegularExpression("/expiry$"), "test"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto faults =
            inPage(c.build, [&](Window& window) { return contrastFaults(window, "scene", exemptions); }).join("\n");
        EXPECT_EQ(!faults.isEmpty(), c.fault != nullptr) << faults.toStdString();
        if (c.fault) {
            EXPECT_TRUE(faults.contains(c.fault)) << faults.toStdString();
        }
    }
    // White on black is the upper end of the scale: (1 + 0.05) / (0 + 0.05) = 21. The grey below
    // falls just short of the 4.5 commonly asked of body text.
    EXPECT_NEAR(contrastRatio(Qt::white, Qt::black), 21.0, 0.01);
    EXPECT_NEAR(contrastRatio(QColor(0x77, 0x77, 0x77), Qt::white), 4.48, 0.01);
}

// The connection's facts are read whole: a card laid over the protocol, or a title squeezed
// lower than its line, is caught; the same card beside the fact passes.
TEST(LayoutCheckTest, AFactUnderACardOrAClippedTitleIsCaught) {
    struct Case {
        const char* name;
        Build build;
        const char* fault;
    };
    const auto fact = [](QWidget& page) {
        auto* protocol = new QLabel("Connected Protocol: IKEv2", &page);
        protocol->setObjectName("protocol");
        protocol->setProperty("connectionFact", true);
        protocol->setGeometry(20, 300, 280, 24);
        return protocol;
    };
    // At top 250 the card reaches down to 382 and lies across the fact at 300 to 324; at top 120
    // it ends at 252, above the fact. It starts at x 60, so the fact's first 40 points stay
    // visible and the cover is a partial one.
    const auto card = [](QWidget& page, int top) {
        auto* rating = new QWidget(&page);
        rating->setObjectName("ratingCard");
        // A plain QWidget paints no background of its own; with this the card really hides what
        // lies beneath it.
        rating->setAutoFillBackground(true);
        rating->setGeometry(60, top, 250, 132);
    };
    const Case cases[] = {
        {"a card over the fact", [&](QWidget& page, Window&) { fact(page); card(page, 250); }, "ratingCard"},
        {"a card above the fact", [&](QWidget& page, Window&) { fact(page); card(page, 120); }, nullptr},
        {"a title lower than its line",
         [](QWidget& page, Window&) {
             auto* title = new QLabel("Abu Dhabi", &page);
             title->setObjectName("title");
             title->setStyleSheet("font-size: 22px;");
             // A height of 14 is less than one line of 22-pixel type needs, while the width is
             // ample, so the height alone makes the fault.
             title->setGeometry(20, 20, 280, 14);
         },
         "is"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto faults = inPage(c.build, [](Window& window) { return layoutFaults(window); }).join("\n");
        EXPECT_EQ(!faults.isEmpty(), c.fault != nullptr) << faults.toStdString();
        if (c.fault) EXPECT_TRUE(faults.contains(c.fault)) << faults.toStdString();
    }
}

// An icon drawn in a colour close to its page's (the dark appearance's chevrons once stood
// 1.13:1) is caught, as a label's picture, as an image button's icon and as an icon a view
// paints itself; the same icons in a colour that stands out pass.
TEST(LayoutCheckTest, ImagesMustStandThreeToOneFromWhatIsAroundThem) {
    // Draws a chevron on a transparent square, so the page shows around the stroke and the stroke
    // alone carries the colour under test.
    const auto icon = [](const QColor& colour) {
        QPixmap pixmap(20, 20);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(colour, 2.4));
        painter.drawPolyline(QPolygonF({QPointF(12, 3), QPointF(6, 10), QPointF(12, 17)}));
        return pixmap;
    };
    // Against the page's #252838 the dim colour gives about 1.1:1 and the light one about 10:1,
    // clearly to either side of three to one.
    const QColor dim("#43225f");
    const QColor light("#d8d2f0");
    struct Case {
        const char* name;
        Build build;
        const char* fault;
    };
    // Returns a build function with its own copy of the colour, since inPage calls it later, when
    // the table is run.
    const auto label = [&](const QColor& colour) {
        return [&, colour](QWidget& page, Window&) {
            // A style sheet without a selector also reaches the children, so the label stands on
            // the same dark ground.
            page.setStyleSheet("background: #252838;");
            auto* image = new QLabel(&page);
            image->setObjectName("chevron");
            image->setPixmap(icon(colour));
            image->setGeometry(8, 8, 36, 36);
        };
    };
    const auto button = [&](const QColor& colour) {
        return [&, colour](QWidget& page, Window&) {
            page.setStyleSheet("background: #252838;");
            auto* arrow = new QPushButton(&page);
            arrow->setObjectName("arrow");
            arrow->setFlat(true);
            // The button's own style wins over the page's and lets the page show through, so the
            // icon is seen against #252838.
            arrow->setStyleSheet("border: none; background: transparent;");
            arrow->setIcon(QIcon(icon(colour)));
            arrow->setIconSize({20, 20});
            arrow->setGeometry(8, 8, 36, 36);
        };
    };
    // Paints its icon in paintEvent, with no pixmap or QIcon to be found from outside; the
    // iconRect property says where the icon lies.
    class PaintedIcon final : public QWidget {
    public:
        PaintedIcon(QColor colour, QWidget* parent) : QWidget(parent), colour_(colour) {
            setObjectName("PaintedIcon");
            setProperty("iconRect", QRect(8, 8, 20, 20));
        }

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter painter(this);
            painter.fillRect(rect(), QColor("#101828"));
            // The square covers 12 to 24 inside an icon rectangle of 8 to 28, so a ring of the
            // #101828 ground, four points wide, remains to compare with. The dim colour gives
            // about 1.2:1 there and the light one about 5.9:1.
            painter.fillRect(QRect(12, 12, 12, 12), colour_);
        }

    private:
        QColor colour_;
    };
    const Case cases[] = {
        {"a dim picture", label(dim), "chevron: image"},
        {"a light picture", label(light), nullptr},
        {"a dim image button", button(dim), "arrow: image"},
        {"a light image button", button(light), nullptr},
        {"a dim painted icon", [](QWidget& page, Window&) { (new PaintedIcon(QColor("#1c2740"), &page))->setGeometry(8, 8, 36, 36); },
         "PaintedIcon: image"},
        {"a light painted icon", [](QWidget& page, Window&) { (new PaintedIcon(QColor("#8a93b8"), &page))->setGeometry(8, 8, 36, 36); },
         nullptr},
        {"a dim picture exempted", label(dim), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The ending of the case's name switches the exemption on, so renaming that case would
        // change what it tests.
        const bool exempted = std::string_view(c.name).ends_with("exempted");
        // The pattern ^$ matches just an empty path, so in the other cases the exemption is in the
        // list but does not apply to the named widgets.
        const std::vector<ContrastExemption> exemptions{
            {QRegularExpression("^scene$"), QRegularExpression(exempted ? "/chevron$" : "^$"), "test"}};
        const auto faults = inPage(c.build, [&](Window& window) { return imageContrastFaults(window, "scene", exemptions); })
                                .join("\n");
        EXPECT_EQ(!faults.isEmpty(), c.fault != nullptr) << faults.toStdString();
        if (c.fault) EXPECT_TRUE(faults.contains(c.fault)) << faults.toStdString();
    }
}

}  // namespace
}  // namespace appkit::testing
