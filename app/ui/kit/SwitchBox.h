#pragma once

#include <QCheckBox>

namespace korvex {

// An on/off setting drawn as the switch the General pane shows ("toggle_switch_on" and
// "toggle_switch_off"), with a check box's state, signals and keyboard handling. Its title,
// when it has one, is a label beside it.
class SwitchBox : public QCheckBox {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SwitchBox)

public:
    static constexpr int width = 40;
    static constexpr int height = 22;

    explicit SwitchBox(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {width, height}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& at) const override { return rect().contains(at); }
};

}  // namespace korvex
