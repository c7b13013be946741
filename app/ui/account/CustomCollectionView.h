#pragma once

#include <QScrollArea>

namespace korvex {

// The carousel's strip: it moves only when told to, never by the wheel, touch or keys.
class CustomCollectionView final : public QScrollArea {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CustomCollectionView)
public:
    explicit CustomCollectionView(QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace korvex
