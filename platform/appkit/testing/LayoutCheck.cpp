#include "appkit/testing/LayoutCheck.h"

#include "appkit/Animation.h"
#include "appkit/AttributedLabel.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace appkit::testing {

namespace {

// Rounding of fractional font metrics is not a fault a user can see.
constexpr int slack = 1;

QString pathOf(const QWidget* widget, const QWidget* top) {
    QStringList parts;
    for (const QWidget* w = widget; w && w != top; w = w->parentWidget()) {
        const QString name = w->objectName();
        parts.prepend(name.isEmpty() ? QString::fromUtf8(w->metaObject()->className()) : name);
    }
    return parts.join('/');
}

// A view scrolled inside a scroll area may be larger than its viewport on purpose.
bool scrolls(const QWidget* widget) {
    const QWidget* parent = widget->parentWidget();
    const auto* area = parent ? qobject_cast<const QAbstractScrollArea*>(parent->parentWidget()) : nullptr;
    return area && area->viewport() == parent;
}

int widestLine(const QFontMetrics& metrics, const QString& text) {
    int widest = 0;
    for (const auto& line : text.split('\n')) widest = std::max(widest, metrics.horizontalAdvance(line));
    return widest;
}

int widestWord(const QFontMetrics& metrics, const QString& text) {
    int widest = 0;
    for (const auto& word : text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
        widest = std::max(widest, metrics.horizontalAdvance(word));
    return widest;
}

void checkLabel(const QLabel& label, const QString& path, QStringList& faults) {
    if (label.text().isEmpty() || !label.pixmap().isNull()) return;
    const int room = label.contentsRect().width() - 2 * std::max(0, label.margin()) - std::max(0, label.indent());
    const bool rich = label.textFormat() == Qt::RichText ||
                      (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
    QString plain = label.text();
    if (rich) {
        QTextDocument document;
        document.setHtml(label.text());
        plain = document.toPlainText();
    }
    const QFontMetrics metrics = label.fontMetrics();
    if (!label.wordWrap()) {
        const int width = widestLine(metrics, plain);
        if (width > room + slack)
            faults << QString("%1: text \"%2\" is %3 wide in a label %4 wide").arg(path, plain).arg(width).arg(room);
        // Lower than its line, a label cuts its letters top or bottom.
        const int lines = int(plain.count('\n')) + 1;
        const int high = label.contentsRect().height() - 2 * std::max(0, label.margin());
        const int needed = metrics.height() + metrics.lineSpacing() * (lines - 1);
        if (needed > high + 2 * slack)
            faults << QString("%1: text \"%2\" is %3 high in a label %4 high").arg(path, plain).arg(needed).arg(high);
        return;
    }
    const int word = widestWord(metrics, plain);
    if (word > room + slack)
        faults << QString("%1: the word of \"%2\" %3 wide breaks in a label %4 wide").arg(path, plain).arg(word).arg(room);
    const int needed = label.heightForWidth(label.width());
    if (needed > label.height() + slack)
        faults << QString("%1: wrapped text \"%2\" needs %3 high, has %4").arg(path, plain).arg(needed).arg(label.height());
}

void checkAttributedLabel(const AttributedLabel& label, const QString& path, QStringList& faults) {
    const QString text = label.text();
    if (text.trimmed().isEmpty()) return;
    const int word = widestWord(label.fontMetrics(), text);
    // The bold part of a text is a little wider than the label's font says.
    if (word > label.width() + slack)
        faults << QString("%1: the word of \"%2\" %3 wide breaks in a label %4 wide").arg(path, text).arg(word).arg(label.width());
    const int needed = label.heightForWidth(label.width());
    if (needed > label.height() + slack)
        faults << QString("%1: text \"%2\" needs %3 high, has %4").arg(path, text).arg(needed).arg(label.height());
}

// A push button narrower than its title (and icon) cuts the title off.
void checkButtonTitle(const QPushButton& button, const QString& path, QStringList& faults) {
    QString title = button.text();
    title.remove(QRegularExpression("&(?!&)"));
    if (title.trimmed().isEmpty()) return;
    QStyleOptionButton option;
    option.initFrom(&button);
    option.text = button.text();
    option.icon = button.icon();
    option.iconSize = button.iconSize();
    if (button.isFlat()) option.features |= QStyleOptionButton::Flat;
    const QRect contents = button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button);
    const int needed = widestLine(button.fontMetrics(), title) + (button.icon().isNull() ? 0 : button.iconSize().width() + 4);
    if (needed > contents.width() + slack)
        faults << QString("%1: title \"%2\" is %3 wide in a button with room for %4").arg(path, title).arg(needed).arg(contents.width());
}

QString plainText(const QWidget& widget);

// Where a label's lines are drawn, by its alignment, in its own coordinates; empty when it
// shows no text.
QRect inkArea(const QWidget& widget) {
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        const QString text = plainText(widget);
        if (text.trimmed().isEmpty()) return {};
        const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
        const int flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
        return label->fontMetrics().boundingRect(room, flags, text) & room;
    }
    if (const auto* label = qobject_cast<const AttributedLabel*>(&widget))
        return label->text().trimmed().isEmpty() ? QRect() : label->rect();
    return {};
}

// A button drawn over another view's text hides part of it: found where the two meet, the
// button (or a view inside it) is what the window shows there.
void checkCoveredTexts(QWidget& top, const QList<QWidget*>& shown, QStringList& faults) {
    for (QWidget* button : shown) {
        if (!qobject_cast<QAbstractButton*>(button)) continue;
        const QRect buttonArea(button->mapTo(&top, QPoint(0, 0)), button->size());
        for (QWidget* text : shown) {
            if (text == button || button->isAncestorOf(text) || text->isAncestorOf(button)) continue;
            const QRect ink = inkArea(*text);
            if (ink.isEmpty()) continue;
            const QRect meet = buttonArea & ink.translated(text->mapTo(&top, QPoint(0, 0)));
            if (meet.width() <= 2 * slack || meet.height() <= 2 * slack) continue;
            const QWidget* found = top.childAt(meet.center());
            if (!found || (found != button && !button->isAncestorOf(found))) continue;
            // A text wholly under a card drawn over it is not cut: the card is what is shown.
            const QRect area = ink.translated(text->mapTo(&top, QPoint(0, 0)));
            bool partlyShown = false;
            for (int i = 0; i <= 4 && !partlyShown; ++i)
                for (int j = 0; j <= 2 && !partlyShown; ++j) {
                    const QPoint at(area.left() + area.width() * i / 4, area.top() + area.height() * j / 2);
                    const QWidget* there = top.childAt(at);
                    partlyShown = there && (there == text || text->isAncestorOf(there) || there->isAncestorOf(text));
                }
            if (partlyShown)
                faults << QString("%1: lies over the text of %2").arg(pathOf(button, &top), pathOf(text, &top));
        }
    }
}

QRect visibleIn(const QWidget& widget, const QWidget& top, QRect area);

// A fact the screen exists to show (a view whose "connectionFact" property is true: the
// connection's location, protocol, timer, server) must be read whole: no card, bar or other
// view drawn over any part of its text, and no ancestor cutting it off.
void checkFact(QWidget& top, QWidget& fact, const QString& path, QStringList& faults) {
    const QRect ink = inkArea(fact);
    if (ink.isEmpty()) return;
    const QRect area = ink.translated(fact.mapTo(&top, QPoint(0, 0)));
    if (visibleIn(fact, top, ink) != area) {
        faults << QString("%1: the fact \"%2\" is cut off by its parents").arg(path, plainText(fact));
        return;
    }
    for (int i = 0; i <= 4; ++i)
        for (int j = 0; j <= 2; ++j) {
            const QPoint at(area.left() + (area.width() - 1) * i / 4, area.top() + (area.height() - 1) * j / 2);
            QWidget* there = top.childAt(at);
            if (!there || there == &fact || fact.isAncestorOf(there) || there->isAncestorOf(&fact)) continue;
            // A drawer or sheet the user opened over the page ("coversPage") hides it on purpose.
            bool opened = false;
            for (const QWidget* w = there; w && w != &top && !opened; w = w->parentWidget())
                opened = w->property("coversPage").toBool();
            if (opened) continue;
            faults << QString("%1: the fact \"%2\" lies under %3").arg(path, plainText(fact), pathOf(there, &top));
            return;
        }
}

// Walks one top-level widget (the window or its sheet); `frame` is the main window's area
// on the screen that buttons must stay inside.
void checkTree(QWidget& top, const QRect& frame, QStringList& faults) {
    const auto children = top.findChildren<QWidget*>();
    QList<QWidget*> shown;
    for (QWidget* widget : children)
        if (widget->window() == &top && widget->isVisibleTo(&top) && !widget->size().isEmpty()) shown << widget;
    checkCoveredTexts(top, shown, faults);
    for (QWidget* widget : children) {
        // Hidden here also means inside a hidden ancestor, or in another window.
        if (widget->window() != &top || !widget->isVisibleTo(&top) || widget->size().isEmpty()) continue;
        const QString path = pathOf(widget, &top);
        QWidget* parent = widget->parentWidget();
        if (parent && !scrolls(widget) &&
            !parent->rect().adjusted(-slack, -slack, slack, slack).contains(widget->geometry()))
            faults << QString("%1: %2,%3 %4x%5 lies outside its parent %6x%7")
                          .arg(path)
                          .arg(widget->x())
                          .arg(widget->y())
                          .arg(widget->width())
                          .arg(widget->height())
                          .arg(parent->width())
                          .arg(parent->height());
        if (const auto* label = qobject_cast<const QLabel*>(widget)) checkLabel(*label, path, faults);
        if (widget->property("connectionFact").toBool()) checkFact(top, *widget, path, faults);
        if (const auto* label = qobject_cast<const AttributedLabel*>(widget)) checkAttributedLabel(*label, path, faults);
        if (const auto* push = qobject_cast<const QPushButton*>(widget)) checkButtonTitle(*push, path, faults);
        if (qobject_cast<const QAbstractButton*>(widget)) {
            const QRect onScreen(widget->mapToGlobal(QPoint(0, 0)), widget->size());
            if (!frame.adjusted(-slack, -slack, slack, slack).contains(onScreen))
                faults << QString("%1: button leaves the window").arg(path);
        }
    }
}

QRect contentOnScreen(Window& window) {
    return QRect(window.mapToGlobal(QPoint(0, 0)), window.size());
}

double luminance(const QColor& colour) {
    const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

QString plainText(const QWidget& widget) {
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        if (!label->pixmap().isNull()) return {};
        if (label->textFormat() == Qt::RichText ||
            (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()))) {
            QTextDocument document;
            document.setHtml(label->text());
            return document.toPlainText();
        }
        return label->text();
    }
    if (const auto* label = qobject_cast<const AttributedLabel*>(&widget)) return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) return button->text();
    return {};
}

