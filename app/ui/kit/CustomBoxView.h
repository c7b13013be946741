#pragma once

#include <QFrame>

namespace korvex {

// A layer-backed box that can take a preset shadow and a thin grey border.
class CustomBoxView : public QFrame {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CustomBoxView)
    Q_PROPERTY(bool isAddShadow READ isAddShadow WRITE setIsAddShadow)

public:
    explicit CustomBoxView(QWidget* parent = nullptr);

    bool isAddShadow() const { return isAddShadow_; }
    void setIsAddShadow(bool add);
    void addShadow();

private:
    bool isAddShadow_ = false;
};

}  // namespace korvex
