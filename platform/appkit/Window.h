#pragma once

#include <QMenuBar>
#include <QPointer>
#include <QWidget>

#include <deque>
#include <functional>
#include <vector>

namespace appkit {

class ViewController;

// AppKit's modal response codes.
enum ModalResponse : int {
    modalResponseStop = -1000,
    modalResponseAbort = -1001,
    modalResponseCancel = 0,
    modalResponseOK = 1,
    alertFirstButtonReturn = 1000,
    alertSecondButtonReturn = 1001,
    alertThirdButtonReturn = 1002,
};

// A top-level window. Windows are listed in creation order; a window can carry one
// document-modal sheet at a time, further sheets wait their turn.
class Window : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Window)
public:
    using SheetCompletion = std::function<void(int)>;

    explicit Window(QWidget* parent = nullptr);
    ~Window() override;

    static std::vector<Window*> windows();

    // The content excludes the menu bar, so a menu never takes room from the content.
    QSize contentSize() const;
    void setContentSize(const QSize& size);
    QString title() const { return windowTitle(); }
    void setTitle(const QString& title) { setWindowTitle(title); }
    void setResizable(bool resizable);
    bool isResizable() const { return resizable_; }

    // The window owns its menu bar, which sits above the content view.
    void setMenuBar(QMenuBar* menuBar);
    QMenuBar* menuBar() const { return menuBar_; }

    void setContentView(QWidget* view);
    QWidget* contentView() const { return contentView_; }
    // The window owns its content controller.
    void setContentViewController(ViewController* controller);
    ViewController* contentViewController() const { return contentViewController_; }

    // Restores the frame saved under this name, then keeps saving it in the user defaults.
    bool setFrameAutosaveName(const QString& name);
    QString frameAutosaveName() const { return autosaveName_; }

    // Asked before the window closes; false keeps it open.
    void setShouldClose(std::function<bool()> shouldClose) { shouldClose_ = std::move(shouldClose); }
    void performClose();
    void makeKeyAndOrderFront();
    // Before the window is first shown: its native surface becomes the one web content is
    // composed into, so the first web page shown in it later never makes the native window
    // anew (a new window the window manager would place again, a flicker).
    void prepareForWebContent();
    void orderOut() { hide(); }

    void beginSheet(Window* sheet, SheetCompletion completion = {});
    void endSheet(Window* sheet, int returnCode = modalResponseStop);
    Window* attachedSheet() const { return attachedSheet_; }
    Window* sheetParent() const { return sheetParent_; }
    bool isSheet() const { return isSheet_; }
    // Panels (alerts and other utility windows) never count as the app's first window.
    void setPanel(bool panel) { isPanel_ = panel; }
    bool isPanel() const { return isPanel_; }

    // A sheet with no window to attach to runs application-modal instead of being lost.
    static void beginAppModal(Window* sheet, SheetCompletion completion = {});
    static Window* appModalWindow();
    // Ends this window's sheet session, attached or application-modal.
    void endSheetSession(int returnCode);

signals:
    void willClose();
    void sheetEnded(int returnCode);

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // While a sheet is attached the window takes no input of the user's: Qt's window
    // modality does not hold for these sheets on X11, with or without a window manager.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void presentSheet(Window* sheet, SheetCompletion completion);
    void saveFrame() const;
    void positionSheet();
    int menuBarHeight(int width) const;

    bool resizable_ = true;
    QPointer<QWidget> contentView_;
    QPointer<QMenuBar> menuBar_;
    ViewController* contentViewController_ = nullptr;
    QString autosaveName_;
    std::function<bool()> shouldClose_;

    QPointer<Window> attachedSheet_;
    QPointer<Window> sheetParent_;
    bool isSheet_ = false;
    bool isPanel_ = false;
    SheetCompletion sheetCompletion_;
    std::deque<std::pair<QPointer<Window>, SheetCompletion>> pendingSheets_;
};

}  // namespace appkit
