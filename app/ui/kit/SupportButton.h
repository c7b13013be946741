#pragma once

#include <QColor>
#include <QPushButton>

#include <optional>
#include <vector>

namespace korvex {

// The pane-selection button of the support tab and the preferences sidebar: it paints its
// current colour as the layer's background and tells its looks apart by the border. The
// owners decide which button of a group is selected.
class SupportButton : public QPushButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SupportButton)

public:
    // The title's colour on a light fill (the design's purple).
    static constexpr QColor titleOnLightFill = QColor(0x43, 0x22, 0x60);

    explicit SupportButton(QWidget* parent = nullptr);
    explicit SupportButton(const QString& title, QWidget* parent = nullptr);

    std::optional<QColor> selectedColor() const { return selectedColor_; }
    void setSelectedColor(std::optional<QColor> color);
    std::optional<QColor> deselectedColor() const { return deselectedColor_; }
    void setDeselectedColor(std::optional<QColor> color);
    qreal round() const { return round_; }
    void setRound(qreal round) { round_ = round; }
    bool roundCorners() const { return roundCorners_; }
    // True rounds the layer's corners by `round`; false keeps the radius applied before.
    void setRoundCorners(bool roundCorners);
    QColor currentColor() const { return currentColor_; }
    void setCurrentColor(const QColor& color);

    void applyDeselectedLook();
    void applySelectedLook();
    void updateLayer();

    // Deselects every button of the group, then selects `selected` when it is one of them.
    static void select(const std::vector<SupportButton*>& group, const SupportButton* selected);

private:
    std::optional<QColor> selectedColor_;
    std::optional<QColor> deselectedColor_;
    qreal round_ = 0;
    bool roundCorners_ = false;
    QColor currentColor_ = Qt::transparent;
};

}  // namespace korvex