// Where the widget draws its text, in its own coordinates: a check box's or radio button's
// label beside its mark; a button's inside away from its rounded corners, so that its fill,
// not the window around them, counts as what lies behind.
QRect textArea(const QWidget& widget, const QString& text) {
    if (qobject_cast<const QCheckBox*>(&widget) || qobject_cast<const QRadioButton*>(&widget)) {
        QStyleOptionButton option;
        option.initFrom(&widget);
        option.text = text;
        const auto element = qobject_cast<const QCheckBox*>(&widget) ? QStyle::SE_CheckBoxContents
                                                                       : QStyle::SE_RadioButtonContents;
        return widget.style()->subElementRect(element, &option, &widget);
    }
    if (qobject_cast<const QAbstractButton*>(&widget)) {
        const int across = std::min(widget.height() / 2, widget.width() / 4);
        const int down = widget.height() / 5;
        return widget.rect().adjusted(across, down, -across, -down);
    }
    if (const auto* frame = qobject_cast<const QFrame*>(&widget)) return frame->contentsRect();
    return widget.rect();
}

// The part of `area` (in the widget's coordinates) that its ancestors up to `top` leave
// visible, in `top`'s coordinates.
QRect visibleIn(const QWidget& widget, const QWidget& top, QRect area) {
    area.translate(widget.mapTo(&top, QPoint(0, 0)));
    for (const QWidget* w = widget.parentWidget(); w && w != &top; w = w->parentWidget())
        area &= QRect(w->mapTo(&top, QPoint(0, 0)), w->size());
    return area & top.rect();
}

