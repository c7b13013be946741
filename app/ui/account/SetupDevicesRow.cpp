/*
 * Shows one device and keeps its icon in step with the app's appearance. setObjectValue stores the
 * device and then refreshes the name and the icon from it; palette and style changes run the icon
 * step again, because the device carries separate dark and light images. Enter and leave events
 * both end in setHovered, and the button reads the stored device at the moment of the click.
 */
#include "account/SetupDevicesRow.h"

#include "api/WebLink.h"
#include "appkit/LinkDetector.h"
#include "appkit/Strings.h"
#include "appkit/Workspace.h"
#include "kit/Appearance.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace korvex {

SetupDevicesRow::SetupDevicesRow(QWidget* parent) : QWidget(parent) {
    setObjectName("setupDevicesRow");
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    backgroundBox_ = new QFrame(this);
    backgroundBox_->setObjectName("backgroundBox");
    backgroundBox_->setAutoFillBackground(true);
    outer->addWidget(backgroundBox_);
    auto* line = new QHBoxLayout(backgroundBox_);
    line->setContentsMargins(8, 6, 8, 6);
    icon_ = new QLabel(backgroundBox_);
    icon_->setObjectName("iconImage");
    icon_->setFixedSize(32, 32);
    // The pixmap is stretched to the fixed 32 by 32 box whatever its own size, so an image that is
    // not square loses its proportions.
    icon_->setScaledContents(true);
    name_ = new QLabel(backgroundBox_);
    name_->setObjectName("deviceName");
    name_->setTextFormat(Qt::PlainText);  // the backend's text is never markup
    name_->setWordWrap(true);
    auto* open = new QPushButton(appkit::Strings::localized("setup.devices.open"), backgroundBox_);
    open->setObjectName("openURLButton");
    connect(open, &QPushButton::clicked, this, [this] { openURLClicked(); });
    line->addWidget(icon_);
    line->addWidget(name_, 1);
    line->addWidget(open);
}

void SetupDevicesRow::setObjectValue(std::optional<Device> value) {
    objectValue_ = std::move(value);
    name_->setText(objectValue_ ? QString::fromStdString(objectValue_->name) : QString());
    updateIcon();
}

void SetupDevicesRow::updateIcon() {
    if (!objectValue_) return;
    const auto& text =
        Appearance::isDark() ? objectValue_->imageDataDark : objectValue_->imageDataLight;
    // Strict decoding matters here: by default Qt skips invalid characters and would return bytes
    // for damaged text.
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    QPixmap image;
    // Text that is not base64 or not an image leaves the row without an icon.
    if (!decoded || !image.loadFromData(*decoded)) image = QPixmap();
    // After a failed decode this holds a null pixmap, which differs from the empty optional of a
    // row that has had no device.
    iconImage_ = image;
    icon_->setPixmap(image);
}

void SetupDevicesRow::setHovered(bool hovered) {
    // Notifies only on a real change, so a repeated enter event emits nothing.
    if (hovered_ != hovered) {
        hovered_ = hovered;
        emit hoveredChanged(hovered);
    }
    QPalette palette = backgroundBox_->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(0.11f, 0.18f, 0.24f, 1.0f));
    backgroundBox_->setPalette(palette);
}

void SetupDevicesRow::mouseEntered() {
    setHovered(true);
}
void SetupDevicesRow::mouseExited() {
    setHovered(false);
}

void SetupDevicesRow::enterEvent(QEnterEvent* event) {
    mouseEntered();
    QWidget::enterEvent(event);
}

void SetupDevicesRow::leaveEvent(QEvent* event) {
    mouseExited();
    QWidget::leaveEvent(event);
}

void SetupDevicesRow::changeEvent(QEvent* event) {
    // These events can arrive before a device is set; updateIcon then returns early and leaves the
    // icon label alone.
    if (event->type() == QEvent::PaletteChange ||
        event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::StyleChange)
        viewDidChangeEffectiveAppearance();
    QWidget::changeEvent(event);
}

// Only a text that is wholly one web link opens, and only over http or https.
void SetupDevicesRow::openURLClicked() {
    if (!objectValue_) return;
    const auto link =
        appkit::LinkDetector::wholeTextLink(QString::fromStdString(objectValue_->urlString));
    if (!link || !appkit::Workspace::isWebURL(*link)) return;
    // The fully encoded form keeps spaces and non-ASCII characters percent-encoded while the
    // address passes through a plain string and is parsed again.
    appkit::Workspace::shared().openURL(QUrl(QString::fromStdString(
        appendingAppParameters(link->toString(QUrl::FullyEncoded).toStdString()))));
}

}  // namespace korvex
