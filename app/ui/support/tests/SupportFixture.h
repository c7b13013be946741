#pragma once

// The panels' fixture (temporary home, signed-in client of the local backend, recording
// tracker and link opener, a shown 400 x 600 window) with the app's hosts pointed at the
// local backend: the FAQ host by its address, the app-link host by its other name.

#include <QLabel>
#include <QString>

#include <string>

#include "PanelsFixture.h"
#include "appkit/ViewController.h"
#include "foundation/Bundle.h"
#include "support/SupportScreens.h"

namespace korvex::test {

class SupportFixture : public PanelsFixture {
protected:
    SupportFixture() {
        const auto port = std::to_string(backend_->server().port());
        foundation::Bundle::setMain(std::make_shared<foundation::Bundle>(
            KORVEX_RESOURCES_DIR,
            foundation::Dictionary{{"FAQ Host", foundation::Value("127.0.0.1:" + port)},
                                   {"App Link Host", foundation::Value("localhost:" + port)},
                                   {"Live Chat URL", foundation::Value("https://chat.korvexvpn.test/live-chat")},
                                   {"CFBundleShortVersionString", foundation::Value("3.1.0")},
                                   {"CFBundleVersion", foundation::Value("42")}},
            std::vector<std::string>{"en"}));
        registerSupportScreens();
    }

    // The controller shown as the window's content, as a tab page is.
    template <class Controller>
    Controller* show(Controller* controller) {
        window_->setContentViewController(controller);
        runUntilIdle();
        return controller;
    }
    QString sheetText() const {
        auto* sheet = window_->attachedSheet();
        QString text;
        if (!sheet) return text;
        for (auto* label : sheet->findChildren<QLabel*>()) text += label->text() + "\n";
        return text;
    }
};

}  // namespace korvex::test