// What lies behind is the colour most of the area has; the ink is the pixel that stands
// furthest from it, so a text's antialiased edges never count against it.
DrawnText measure(const QImage& picture, const QRect& area) {
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) ++counts[picture.pixel(x, y) | 0xff000000u];
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    DrawnText result{QColor(background), QColor(background), 1.0};
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double ratio = contrastRatio(QColor(it.key()), result.background);
        if (ratio > result.ratio) result = {QColor(it.key()), result.background, ratio};
    }
    return result;
}

bool exempt(const std::vector<ContrastExemption>& exemptions, const QString& scene, const QString& path) {
    return std::any_of(exemptions.begin(), exemptions.end(), [&](const ContrastExemption& e) {
        return e.scene.match(scene).hasMatch() && e.path.match(path).hasMatch();
    });
}

// A view faded out (or one inside a faded view) shows nothing to read.
bool fadedOut(const QWidget& widget, const QWidget& top) {
    double alpha = 1;
    for (const QWidget* w = &widget; w && w != &top; w = w->parentWidget()) alpha *= alphaValue(*w);
    return alpha < 0.05;
}

// Another view drawn over the text (a drawer, an overlay) hides it; the text's own view, a view
// inside it or one it lies in may be what is found there.
bool overlaid(const QWidget& widget, QWidget& top, QPoint at) {
    const QWidget* found = top.childAt(at);
    return found && found != &widget && !widget.isAncestorOf(found) && !found->isAncestorOf(&widget);
}

