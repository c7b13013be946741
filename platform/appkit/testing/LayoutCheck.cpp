#include "appkit/testing/LayoutCheck.h"

#include "appkit/AttributedLabel.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QTextDocument>

#include <algorithm>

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

// Walks one top-level widget (the window or its sheet); `frame` is the main window's area
// on the screen that buttons must stay inside.
void checkTree(QWidget& top, const QRect& frame, QStringList& faults) {
    const auto children = top.findChildren<QWidget*>();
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
        if (const auto* label = qobject_cast<const AttributedLabel*>(widget)) checkAttributedLabel(*label, path, faults);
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

}  // namespace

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
