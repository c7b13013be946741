/*
 * Builds a panel from an icon, two text labels, an optional accessory view and a row of buttons,
 * and runs it as a sheet or application-modal. A button click ends the panel's sheet session with
 * that button's code, and the session's end callback hands the code to the caller's completion.
 * The panel carries a pointer back to its alert as a dynamic property, so a window can be mapped
 * to the alert that owns it. The panel is measured once, when the sheet begins, so texts, buttons
 * and accessory belong in place before that.
 */
#include "appkit/Alert.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace appkit {

namespace {

constexpr const char* alertProperty = "appkit.alert";
// The room a sheet leaves each side of the window it hangs from.
constexpr int sheetInset = 8;

// The pen's round cap makes a drawn point a dot as wide as the stroke. With the dot above the line
// the mark reads as an "i", with the line above the dot as an exclamation mark.
QPixmap styleIcon(Alert::Style style) {
    QPixmap pixmap(40, 40);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour = style == Alert::Style::critical        ? QColor(214, 48, 49)
                          : style == Alert::Style::informational ? QColor(45, 125, 210)
                                                                 : QColor(200, 120, 0);
    p.setBrush(colour);
    p.setPen(Qt::NoPen);
    p.drawEllipse(2, 2, 36, 36);
    p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
    if (style == Alert::Style::informational) {
        p.drawPoint(20, 12);
        p.drawLine(20, 19, 20, 29);
    } else {
        p.drawLine(20, 10, 20, 22);
        p.drawPoint(20, 29);
    }
    return pixmap;
}

QLabel* plainLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setMinimumWidth(280);
    return label;
}

}  // namespace

// The constructor is private, so std::make_shared cannot reach it. A shared owner is required
// because beginSheetModal() calls shared_from_this().
std::shared_ptr<Alert> Alert::make() {
    return std::shared_ptr<Alert>(new Alert);
}

Alert::Alert() : window_(new Window) {
    window_->setPanel(true);
    window_->setProperty(alertProperty, QVariant::fromValue(static_cast<void*>(this)));
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(20, 20, 20, 16);
    row->setSpacing(16);
    icon_ = new QLabel(content);
    icon_->setTextFormat(Qt::PlainText);
    icon_->setPixmap(styleIcon(style_));
    row->addWidget(icon_, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    message_ = plainLabel(content);
    QFont bold = message_->font();
    bold.setBold(true);
    message_->setFont(bold);
    informative_ = plainLabel(content);
    // Hidden while empty, so the layout gives it no room; setInformativeText() shows it again once
    // there is text.
    informative_->hide();
    accessoryHolder_ = new QVBoxLayout;
    buttonRow_ = new QHBoxLayout;
    // This stretch stays at index 0 and pushes the buttons to the right; addButtonWithTitle()
    // counts on it when it inserts at index 1.
    buttonRow_->addStretch(1);
    column->addWidget(message_);
    column->addWidget(informative_);
    column->addLayout(accessoryHolder_);
    column->addSpacing(8);
    column->addLayout(buttonRow_);
    row->addLayout(column, 1);
    window_->setContentView(content);
}

// The panel outlives the alert until the event loop deletes it, so the back pointer is cleared
// first; otherwise forWindow() could return a destroyed alert.
Alert::~Alert() {
    if (window_) {
        window_->setProperty(alertProperty, QVariant());
        window_->deleteLater();
    }
}

QString Alert::messageText() const {
    return message_->text();
}

void Alert::setMessageText(const QString& text) {
    message_->setText(text);
}

QString Alert::informativeText() const {
    return informative_->text();
}

void Alert::setInformativeText(const QString& text) {
    informative_->setText(text);
    informative_->setVisible(!text.isEmpty());
}

void Alert::setAlertStyle(Style style) {
    style_ = style;
    icon_->setPixmap(styleIcon(style));
}

QPushButton* Alert::addButtonWithTitle(const QString& title) {
    auto* button = new QPushButton(title);
    // Taken before the button is stored, so the count is the button's own index: the third button
    // sees 2 and answers 1002.
    const int code = alertFirstButtonReturn + static_cast<int>(buttons_.size());
    buttons_.push_back(button);
    // Buttons read right to left, the first (default) one rightmost.
    buttonRow_->insertWidget(1, button);
    if (buttons_.size() == 1) {
        button->setDefault(true);
    }
    QObject::connect(button, &QPushButton::clicked, window_, [this, code] { finish(code); });
    return button;
}

// The alert disposes of the view it replaces, deferred to the event loop. Null just removes the
// present one.
void Alert::setAccessoryView(QWidget* view) {
    if (accessory_) {
        accessoryHolder_->removeWidget(accessory_);
        accessory_->deleteLater();
    }
    accessory_ = view;
    if (view) {
        accessoryHolder_->addWidget(view);
    }
}

// An alert can be shown once: shown_ is never reset, and a later call returns without using its
// completion.
void Alert::beginSheetModal(Window* window, Completion completion) {
    if (shown_ || !window_) {
        return;
    }
    shown_ = true;
    if (buttons_.empty()) {
        addButtonWithTitle(defaultButtonTitle);
    }
    completion_ = std::move(completion);
    // The alert owns itself from here, so the caller may drop its pointer. The end callback holds
    // only a weak reference and breaks this cycle when the session ends.
    keepAlive_ = shared_from_this();
    auto weak = weak_from_this();
    auto onEnd = [weak](int code) {
        if (auto self = weak.lock()) {
            auto completion = std::move(self->completion_);
            self->completion_ = nullptr;
            // Holding the last reference in a local keeps the alert alive until the completion has
            // returned.
            auto keep = std::move(self->keepAlive_);
            if (completion) {
                completion(code);
            }
        }
    };
    // Wrapped texts need the width fixed before the height can be known.
    window_->ensurePolished();
    if (auto* content = window_->contentView(); content && content->layout()) {
        content->layout()->activate();
    }
    window_->layout()->activate();
    // A sheet stays inside its window: buttons that side by side would be wider stack instead.
    const int room = window ? std::max(0, window->width() - 2 * sheetInset) : QWIDGETSIZE_MAX;
    // A parent 400 wide leaves 384. When the row needs more, it turns vertical; the first button
    // is the row's last item, so it ends up on top.
    if (window_->sizeHint().width() > room) {
        buttonRow_->setDirection(QBoxLayout::BottomToTop);
        if (auto* content = window_->contentView(); content && content->layout()) {
            // Layouts cache their size hints, so both are invalidated, inner before outer, or the
            // size below would still describe the side-by-side row.
            content->layout()->invalidate();
            content->layout()->activate();
        }
        window_->layout()->invalidate();
        window_->layout()->activate();
    }
    // At least 380 wide, but the room wins: a hint of 340 gives 380, while a parent 300 wide gives
    // 284.
    const int width = std::min(room, std::max(380, window_->sizeHint().width()));
    window_->resize(width, window_->layout()->totalHeightForWidth(width));
    if (window) {
        window->beginSheet(window_, std::move(onEnd));
    } else {
        Window::beginAppModal(window_, std::move(onEnd));
    }
}

void Alert::finish(int code) {
    if (window_) {
        window_->endSheetSession(code);
    }
}

// A window without the property yields an invalid QVariant, which converts to a null pointer.
Alert* Alert::forWindow(const Window* window) {
    if (!window) {
        return nullptr;
    }
    return static_cast<Alert*>(window->property(alertProperty).value<void*>());
}

}  // namespace appkit