// `offset` places `top` in the picture; texts under `covered` (the sheet) are not seen.
void checkContrast(QWidget& top, const QImage& picture, QPoint offset, const QRect& covered, const QString& scene,
                   const std::vector<ContrastExemption>& exemptions, double minimum, QStringList& faults) {
    for (QWidget* widget : top.findChildren<QWidget*>()) {
        if (widget->window() != &top || !widget->isVisibleTo(&top) || !widget->isEnabled()) continue;
        const QString text = plainText(*widget).trimmed();
        if (text.isEmpty() || fadedOut(*widget, top)) continue;
        const QRect area = visibleIn(*widget, top, textArea(*widget, text)).translated(offset) & picture.rect();
        if (area.intersects(covered) || overlaid(*widget, top, area.translated(-offset).center())) continue;
        // A sliver scrolled nearly out of sight shows no text to read.
        if (area.height() < std::min(widget->fontMetrics().height() / 2, widget->height() / 2) || area.width() < 4) continue;
        const QString path = pathOf(widget, &top);
        if (exempt(exemptions, scene, path)) continue;
        const auto drawn = measure(picture, area);
        if (drawn.ratio < minimum)
            faults << QString("%1: text \"%2\" %3 on %4 stands %5:1 from it, needs %6:1")
                          .arg(path, text.left(60), drawn.ink.name(), drawn.background.name())
                          .arg(drawn.ratio, 0, 'f', 2)
                          .arg(minimum, 0, 'f', 1);
    }
}

// Where a view draws its image, in its own coordinates; empty when it shows none, and for a
// picture larger than an icon (an illustration, a map), which is no control to find.
constexpr int largestIcon = 48;
QRect iconArea(const QWidget& widget);
QRect imageArea(const QWidget& widget) {
    // A line edit's own clear button shows only over a text, fading in.
    if (widget.inherits("QLineEditIconButton")) return {};
    const QRect area = iconArea(widget);
    return area.width() > largestIcon || area.height() > largestIcon ? QRect() : area;
}

QRect iconArea(const QWidget& widget) {
    if (const QVariant named = widget.property("iconRect"); named.canConvert<QRect>() && named.toRect().isValid())
        return named.toRect() & widget.rect();
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        const QPixmap pixmap = label->pixmap();
        if (pixmap.isNull()) return {};
        if (label->hasScaledContents()) return label->contentsRect();
        const QSize size = (pixmap.deviceIndependentSize().toSize()).boundedTo(label->contentsRect().size());
        return QStyle::alignedRect(label->layoutDirection(), label->alignment(), size, label->contentsRect());
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
        // Only a button that is its image: beside a title the title is what is read.
        if (button->icon().isNull() || !button->text().trimmed().isEmpty()) return {};
        const QSize size = button->iconSize().boundedTo(button->size());
        return QStyle::alignedRect(button->layoutDirection(), Qt::AlignCenter, size, button->rect());
    }
    return {};
}

// What lies around the image is the colour most of a ring just outside it has; its drawing is
// the pixel inside that stands furthest from it.
DrawnText measureImage(const QImage& picture, const QRect& area) {
    QHash<QRgb, int> counts;
    const QRect ring = area.adjusted(-3, -3, 3, 3) & picture.rect();
    for (int y = ring.top(); y <= ring.bottom(); ++y)
        for (int x = ring.left(); x <= ring.right(); ++x)
            if (!area.contains(x, y)) ++counts[picture.pixel(x, y) | 0xff000000u];
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    DrawnText result{QColor(background), QColor(background), 1.0};
    const QRect inside = area & picture.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor ink(picture.pixel(x, y));
            const double ratio = contrastRatio(ink, result.background);
            if (ratio > result.ratio) result = {ink, result.background, ratio};
        }
    return result;
}

