/*
 * Presents a sheet whose texts, buttons and actions come from a ProtocolAlertConfig. present
 * creates the controller, gives it the config and hands it to the host as a sheet; loadView then
 * builds empty widgets and viewDidLoad fills them through applyConfig. The config must therefore
 * be set before the view loads. The height is worked out from the wrapped texts, and a button
 * click dismisses the sheet before running its action.
 */
#include "preferences/ProtocolsAlertViewController.h"

#include "appkit/Application.h"
#include "appkit/Storyboard.h"
#include "appkit/Window.h"
#include "kit/Alert.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace korvex {

namespace {

constexpr int sheetWidth = 360;

// The height a text takes at a width, wrapped at word boundaries, in whole points.
double wrappedHeight(const QString& text, const QFont& font, int width) {
    const QFontMetricsF metrics(font);
    // The rectangle is practically unlimited in height, so only the width decides the wrapping,
    // and a width of zero or less is raised to 1. Rounding up keeps the last line from being cut:
    // 33.2 becomes 34.
    const auto rect = metrics.boundingRect(QRectF(0, 0, std::max(width, 1), 1e9), Qt::TextWordWrap, text);
    return std::ceil(rect.height());
}

}  // namespace

ProtocolsAlertViewController::ProtocolsAlertViewController(QObject* parent) : appkit::ViewController(parent) {}

ProtocolsAlertViewController::~ProtocolsAlertViewController() = default;

void ProtocolsAlertViewController::registerScene() {
    auto& board = appkit::Storyboard::named(storyboardName);
    // present calls this each time, so the check keeps the scene from being registered again.
    if (!board.hasController(sceneIdentifier))
        board.registerController(sceneIdentifier, [] { return new ProtocolsAlertViewController; });
}

void ProtocolsAlertViewController::present(ProtocolAlertConfig config) {
    registerScene();
    auto* window = Alert::firstAppWindow();
    auto* host = window ? window->contentViewController() : nullptr;
    // With no app window, or one without a content controller, the alert is dropped silently.
    if (!host) return;
    auto* controller = qobject_cast<ProtocolsAlertViewController*>(
        appkit::Storyboard::named(storyboardName).instantiateController(sceneIdentifier));
    if (!controller) return;
    // Has to come before presenting, since viewDidLoad reads the config once and would otherwise
    // leave the widgets blank.
    controller->setConfig(std::move(config));
    host->presentViewControllerAsSheet(controller);
}

void ProtocolsAlertViewController::loadView() {
    auto* view = new QWidget;
    view->setObjectName("protocolsAlert");
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(10);
    auto* title = new QLabel(view);
    title->setObjectName("alertTitle");
    title->setWordWrap(true);
    auto font = title->font();
    font.setBold(true);
    title->setFont(font);
    auto* message = new QLabel(view);
    message->setObjectName("alertMessage");
    message->setWordWrap(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* secondary = new QPushButton(view);
    secondary->setObjectName("secondaryButton");
    auto* primary = new QPushButton(view);
    primary->setObjectName("primaryButton");
    primary->setDefault(true);
    buttons->addWidget(secondary);
    buttons->addWidget(primary);
    column->addWidget(title);
    column->addWidget(message);
    column->addLayout(buttons);
    view->setFixedWidth(sheetWidth);
    // The column's side margins take 20 each, which leaves 360 - 40 = 320 for the labels. Fixing
    // the widths here also gives fittingHeight real widths to wrap at before any layout has run.
    title->setFixedWidth(sheetWidth - 40);
    message->setFixedWidth(sheetWidth - 40);
    alertTitle_ = title;
    alertMessage_ = message;
    primaryButton_ = primary;
    secondaryButton_ = secondary;
    connect(primary, &QPushButton::clicked, this, [this] { primaryActionTapped(); });
    connect(secondary, &QPushButton::clicked, this, [this] { secondaryActionTapped(); });
    setView(view);
}

void ProtocolsAlertViewController::viewDidLoad() {
    appkit::ViewController::viewDidLoad();
    applyConfig();
}

// Without a config the widgets stay as loadView made them. The title decides the fixed part of the
// height: 70 with one, 50 without.
void ProtocolsAlertViewController::applyConfig() {
    if (!config_) return;
    const auto& config = *config_;
    double extra = noTitleMargin;
    if (config.alertTitle) {
        alertTitle_->setVisible(true);
        extra = titleMargin;
    } else {
        alertTitle_->setVisible(false);
    }
    alertTitle_->setText(QString::fromStdString(config.alertTitle.value_or("")));
    alertMessage_->setText(QString::fromStdString(config.alertMessage));
    primaryButton_->setText(QString::fromStdString(config.primaryButtonCTA));
    secondaryButton_->setText(QString::fromStdString(config.secondaryButtonCTA.value_or("")));
    // The presence of the label decides, not its text, so a label that is set but empty still
    // shows a button.
    secondaryButton_->setVisible(config.secondaryButtonCTA.has_value());
    setPreferredContentSize(QSize(view()->width(), static_cast<int>(fittingHeight(extra))));
}

// Only the primary button is measured, because the secondary one sits beside it in the same row.
// With a title, 70 plus heights of 17, 51 and 17 gives 155.
double ProtocolsAlertViewController::fittingHeight(double extra) const {
    double height = extra;
    height += wrappedHeight(alertTitle_->text(), alertTitle_->font(), alertTitle_->width());
    height += wrappedHeight(alertMessage_->text(), alertMessage_->font(), alertMessage_->width());
    height += wrappedHeight(primaryButton_->text(), primaryButton_->font(), primaryButton_->width());
    return height;
}

void ProtocolsAlertViewController::setPreferredContentSize(QSize size) {
    // Keeps the requested size even when the layout needs more: with 155 requested and a size hint
    // of 180, the minimum height becomes 180 while this stays 155.
    preferredContentSize_ = size;
    // The sheet takes the view's size; never smaller than its layout needs.
    if (auto* content = view()) content->setMinimumHeight(std::max(size.height(), content->sizeHint().height()));
}

void ProtocolsAlertViewController::primaryActionTapped() {
    // The action is copied first because dismissing may destroy this controller and its config.
    // After dismiss() only the local copy is used, and an empty action is skipped.
    auto action = config_ ? config_->primaryButtonAction : std::function<void()>{};
    dismiss();
    if (action) action();
}

void ProtocolsAlertViewController::secondaryActionTapped() {
    // Keeps the same order as the primary button: copy, dismiss, then run, without touching a
    // member after the dismissal.
    auto action = config_ ? config_->secondaryButtonAction : std::function<void()>{};
    dismiss();
    if (action) action();
}

}  // namespace korvex
