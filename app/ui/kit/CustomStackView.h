#pragma once

#include "kit/CustomView.h"

#include <QBoxLayout>

namespace korvex {

// A layer-backed stack of views with the container's background, border and rounded corner
// groups; with both corner flags it rounds all four corners.
class CustomStackView : public CustomView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CustomStackView)
    KORVEX_LAYER_LEFT_CORNERS_PROPERTY

public:
    explicit CustomStackView(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

    void addArrangedSubview(QWidget* view);
    QBoxLayout& stack() { return *stack_; }

private:
    QBoxLayout* stack_;
};

}  // namespace korvex
