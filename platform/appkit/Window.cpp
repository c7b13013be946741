/*
 * Keeps a top-level widget together with its menu bar, content and saved frame, and runs sheet
 * sessions on it, either attached to a window or application-modal. An attached session goes from
 * beginSheet through presentSheet to endSheetSession, which then presents the next sheet waiting
 * in the parent's queue. An application-modal session starts in beginAppModal and ends in the same
 * endSheetSession. attachedSheet_ in the parent and sheetParent_ in the sheet mirror each other,
 * so code that changes one must change the other.
 */
#include "appkit/Window.h"

#include "appkit/ViewController.h"
#include "appkit/WebView.h"
#include "foundation/UserDefaults.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenuBar>
#include <QOpenGLWidget>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace appkit {

namespace {

std::vector<Window*>& registry() {
    static std::vector<Window*> windows;
    return windows;
}

// A QPointer becomes null when its window is destroyed, so the destructor need not reset the modal
// session.
QPointer<Window>& appModal() {
    static QPointer<Window> window;
    return window;
}

std::string autosaveKey(const QString& name) {
    return "NSWindow Frame " + name.toStdString();
}

}  // namespace

Window::Window(QWidget* parent) : QWidget(parent, Qt::Window) {
    registry().push_back(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

Window::~Window() {
    auto& list = registry();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    // The sheet is made parentless here, before QWidget's destructor deletes the remaining
    // children, so it outlives its window. Its completion is dropped without being called.
    if (attachedSheet_) {
        attachedSheet_->hide();
        attachedSheet_->sheetCompletion_ = nullptr;
        attachedSheet_->sheetParent_ = nullptr;
        attachedSheet_->isSheet_ = false;
        attachedSheet_->setParent(nullptr);
    }
    if (sheetParent_ && sheetParent_->attachedSheet_ == this) {
        sheetParent_->attachedSheet_ = nullptr;
    }
}

// The caller gets a copy, so windows made or destroyed later don't change it; a pointer kept past
// its window's life dangles.
std::vector<Window*> Window::windows() {
    return registry();
}

QSize Window::contentSize() const {
    return size() - QSize(0, menuBarHeight(width()));
}

// The bar's height is taken for the new width, because a narrow bar may wrap. With a bar 24 high,
// a content of 400 by 300 makes a frame of 400 by 324. A window that can't be resized needs
// setFixedSize, since its old fixed size would clamp a plain resize.
void Window::setContentSize(const QSize& size) {
    const QSize frame = size + QSize(0, menuBarHeight(size.width()));
    if (resizable_) {
        resize(frame);
    } else {
        setFixedSize(frame);
    }
}

void Window::setMenuBar(QMenuBar* menuBar) {
    if (menuBar_ == menuBar) {
        return;
    }
    // Measured while the old bar still counts, then applied again once the new one is in place:
    // the frame grows or shrinks with the bar and the content keeps its size.
    const QSize content = contentSize();
    QPointer<QMenuBar> previous = menuBar_;
    layout()->setMenuBar(menuBar);
    menuBar_ = menuBar;
    delete previous;
    setContentSize(content);
}

int Window::menuBarHeight(int width) const {
    // A native (global) menu bar is drawn by the desktop, outside the window.
    if (!menuBar_ || menuBar_->isNativeMenuBar()) {
        return 0;
    }
    const int height = menuBar_->heightForWidth(width);
    return height > 0 ? height : menuBar_->sizeHint().height();
}

void Window::setResizable(bool resizable) {
    resizable_ = resizable;
    if (resizable) {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        setFixedSize(size());
    }
}

void Window::setContentView(QWidget* view) {
    if (contentView_ == view) {
        return;
    }
    // The old view is detached but not deleted, so it no longer goes away with this window.
    if (contentView_) {
        layout()->removeWidget(contentView_);
        contentView_->hide();
        contentView_->setParent(nullptr);
    }
    contentView_ = view;
    if (view) {
        layout()->addWidget(view);
        view->show();
    }
}

void Window::setContentViewController(ViewController* controller) {
    if (contentViewController_ == controller) {
        return;
    }
    auto* previous = contentViewController_;
    contentViewController_ = controller;
    if (controller) {
        controller->setParent(this);
        setContentView(controller->view());
    } else {
        setContentView(nullptr);
    }
    // Deletion waits for the event loop, so a controller can be replaced from within one of its
    // own calls.
    if (previous) {
        previous->deleteLater();
    }
}

// False means only that a saved frame was unusable; no name or nothing saved yet gives true. The
// text is x, y, width and height: "10 20 800 600" restores an 800 by 600 window at 10,20. A part
// that is no number reads as 0, so a broken width or height is refused.
bool Window::setFrameAutosaveName(const QString& name) {
    autosaveName_ = name;
    if (name.isEmpty()) {
        return true;
    }
    const auto saved = foundation::UserDefaults::standard().string(autosaveKey(name));
    if (!saved) {
        return true;
    }
    const auto parts = QString::fromStdString(*saved).split(' ', Qt::SkipEmptyParts);
    if (parts.size() < 4) {
        return false;
    }
    QRect frame(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt());
    if (frame.width() <= 0 || frame.height() <= 0) {
        return false;
    }
    if (resizable_) {
        setGeometry(frame);
    } else {
        move(frame.topLeft());
    }
    return true;
}

// Move and resize events before the first show come here too; skipping hidden windows keeps them
// from overwriting the saved frame.
void Window::saveFrame() const {
    if (autosaveName_.isEmpty() || !isVisible()) {
        return;
    }
    const QRect g = geometry();
    const auto text = QString("%1 %2 %3 %4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height());
    (void)foundation::UserDefaults::standard().set(autosaveKey(autosaveName_),
                                                   foundation::Value(text.toStdString()));
}

void Window::performClose() {
    close();
}

// Works only while the native window doesn't exist yet; afterwards the call does nothing.
void Window::prepareForWebContent() {
    if (testAttribute(Qt::WA_WState_Created)) return;
    const QString platform = QGuiApplication::platformName();
    if (platform == "offscreen" || platform == "minimal") return;
    // A child drawn through a texture, as the web engine's view is, makes the window compose
    // through the GPU surface from its creation on; it stays hidden and draws nothing.
    WebView::prepareSharedContext();
    auto* hint = new QOpenGLWidget(this);
    hint->setObjectName("webContentSurface");
    hint->setFixedSize(0, 0);
    hint->hide();
}

void Window::makeKeyAndOrderFront() {
    show();
    raise();
    // With no window manager nothing keeps a sheet above its window (a second start raises
    // the window): its sheets are raised after it, and the topmost one takes the keys.
    Window* key = this;
    for (Window* sheet = attachedSheet_; sheet && sheet->isVisible(); sheet = sheet->attachedSheet_) {
        sheet->raise();
        key = sheet;
    }
    key->activateWindow();
}

// A refusal comes before willClose, so listeners hear that signal only for a close that was not
// vetoed. performClose takes the same path through close().
void Window::closeEvent(QCloseEvent* event) {
    if (shouldClose_ && !shouldClose_()) {
        event->ignore();
        return;
    }
    emit willClose();
    QWidget::closeEvent(event);
}

void Window::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    positionSheet();
    saveFrame();
}

void Window::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    positionSheet();
    saveFrame();
}

void Window::positionSheet() {
    // A sheet hangs from the top edge of its window's content, centred, and moves with it.
    if (attachedSheet_) {
        // The sheet is a window of its own, so it is moved in screen coordinates. In a window 800
        // wide a sheet 500 wide starts 150 from the left; a sheet wider than the window gives a
        // negative x and overhangs both sides equally.
        const int x = (width() - attachedSheet_->width()) / 2;
        attachedSheet_->move(geometry().topLeft() + QPoint(x, menuBarHeight(width())));
    }
}

void Window::beginSheet(Window* sheet, SheetCompletion completion) {
    if (!sheet || sheet == this) {
        return;
    }
    if (attachedSheet_) {
        pendingSheets_.emplace_back(sheet, std::move(completion));
        return;
    }
    presentSheet(sheet, std::move(completion));
}

// Watches the native window, so input is dropped before Qt hands it to any child widget. Other
// events, such as expose, resize and close, go through. The filter stays installed after a sheet
// ends and is idle while attachedSheet_ is null.
bool Window::eventFilter(QObject* watched, QEvent* event) {
    if (!attachedSheet_ || watched != windowHandle()) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
            return true;
        default:
            return QWidget::eventFilter(watched, event);
    }
}

