#include "account/AccountRowView.h"

#include "appkit/Image.h"
#include "appkit/Strings.h"
#include "foundation/User.h"
#include "kit/Appearance.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace korvex {


namespace {

double rowLuminance(const QColor& colour) {
    const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

double rowContrast(const QColor& a, const QColor& b) {
    const double la = rowLuminance(a);
    const double lb = rowLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

namespace {

// Every word's first letter upper-case and the rest lower-case: "in-active" reads "In-Active".
QString capitalized(const std::string& text) {
    QString out = QString::fromStdString(text).toLower();
    bool start = true;
    for (auto& c : out) {
        if (c.isLetterOrNumber()) {
            if (start) c = c.toUpper();
            start = false;
        } else {
            start = true;
        }
    }
    return out;
}

}  // namespace

AccountRowView::AccountRowView(QWidget* parent) : QWidget(parent) {
    setObjectName("Account");
    setFixedHeight(rowHeight);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 6, 14, 6);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    userName_ = new QLabel(this);
    userName_->setObjectName("userName");
    QFont font = userName_->font();
    font.setBold(true);
    userName_->setFont(font);
    userStatus_ = new QLabel(this);
    userStatus_->setObjectName("userStatus");
    texts->addWidget(userName_);
    texts->addWidget(userStatus_);
    imageView_ = new QLabel(this);
    imageView_->setObjectName("imageView");
    imageView_->setFixedSize(16, 16);
    imageView_->setAlignment(Qt::AlignCenter);
    layout->addLayout(texts, 1);
    layout->addWidget(imageView_);
}

void AccountRowView::configure(const VPNAccount& account, const std::optional<std::string>& current) {
    // A row starts fresh each time, as a new row view would.
    setImage({});
    userStatus_->setPalette(palette());
    userStatus_->setStyleSheet({});
    userName_->setText(QString::fromStdString(account.username));
    userStatus_->setText(statusText(account.status));
    setTextColor(userName_, nameColor());
    if (current && *current == account.username) setImage("BlackMark");
    if (account.isSelected) {
        setTextColor(userName_, Qt::white);
        setTextColor(userStatus_, Qt::white);
    }
    setSelected(account.isSelected);
}

QString AccountRowView::statusText(const std::string& status) {
    const auto line = appkit::Strings::localizedFormat("switch.account.status.prefix", {capitalized(status)});
    switch (User::statusFromRaw(status).value_or(User::Status::Unknown)) {
        case User::Status::Active:
        case User::Status::Paid:
            setImage({});
            return {};
        case User::Status::Expired:
            setTextColor(userStatus_, expiredColor());
            setImage("ExpireDot");
            return line;
        case User::Status::Disabled:
            setTextColor(userStatus_, disabledColor());
            setImage("DisableDot");
            return line;
        default:
            return line;
    }
}

void AccountRowView::setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    setImage(imageName_);
    update();
}

void AccountRowView::paintEvent(QPaintEvent* event) {
    if (selected_) {
        QPainter painter(this);
        painter.fillRect(rect(), selectionColor());
    }
    QWidget::paintEvent(event);
}

void AccountRowView::setImage(const QString& name) {
    imageName_ = name;
    if (name.isEmpty()) {
        imageView_->setPixmap({});
        return;
    }
    QImage image = appkit::Image::named(name)
                       .scaled(14, 14, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                       .toImage()
                       .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // A mark drawn in a colour too close to the row's (the black mark on a dark list, any mark on
    // the blue selection) takes the colour the row's name is drawn in: it must stand 3:1.
    const bool dark = Appearance::paletteIsDark(QApplication::palette());
    const QColor row = selected_ ? selectionColor() : dark ? QColor(0x1c, 0x1e, 0x2b) : QColor(Qt::white);
    double best = 1.0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = QColor::fromRgba(image.pixel(x, y));
            if (pixel.alphaF() > 0.5) best = std::max(best, rowContrast(pixel.toRgb(), row));
        }
    if (best < 3.0) {
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), selected_ ? QColor(Qt::white) : dark ? QColor(201, 182, 240) : nameColor());
    }
    imageView_->setPixmap(QPixmap::fromImage(image));
}

// The list above the rows is styled by a style sheet, which polishes the rows' labels back to
// the list's palette once they are placed in it: a palette set here never reached the screen.
// The colour goes into the label's own style sheet, which that polish keeps. The design's
// purple reads only on a light list; on a dark one a light tint of it is drawn.
void AccountRowView::setTextColor(QLabel* label, const QColor& color) {
    QColor drawn = color;
    if (color.rgb() == nameColor().rgb() && Appearance::paletteIsDark(QApplication::palette())) {
        drawn = QColor(201, 182, 240);
        drawn.setAlphaF(color.alphaF());
    }
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setStyleSheet(
        QString("color: rgba(%1, %2, %3, %4);").arg(drawn.red()).arg(drawn.green()).arg(drawn.blue()).arg(drawn.alpha()));
}

}  // namespace korvex
