/*
 * Builds a carousel whose pages sit side by side on one wide strip inside a scroll view, with
 * arrows and dots below it. An arrow click changes currentIndex_, scrolls the strip to that page,
 * and then updates the arrows and dots to match. Page sizes come from the viewport: its resize
 * events reach eventFilter, which lays the pages out again. scrolledPage_ records the page the
 * strip is heading for and is kept apart from currentIndex_, because resetToFirstPage changes the
 * index without moving the strip.
 */
#include "account/PromotionalScreen.h"

#include "account/CustomCollectionView.h"
#include "appkit/Image.h"
#include "appkit/Strings.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace korvex {

namespace {

// Dynamic property in which paintDot leaves a dot's colour, so that dotColor can read it back
// without parsing the style sheet.
constexpr char colorProperty[] = "dotColor";

// The title label goes back through the reference so the caller can keep it. Every label is a
// child of the returned view, which parent owns.
QWidget* makePage(const PromotionalScreen::Page& page, QLabel*& title, QWidget* parent) {
    auto* view = new QWidget(parent);
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(24, 8, 24, 8);
    layout->setSpacing(10);
    auto* image = new QLabel(view);
    image->setObjectName("promotionalImageView");
    image->setAlignment(Qt::AlignCenter);
    const QPixmap picture = appkit::Image::named(page.imageName);
    // The picture is fitted inside 220 by 165 with its proportions kept, so a 400 by 400 image
    // becomes 165 by 165. If the image is not found, the label stays empty.
    if (!picture.isNull()) image->setPixmap(picture.scaled(220, 165, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    title = new QLabel(appkit::Strings::localized(page.titleKey), view);
    title->setObjectName("label_title");
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    QFont font = title->font();
    font.setPointSize(16);
    font.setBold(true);
    title->setFont(font);
    auto* description = new QLabel(appkit::Strings::localized(page.descriptionKey), view);
    description->setObjectName("label_description");
    description->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    description->setWordWrap(true);
    // This stretch and the equal one at the end share the spare height, which centres the content
    // vertically.
    layout->addStretch(1);
    layout->addWidget(image);
    layout->addWidget(title);
    layout->addWidget(description);
    layout->addStretch(1);
    return view;
}

// The icon set here is untinted; paintArrows replaces it once both arrows exist.
QPushButton* makeArrow(const char* name, const char* image, const char* accessibleKey, QWidget* parent) {
    auto* arrow = new QPushButton(parent);
    arrow->setObjectName(name);
    arrow->setFlat(true);
    arrow->setIcon(QIcon(appkit::Image::named(image)));
    arrow->setIconSize(QSize(24, 24));
    arrow->setFixedSize(36, 36);
    arrow->setAccessibleName(appkit::Strings::localized(accessibleKey));
    // The dots stay centred whichever arrow is hidden.
    QSizePolicy policy = arrow->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    arrow->setSizePolicy(policy);
    return arrow;
}

// Relative luminance from 0 for black to 1 for white. Each sRGB channel is made linear before
// weighting, and the three weights add up to 1.
double arrowLuminance(const QColor& colour) {
    const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

// The ratio runs from 1 for equal colours to 21 for black and white: (1 + 0.05) / (0 + 0.05).
// Taking the larger luminance first makes the argument order irrelevant.
double arrowContrast(const QColor& a, const QColor& b) {
    const double la = arrowLuminance(a);
    const double lb = arrowLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The arrows' colour in the design.
const QColor arrowColour(0x43, 0x22, 0x5f);

// Recolours an image by its shape: SourceIn keeps the alpha of what is already drawn and takes the
// colour from the fill. A missing image gives an empty icon.
QIcon tinted(const char* image, const QColor& colour) {
    QPixmap source = appkit::Image::named(image);
    if (source.isNull()) return {};
    QImage drawn = source.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&drawn);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(drawn.rect(), colour);
    painter.end();
    QPixmap result = QPixmap::fromImage(drawn);
    // Carries the pixel ratio over, so a 48-pixel image at ratio 2 still counts as 24 logical
    // pixels.
    result.setDevicePixelRatio(source.devicePixelRatio());
    return QIcon(result);
}

// The radius is half the dot's size, 10 / 2 = 5 pixels, which turns the square button into a
// circle. Property and style sheet are set together so that they agree.
void paintDot(QPushButton* dot, const QColor& color) {
    dot->setProperty(colorProperty, color);
    dot->setStyleSheet(QString("QPushButton { background-color: %1; border: none; border-radius: %2px; }")
                           .arg(color.name())
                           .arg(PromotionalScreen::dotSize / 2));
}

}  // namespace

// The table is built on the first call and shared afterwards. It needs one row per page: raising
// pageCount without adding a row would leave null pointers in the last entry.
const std::array<PromotionalScreen::Page, PromotionalScreen::pageCount>& PromotionalScreen::pages() {
    static const std::array<Page, pageCount> table{{
        {"promo.page1.title", "promo.page1.description", "onboarding1"},
        {"promo.page2.title", "promo.page2.description", "onboarding2"},
        {"promo.page3.title", "promo.page3.description", "onboarding3"},
    }};
    return table;
}

PromotionalScreen::PromotionalScreen(QWidget* parent) : QWidget(parent) {
    setObjectName("promotionalScreen");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    collectionView_ = new CustomCollectionView(this);
    collectionView_->setObjectName("collectionView");
    strip_ = new QWidget;
    strip_->setObjectName("carouselStrip");
    for (int i = 0; i < pageCount; ++i) {
        pageViews_[static_cast<std::size_t>(i)] =
            makePage(pages()[static_cast<std::size_t>(i)], titles_[static_cast<std::size_t>(i)], strip_);
    }
    collectionView_->setWidget(strip_);
    // layoutPages sizes the strip itself; a resizable widget would be fitted to the viewport
    // instead.
    collectionView_->setWidgetResizable(false);
    // The viewport is watched rather than this widget, because its width decides how wide a page
    // is.
    collectionView_->viewport()->installEventFilter(this);
    layout->addWidget(collectionView_, 1);

    auto* controls = new QHBoxLayout;
    controls->setContentsMargins(16, 0, 16, 0);
    leftArrow_ = makeArrow("btnLeftArrow", "LeftArrow", "login.carousel.previous", this);
    rightArrow_ = makeArrow("btnRightArrow", "RightArrow", "login.carousel.next", this);
    controls->addWidget(leftArrow_);
    controls->addStretch(1);
    for (int i = 0; i < pageCount; ++i) {
        auto* dot = new QPushButton(this);
        dot->setObjectName(QString("btnDot%1").arg(i + 1));
        dot->setFixedSize(dotSize, dotSize);
        // The dots have no click handler, so they are kept out of the keyboard's focus order.
        dot->setFocusPolicy(Qt::NoFocus);
        dot->setAccessibleName(appkit::Strings::localized(pages()[static_cast<std::size_t>(i)].titleKey));
        dots_[static_cast<std::size_t>(i)] = dot;
        controls->addWidget(dot);
        if (i + 1 < pageCount) controls->addSpacing(8);
    }
    controls->addStretch(1);
    controls->addWidget(rightArrow_);
    layout->addLayout(controls);

    connect(rightArrow_, &QPushButton::clicked, this, &PromotionalScreen::showNextPage);
    connect(leftArrow_, &QPushButton::clicked, this, &PromotionalScreen::showPreviousPage);

    // Needs both arrows, so it comes after the controls are built. The calls below set the state
    // for page 0, whose scroll offset is 0 at any width.
    paintArrows();
    leftArrow_->hide();
    rightArrow_->show();
    updateDots(0);
    scrollToCurrentPage(false);
}

QColor PromotionalScreen::dotColor(int index) const {
    return dot(index)->property(colorProperty).value<QColor>();
}

// From page 1 this moves to page 2, shows the left arrow and hides the right one. On the last page
// the index stays put, so a direct call cannot run past the end.
void PromotionalScreen::showNextPage() {
    if (currentIndex_ == pageCount - 1) {
        rightArrow_->hide();
    } else {
        ++currentIndex_;
        scrollToCurrentPage(true);
        leftArrow_->show();
        rightArrow_->setVisible(currentIndex_ != pageCount - 1);
    }
    updateDots(currentIndex_);
}

void PromotionalScreen::showPreviousPage() {
    if (currentIndex_ == 0) {
        leftArrow_->hide();
    } else {
        --currentIndex_;
        scrollToCurrentPage(true);
        rightArrow_->show();
        leftArrow_->setVisible(currentIndex_ != 0);
    }
    updateDots(currentIndex_);
}

// scrolledPage_ is left alone, so a resize after the reset keeps the strip on its present page.
// The next arrow click scrolls from there: after a reset on page 2, showNextPage goes to page 1.
void PromotionalScreen::resetToFirstPage() {
    leftArrow_->hide();
    rightArrow_->show();
    currentIndex_ = 0;
    updateDots(0);
}

void PromotionalScreen::updateDots(int index) {
    for (int i = 0; i < pageCount; ++i) paintDot(dot(i), i == index ? currentDotColor() : otherDotColor());
}

void PromotionalScreen::scrollToCurrentPage(bool animated) {
    scrolledPage_ = currentIndex_;
    auto* bar = collectionView_->horizontalScrollBar();
    // Offsets are in pixels: page 2 in a viewport 300 wide starts at 600.
    const int target = scrolledPage_ * collectionView_->viewport()->width();
    // Two animations would fight over the bar's value, so a running one is stopped first. It was
    // started with DeleteWhenStopped, and the QPointer turns null once it is gone.
    if (animation_) animation_->stop();
    if (!animated) {
        bar->setValue(target);
        return;
    }
    animation_ = new QPropertyAnimation(bar, "value", this);
    animation_->setDuration(scrollDurationMs);
    animation_->setEasingCurve(QEasingCurve::InOutQuad);
    // Starting from the bar's present value lets a click during a scroll carry on without a jump.
    animation_->setStartValue(bar->value());
    animation_->setEndValue(target);
    animation_->start(QAbstractAnimation::DeleteWhenStopped);
}

bool PromotionalScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == collectionView_->viewport() && event->type() == QEvent::Resize) layoutPages();
    return QWidget::eventFilter(watched, event);
}

void PromotionalScreen::layoutPages() {
    // Each page is as wide as the visible strip, so one page shows at a time.
    const int width = collectionView_->viewport()->width();
    const int height = collectionView_->viewport()->height();
    for (int i = 0; i < pageCount; ++i) pageViews_[static_cast<std::size_t>(i)]->setGeometry(i * width, 0, width, height);
    // At a width of 300 the pages start at 0, 300 and 600 and the strip is 900 wide. It is resized
    // before the bar is set, because the bar's range depends on it.
    strip_->resize(width * pageCount, height);
    if (!animation_) collectionView_->horizontalScrollBar()->setValue(scrolledPage_ * width);
}

void PromotionalScreen::paintArrows() {
    // Non-text content needs 3:1 from what lies behind it.
    const QColor page = palette().color(QPalette::Window);
    // On a white page the design's colour reaches a contrast of nearly 13 and is kept; on black it
    // reaches about 1.6, so the text colour takes over.
    const QColor colour = arrowContrast(arrowColour, page) >= 3.0 ? arrowColour : palette().color(QPalette::WindowText);
    leftArrow_->setIcon(tinted("LeftArrow", colour));
    rightArrow_->setIcon(tinted("RightArrow", colour));
}

void PromotionalScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The icons are drawn in a fixed colour and need redrawing when the palette changes. The null
    // check covers a change that arrives before the constructor has made the arrows.
    if (event->type() == QEvent::PaletteChange && leftArrow_) paintArrows();
}

}  // namespace korvex
