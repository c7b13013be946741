/*
 * Builds the page of install guides and opens their web addresses. loadView makes the whole widget
 * tree and hands it to setView; each guide button leads through its click method to openURLString,
 * which adds the app's query items before the address goes to the desktop. Device rows are made
 * from content_ as it stands while loadView runs, so a later change to content_ does not reach a
 * page already built.
 */
#include "account/SetupDevicesController.h"

#include "account/SetupDevicesRow.h"
#include "api/Networking.h"
#include "appkit/Strings.h"
#include "appkit/Window.h"
#include "appkit/Workspace.h"
#include "shell/MainWindowController.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvex {

void openURLString(std::string_view text) {
    appkit::Workspace::shared().openURL(QUrl(QString::fromStdString(appendingAppParameters(text))));
}

SetupDevicesController::SetupDevicesController(QObject* parent)
    : BaseViewController(parent), model_(Networking::sharedPointer()) {}

void SetupDevicesController::viewDidAppear() {
    const auto windows = appkit::Window::windows();
    // The check matters because front() on an empty list is undefined; with no window open the
    // size is simply not applied.
    if (!windows.empty()) windows.front()->setContentSize(MainWindowController::contentSize);
}

void SetupDevicesController::loadView() {
    auto* page = new QWidget;
    page->setObjectName("SetupOtherDevices");
    page->setAttribute(Qt::WA_StyledBackground);
    page->setStyleSheet(
        "#SetupOtherDevices { background: #1d2046; } QLabel { color: white; }"
        " QPushButton[guide=\"true\"] { text-align: left; padding: 10px; font-size: 13px; }");
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(18, 16, 18, 16);
    column->setSpacing(8);
    auto* title = new QLabel(appkit::Strings::localized("setup.devices.title"), page);
    title->setObjectName("setupDevicesTitle");
    title->setStyleSheet("font-size: 18px; font-weight: 600;");
    title->setWordWrap(true);
    column->addWidget(title);
    auto* details = new QLabel(appkit::Strings::localized("setup.devices.details"), page);
    details->setWordWrap(true);
    column->addWidget(details);
    // One entry makes one button, so a new guide needs only a new entry and its click method.
    struct Guide {
        const char* name;
        const char* key;
        void (SetupDevicesController::*action)();
    };
    for (const auto& guide :
         {Guide{"windowsButton", "setup.devices.windows",
                &SetupDevicesController::windowsBtnClicked},
          Guide{"iosButton", "setup.devices.ios", &SetupDevicesController::iosBtnClicked},
          Guide{"androidButton", "setup.devices.android",
                &SetupDevicesController::androidBtnClicked},
          Guide{"androidTVButton", "setup.devices.android.tv",
                &SetupDevicesController::androidTVBtnClicked},
          Guide{"firestickTVButton", "setup.devices.firestick.tv",
                &SetupDevicesController::firestickTVBtnClicked}}) {
        auto* button = new QPushButton(appkit::Strings::localized(guide.key), page);
        button->setObjectName(guide.name);
        // The style sheet above selects on this property, which keeps the left-aligned look off
        // the buttons inside the device rows.
        button->setProperty("guide", true);
        connect(button, &QPushButton::clicked, this, guide.action);
        column->addWidget(button);
    }
    // The backend's device list; nothing fetches it, so it shows only what content holds.
    auto* rows = new QVBoxLayout;
    rows->setObjectName("deviceRows");
    // value_or returns a vector by value, which the loop keeps alive; an unset content_ therefore
    // gives no rows.
    for (const auto& device : content_.value_or(std::vector<Device>{})) {
        auto* row = new SetupDevicesRow(page);
        row->setObjectValue(device);
        rows->addWidget(row);
    }
    column->addLayout(rows);
    column->addStretch(1);
    setView(page);
}

}  // namespace korvex