void checkImageContrast(QWidget& top, const QImage& picture, QPoint offset, const QRect& covered, const QString& scene,
                        const std::vector<ContrastExemption>& exemptions, double minimum, QStringList& faults) {
    for (QWidget* widget : top.findChildren<QWidget*>()) {
        if (widget->window() != &top || !widget->isVisibleTo(&top) || !widget->isEnabled()) continue;
        const QRect image = imageArea(*widget);
        if (image.isEmpty() || fadedOut(*widget, top)) continue;
        const QRect area = visibleIn(*widget, top, image).translated(offset) & picture.rect();
        // Only an image wholly in sight is judged.
        if (area.size() != image.size() || area.intersects(covered) ||
            overlaid(*widget, top, area.translated(-offset).center()))
            continue;
        const QString path = pathOf(widget, &top);
        if (exempt(exemptions, scene, path)) continue;
        const auto drawn = measureImage(picture, area);
        if (drawn.ratio < minimum)
            faults << QString("%1: image %2 on %3 stands %4:1 from it, needs %5:1")
                          .arg(path, drawn.ink.name(), drawn.background.name())
                          .arg(drawn.ratio, 0, 'f', 2)
                          .arg(minimum, 0, 'f', 1);
    }
}

// A check over the window's picture and, where one shows, over its attached sheet's part
// of it; a sheet casts its edge a few pixels around it, which the window's check leaves out.
template <class Check>
QStringList overWindowAndSheet(Window& window, Check check) {
    QStringList faults;
    const QImage picture = windowPicture(window).convertToFormat(QImage::Format_RGB32);
    Window* sheet = window.attachedSheet();
    if (sheet && !sheet->isVisible()) sheet = nullptr;
    const QPoint at = sheet ? sheet->mapToGlobal(QPoint(0, 0)) - window.mapToGlobal(QPoint(0, 0)) : QPoint();
    const QRect covered = sheet ? QRect(at, sheet->size()).adjusted(-6, 0, 6, 6) : QRect();
    check(window, picture, QPoint(0, 0), covered, faults);
    if (sheet) check(*sheet, picture, at, QRect(), faults);
    return faults;
}

}  // namespace

QStringList imageContrastFaults(Window& window, const QString& scene, const std::vector<ContrastExemption>& exemptions,
                                double minimum) {
    return overWindowAndSheet(window, [&](QWidget& top, const QImage& picture, QPoint origin, QRect covered,
                                          QStringList& faults) {
        checkImageContrast(top, picture, origin, covered, scene, exemptions, minimum, faults);
    });
}

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QStringList contrastFaults(Window& window, const QString& scene, const std::vector<ContrastExemption>& exemptions,
                           double minimum) {
    return overWindowAndSheet(window, [&](QWidget& top, const QImage& picture, QPoint origin, QRect covered,
                                          QStringList& faults) {
        checkContrast(top, picture, origin, covered, scene, exemptions, minimum, faults);
    });
}

DrawnText drawnText(Window& window, QWidget& view) {
    const QImage picture = windowPicture(window).convertToFormat(QImage::Format_RGB32);
    QWidget& top = *view.window();
    const QPoint offset = top.mapToGlobal(QPoint(0, 0)) - window.mapToGlobal(QPoint(0, 0));
    const QRect area =
        visibleIn(view, top, textArea(view, plainText(view).trimmed())).translated(offset) & picture.rect();
    return area.isEmpty() ? DrawnText{} : measure(picture, area);
}

QStringList layoutFaults(Window& window) {
    QStringList faults;
    const QRect frame = contentOnScreen(window);
    checkTree(window, frame, faults);
    if (Window* sheet = window.attachedSheet(); sheet && sheet->isVisible()) {
        const QRect sheetFrame = contentOnScreen(*sheet);
        if (!frame.adjusted(-slack, -slack, slack, slack).contains(sheetFrame))
            faults << QString("sheet %1x%2 leaves the window %3x%4")
                          .arg(sheet->width())
                          .arg(sheet->height())
                          .arg(window.width())
                          .arg(window.height());
        checkTree(*sheet, frame, faults);
    }
    return faults;
}

QImage windowPicture(Window& window) {
    QImage picture = window.grab().toImage();
    Window* sheet = window.attachedSheet();
    if (!sheet || !sheet->isVisible()) return picture;
    QPainter painter(&picture);
    const QPoint at = sheet->mapToGlobal(QPoint(0, 0)) - window.mapToGlobal(QPoint(0, 0));
    // A sheet casts a soft edge over its window.
    for (int i = 6; i > 0; --i)
        painter.fillRect(QRect(at, sheet->size()).adjusted(-i, 0, i, i), QColor(0, 0, 0, 6));
    painter.drawPixmap(at, sheet->grab());
    return picture;
}

}  // namespace appkit::testing
