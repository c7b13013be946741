#include "appkit/testing/LayoutCheck.h"

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <functional>

namespace appkit::testing {
namespace {

// The faults the check exists for, each rebuilt as it once stood in the main window's 328-point
// page area: a card of fixed width, a bar's single-line text, a sheet's row of wide buttons.
// Each must be caught; its laid-out form must pass.
TEST(LayoutCheckTest, CatchesWhatAUserSeesCutOffAndPassesItsLaidOutForm) {
    struct Case {
        const char* name;
        std::function<void(QWidget& page, Window& window)> build;
        bool faulty;
        const char* names;  // a part of the fault's text
    };
    const QString barText = "Cannot Connect Unable to reach the server. Try another location or contact our support team.";
    const Case cases[] = {
        {"card wider than the page",
         [](QWidget& page, Window&) {
             auto* card = new QWidget(&page);
             card->setObjectName("card");
             card->setGeometry(-16, 400, 360, 120);
         },
         true, "card"},
        {"card laid out in the page",
         [](QWidget& page, Window&) {
             auto* card = new QWidget(&page);
             card->setObjectName("card");
             card->setGeometry(8, 400, 312, 120);
         },
         false, ""},
        {"bar text on one line",
         [&](QWidget& page, Window&) {
             auto* label = new QLabel(barText, &page);
             label->setObjectName("bar");
             label->setGeometry(8, 8, 312, 20);
         },
         true, "bar"},
        {"bar text wrapped",
         [&](QWidget& page, Window&) {
             auto* label = new QLabel(barText, &page);
             label->setObjectName("bar");
             label->setWordWrap(true);
             label->setGeometry(8, 8, 312, 120);
         },
         false, ""},
        {"sheet whose buttons are wider than the window",
         [](QWidget&, Window& window) {
             auto* sheet = new Window;
             auto* buttons = new QWidget;
             auto* row = new QHBoxLayout(buttons);
             for (const char* title : {"Disconnect and Log Out", "Log Out Without Disconnecting", "Cancel"}) {
                 auto* button = new QPushButton(title);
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
        Window window;
        window.setContentSize({400, 600});
        auto* content = new QWidget;
        auto* page = new QWidget(content);
        page->setGeometry(72, 0, 328, 600);
        window.setContentView(content);
        window.show();
        c.build(*page, window);
        for (auto* child : page->findChildren<QWidget*>()) child->show();
        const auto faults = layoutFaults(window);
        EXPECT_EQ(!faults.isEmpty(), c.faulty) << faults.join("\n").toStdString();
        if (c.faulty) {
            EXPECT_TRUE(faults.join("\n").contains(c.names)) << faults.join("\n").toStdString();
        }
        if (auto* sheet = window.attachedSheet()) {
            window.endSheet(sheet);
            delete sheet;
        }
    }
}

}  // namespace
}  // namespace appkit::testing
