/*
 * Shows when latencies were last measured and lets the user measure them again. Events change
 * three observable properties, and a change in one of them calls render, which copies the state to
 * the widgets. A refresh is a round trip over the notification center: the click posts a request,
 * and a later notification ends the waiting state.
 */
#include "locations/ExploreController.h"

#include "appkit/Strings.h"
#include "locations/CountriesModel.h"
#include "shell/MainWindowController.h"

#include <QHBoxLayout>

#include <any>

namespace korvex {

// The properties call render from here on, possibly before a view exists; render returns early in
// that case.
ExploreController::ExploreController(QObject* parent)
    : appkit::ViewController(parent), model(PreservedPreferences::makeStandard()) {
    setIdentifier("ExploreController");
    showRefreshPingView_.onChange([this](bool) { render(); });
    lastPing_.onChange([this](const QString&) { render(); });
    refreshing_.onChange([this](bool) { render(); });
}

ExploreController::~ExploreController() = default;

void ExploreController::loadView() {
    auto* root = new QWidget;
    root->setObjectName("exploreHeader");
    auto* layout = new QHBoxLayout(root);
    layout->setContentsMargins(16, 6, 16, 6);
    lastPingLabel_ = new QLabel(root);
    lastPingLabel_->setObjectName("lastPing");
    lastPingLabel_->setStyleSheet("color: #8592b1; font-size: 11px;");
    refreshButton_ = new QPushButton(root);
    refreshButton_->setObjectName("refreshPing");
    refreshButton_->setCursor(Qt::PointingHandCursor);
    refreshButton_->setFlat(true);
    refreshButton_->setStyleSheet("QPushButton { color: #ea212d; font-size: 11px; border: none; }"
                                  "QPushButton:disabled { color: #8592b1; }");
    QObject::connect(refreshButton_, &QPushButton::clicked, this, [this] { refreshPingClicked(); });
    layout->addWidget(lastPingLabel_, 1);
    layout->addWidget(refreshButton_);
    setView(root);
    // Fills the labels for the first time. It has to follow setView, because render does nothing
    // while no view is loaded.
    render();
}

void ExploreController::viewDidLoad() {
    MainWindowController::sizeFirstWindow();
    auto& center = foundation::NotificationCenter::defaultCenter();
    // The returned tokens are kept in observers_, so they last as long as the controller.
    observers_.push_back(center.addObserver(std::string(CountriesModel::EnablePingChangedNotification),
                                            [this](const auto& n) { enablePingChanged(n); }));
    observers_.push_back(center.addObserver(std::string(CountriesModel::PingedAtChangedNotification),
                                            [this](const auto& n) { pingAtChanged(n); }));
}

// Reads the stored values on each appearance, since the notifications report changes but not the
// starting state.
void ExploreController::viewWillAppear() {
    showRefreshPingView_.set(model.preference.enablePing());
    lastPing_.set(model.lastPingText());
    MainWindowController::sizeFirstWindow();
}

void ExploreController::refreshPingClicked() {
    // Set before the post: if the answer arrives during the post, its false comes last and the
    // button is not left disabled.
    refreshing_.set(true);
    foundation::NotificationCenter::defaultCenter().post(std::string(CountriesModel::RefreshPingValues));
}

void ExploreController::enablePingChanged(const foundation::Notification& notification) {
    // The pointer form of any_cast gives null for a payload that is not a bool, so such a
    // notification is ignored instead of throwing.
    if (const auto* on = std::any_cast<bool>(&notification.object)) showRefreshPingView_.set(*on);
}

void ExploreController::pingAtChanged(const foundation::Notification&) {
    // Also after a failed measurement: the model posts this whenever a request ends.
    refreshing_.set(false);
    lastPing_.set(model.lastPingText());
}

// Derives the whole header from the three properties. With ping display on and a refresh running,
// the button is visible, disabled and shows the refreshing text; with ping display off it is
// hidden in either case.
void ExploreController::render() {
    if (!isViewLoaded()) return;
    lastPingLabel_->setText(appkit::Strings::localizedFormat(QStringLiteral("explore.last.ping %@"), {lastPing()}));
    refreshButton_->setVisible(showRefreshPingView());
    refreshButton_->setEnabled(!refreshing());
    refreshButton_->setText(appkit::Strings::localized(refreshing() ? QStringLiteral("explore.refreshing")
                                                                    : QStringLiteral("explore.refresh")));
}

}  // namespace korvex
