#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <array>

class QLabel;
class QPropertyAnimation;
class QPushButton;

namespace korvex {

class CustomCollectionView;

// The sign-in view's carousel of three promotional pages. Only the arrows move it; the
// dots show the current page.
class PromotionalScreen final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PromotionalScreen)
public:
    static constexpr int pageCount = 3;
    static constexpr int scrollDurationMs = 400;
    static constexpr int dotSize = 10;
    static QColor currentDotColor() { return QColor(19, 170, 255); }
    static QColor otherDotColor() { return QColor(221, 221, 221); }

    struct Page {
        const char* titleKey;
        const char* descriptionKey;
        const char* imageName;
    };
    static const std::array<Page, pageCount>& pages();

    explicit PromotionalScreen(QWidget* parent = nullptr);

    int currentIndex() const { return currentIndex_; }
    void showNextPage();
    void showPreviousPage();
    // The index, dots and arrows return to the first page; the strip stays where it is.
    void resetToFirstPage();

    QPushButton* leftArrow() const { return leftArrow_; }
    QPushButton* rightArrow() const { return rightArrow_; }
    QPushButton* dot(int index) const { return dots_.at(static_cast<std::size_t>(index)); }
    QColor dotColor(int index) const;
    CustomCollectionView* collectionView() const { return collectionView_; }
    // The page the strip shows, or will show once its scroll ends.
    int scrolledPage() const { return scrolledPage_; }
    QLabel* pageTitle(int index) const { return titles_.at(static_cast<std::size_t>(index)); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The arrows in the design's colour where it stands out from the page, else in the page's text colour.
    void paintArrows();
    void updateDots(int index);
    void scrollToCurrentPage(bool animated);
    void layoutPages();

    int currentIndex_ = 0;
    int scrolledPage_ = 0;
    CustomCollectionView* collectionView_ = nullptr;
    QWidget* strip_ = nullptr;
    std::array<QWidget*, pageCount> pageViews_{};
    std::array<QLabel*, pageCount> titles_{};
    QPushButton* leftArrow_ = nullptr;
    QPushButton* rightArrow_ = nullptr;
    std::array<QPushButton*, pageCount> dots_{};
    QPointer<QPropertyAnimation> animation_;
};

}  // namespace korvex
