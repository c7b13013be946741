#pragma once

#include <QWidget>

class QLabel;

namespace korvex {

// A tab header: the descendant tagged 2 is its title, the one tagged 1 its selection marker.
class CustomTabView : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CustomTabView)

public:
    explicit CustomTabView(QWidget* parent = nullptr);

    bool isSelected() const { return isSelected_; }
    void setIsSelected(bool selected);

    void updateSelection();
    static void styleTitle(QLabel& title, bool selected);

private:
    bool isSelected_ = false;
};

}  // namespace korvex