void Window::presentSheet(Window* sheet, SheetCompletion completion) {
    attachedSheet_ = sheet;
    // The native window exists before the filter goes on, so it holds from the first show.
    winId();
    windowHandle()->installEventFilter(this);
    sheet->sheetParent_ = this;
    sheet->isSheet_ = true;
    sheet->sheetCompletion_ = std::move(completion);
    // Changing the parent hides the widget, so show() must come after it. The sheet is now also a
    // child, which the window would delete along with itself.
    sheet->setParent(this, Qt::Sheet | Qt::Dialog | Qt::FramelessWindowHint);
    sheet->setWindowModality(Qt::WindowModal);
    if (!sheet->testAttribute(Qt::WA_Resized)) {
        sheet->adjustSize();
    }
    positionSheet();
    sheet->show();
    sheet->raise();
}

void Window::endSheet(Window* sheet, int returnCode) {
    if (sheet && sheet == attachedSheet_) {
        sheet->endSheetSession(returnCode);
    }
}

void Window::beginAppModal(Window* sheet, SheetCompletion completion) {
    if (!sheet) {
        return;
    }
    if (appModal() && appModal() != sheet) {
        // One modal session at a time; the newer one waits behind the current one.
        Window* current = appModal();
        auto previousCompletion = std::move(current->sheetCompletion_);
        QPointer<Window> next(sheet);
        // The wait is chained through completions. If A is showing and B then C are requested, A's
        // end runs A's own completion, starts B, and then asks for C, which finds B current and
        // chains itself to B. A waiting window destroyed meanwhile is skipped, and its completion
        // is not run.
        current->sheetCompletion_ = [previousCompletion = std::move(previousCompletion), next,
                                     completion = std::move(completion)](int code) mutable {
            if (previousCompletion) {
                previousCompletion(code);
            }
            if (next) {
                beginAppModal(next, std::move(completion));
            }
        };
        return;
    }
    appModal() = sheet;
    sheet->isSheet_ = true;
    sheet->sheetCompletion_ = std::move(completion);
    sheet->setWindowModality(Qt::ApplicationModal);
    if (!sheet->testAttribute(Qt::WA_Resized)) {
        sheet->adjustSize();
    }
    if (auto* screen = QGuiApplication::primaryScreen()) {
        sheet->move(screen->availableGeometry().center() - sheet->rect().center());
    }
    sheet->show();
    sheet->raise();
}

