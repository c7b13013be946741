/*
 * A row widget that holds its own copy of the device, the icon last made from it and the hover
 * state. A caller sets the device, and Qt's events drive the rest through the protected overrides.
 */
#pragma once

#include "account/SetupDevicesModel.h"

#include <QPixmap>
#include <QWidget>

#include <optional>

class QFrame;
class QLabel;

namespace korvex {

// One device of the backend's list: its icon for the app's appearance, its name, and a
// button that opens its install page.
class SetupDevicesRow final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool hovered READ hovered NOTIFY hoveredChanged)
public:
    using Device = SetupDevicesModel::Devices::Device;

    explicit SetupDevicesRow(QWidget* parent = nullptr);

    bool hovered() const { return hovered_; }
    const std::optional<QPixmap>& iconImage() const { return iconImage_; }
    QFrame* backgroundBox() const { return backgroundBox_; }
    const std::optional<Device>& objectValue() const { return objectValue_; }
    void setObjectValue(std::optional<Device> value);

    void mouseEntered();
    void mouseExited();
    void viewDidChangeEffectiveAppearance() { updateIcon(); }
    void openURLClicked();
    void updateIcon();

signals:
    void hoveredChanged(bool hovered);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Private, so that hover changes come in through mouseEntered and mouseExited.
    void setHovered(bool hovered);

    QFrame* backgroundBox_ = nullptr;
    bool hovered_ = false;
    // Empty until updateIcon has run with a device; a null pixmap when the image could not be
    // read.
    std::optional<QPixmap> iconImage_;
    std::optional<Device> objectValue_;
    // The constructor creates the labels under this widget, so Qt's parent ownership deletes them.
    QLabel* icon_ = nullptr;
    QLabel* name_ = nullptr;
};

}  // namespace korvex
