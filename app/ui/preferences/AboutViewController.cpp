/*
 * Builds the About page in code and answers its three buttons. Going back is a notification naming
 * the Dashboard tab, reading more opens a web page, and the update check puts up an alert before
 * it sends its request. loadView creates the widgets and fills the guarded pointers; viewDidLoad
 * then writes the version into one of them, so it relies on loadView having run.
 */
#include "preferences/AboutViewController.h"

#include "api/Networking.h"
#include "appkit/Image.h"
#include "appkit/Strings.h"
#include "appkit/Workspace.h"
#include "foundation/BundleConfiguration.h"
#include "foundation/NotificationCenter.h"
#include "kelvosdk/KelvoManager.h"
#include "kit/Alert.h"
#include "shell/AppMainViewController.h"
#include "shell/ShellLinks.h"
#include "shell/VersionCheck.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace korvex {

AboutViewController::AboutViewController(QObject* parent) : BaseViewController(parent) {}

AboutViewController::~AboutViewController() = default;

void AboutViewController::loadView() {
    auto* view = new QWidget;
    view->setObjectName("about");
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    auto* back = new QPushButton(appkit::Strings::localized("about.back"), view);
    back->setObjectName("bacAction");
    auto* top = new QHBoxLayout;
    top->addWidget(back);
    top->addStretch();
    auto* icon = new QLabel(view);
    icon->setPixmap(appkit::Image::named("AppIcon").scaled(72, 72, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    icon->setAlignment(Qt::AlignCenter);
    auto* name = new QLabel("KorvexVPN", view);
    auto font = name->font();
    font.setBold(true);
    // Relative to the inherited size, so the name follows the application font: 10 pt becomes 14
    // pt.
    font.setPointSizeF(font.pointSizeF() * 1.4);
    name->setFont(font);
    name->setAlignment(Qt::AlignCenter);
    auto* version = new QLabel(view);
    version->setObjectName("versionLabel");
    version->setAlignment(Qt::AlignCenter);
    auto* detail = new QLabel(appkit::Strings::localized("about.detail"), view);
    detail->setObjectName("detailText");
    detail->setWordWrap(true);
    detail->setAlignment(Qt::AlignCenter);
    auto* readMore = new QPushButton(appkit::Strings::localized("about.read.more"), view);
    readMore->setObjectName("readmoreBtnClicked");
    auto* check = new QPushButton(appkit::Strings::localized("about.check.for.update"), view);
    check->setObjectName("checkForUpdate");
    column->addLayout(top);
    column->addStretch();
    column->addWidget(icon);
    column->addWidget(name);
    column->addWidget(version);
    column->addWidget(detail);
    column->addWidget(readMore, 0, Qt::AlignHCenter);
    column->addWidget(check, 0, Qt::AlignHCenter);
    column->addStretch();
    // These are QPointers and own nothing: the widgets belong to the view, and the pointers turn
    // null when it is deleted.
    detailText_ = detail;
    versionLabel_ = version;
    checkButton_ = check;
    readMoreButton_ = readMore;
    // With this as the context object, Qt drops the connections once the controller is destroyed.
    connect(back, &QPushButton::clicked, this, [this] { bacAction(); });
    connect(readMore, &QPushButton::clicked, this, [this] { readmoreBtnClicked(); });
    connect(check, &QPushButton::clicked, this, [this] { checkForUpdate(); });
    setView(view);
}

void AboutViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    // A bundle without a short version leaves just the word "Version" on the label.
    versionLabel_->setText("Version " + QString::fromStdString(BundleConfiguration::shortVersion().value_or("")));
}

void AboutViewController::bacAction() {
    // The payload's type is part of the contract: a receiver that casts it to Tab, as the banner
    // test does, finds nothing if it is posted as a plain integer.
    foundation::NotificationCenter::defaultCenter().post(std::string(AppMainViewController::AppShowController),
                                                         AppMainViewController::Tab::Dashboard);
}

void AboutViewController::readmoreBtnClicked() {
    appkit::Workspace::shared().openURL(ShellLinks::withAppParameters(ShellLinks::page("/")));
}

void AboutViewController::checkForUpdate() {
    const auto manager = kelvosdk::KelvoManager::sharedInstance();
    // Without a manager the status counts as 0, so the check goes ahead.
    const auto status = manager ? manager->getCurrentVPNStatus() : 0;
    // 2 is connecting and 3 connected; either one ends the check here, before any request is sent.
    if (status == 2 || status == 3) {
        Alert().showDisconnectBeforeUpdate();
        return;
    }
    // The alert owns its accessory; this pointer only follows it.
    auto* accessory = new UpdateView;
    accessory->setMessage(appkit::Strings::localized("update.check.alert.message"));
    updateView_ = accessory;
    // The sheet goes up before the request starts, so a failure has a sheet to replace.
    Alert().showMessageWithAccessory(appkit::Strings::localized("update.check.alert.title"), accessory);
    // The callback captures nothing, so an answer may arrive after this page is gone.
    VersionCheck::request(Networking::shared(), false, [](foundation::Expected<CheckUpdateVersionModel> outcome) {
        // On success the sheet is left as it is; only a failure is handled here.
        if (outcome) return;
        // A failed check must not claim the app is up to date.
        Alert::endAttachedSheet();
        Alert().showMessage(appkit::Strings::localized("alert.title.error"),
                            QString::fromStdString(outcome.error().localizedDescription()));
    });
}

}  // namespace korvex