Window* Window::appModalWindow() {
    return appModal();
}

void Window::endSheetSession(int returnCode) {
    if (!isSheet_) {
        return;
    }
    // The completion may destroy this window or its parent, so both are held by QPointer and
    // checked again after it.
    QPointer<Window> self(this);
    QPointer<Window> parent = sheetParent_;
    // All session state is cleared before the completion runs, so the completion can begin another
    // sheet on the same parent, and a second call for this session stops at the isSheet_ test.
    auto completion = std::move(sheetCompletion_);
    sheetCompletion_ = nullptr;
    isSheet_ = false;
    hide();
    if (parent) {
        parent->attachedSheet_ = nullptr;
        sheetParent_ = nullptr;
        setParent(nullptr, Qt::Window);
    } else if (appModal() == this) {
        appModal() = nullptr;
    }
    if (completion) {
        completion(returnCode);
    }
    if (self) {
        emit self->sheetEnded(returnCode);
    }
    // If the completion has already attached a sheet, the queue keeps waiting for that one to end.
    // Otherwise entries whose window was destroyed are discarded until one can be shown.
    if (parent && !parent->attachedSheet_) {
        while (!parent->pendingSheets_.empty()) {
            auto [next, nextCompletion] = std::move(parent->pendingSheets_.front());
            parent->pendingSheets_.pop_front();
            if (next) {
                parent->presentSheet(next, std::move(nextCompletion));
                break;
            }
        }
    }
}

}  // namespace appkit
