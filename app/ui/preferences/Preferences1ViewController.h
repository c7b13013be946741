/*
 * Declares a controller that switches preference panes inside one container widget. loadView
 * creates the widgets, after which the tap methods lead to showPane and highlightButton. The state
 * is held in QPointers, so an accessor gives null before the view loads or once its object is
 * destroyed.
 */
#pragma once

#include "kit/SupportButton.h"
#include "shell/BaseViewController.h"

#include <QPointer>
#include <QWidget>

namespace korvex {

// The main window's Preferences page: the same panes as the preferences window, chosen with
// a row of pane buttons and shown one at a time in the container.
class Preferences1ViewController final : public BaseViewController {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Preferences1ViewController)
public:
    explicit Preferences1ViewController(QObject* parent = nullptr);
    ~Preferences1ViewController() override;

    QWidget* containerView() const { return containerView_; }
    SupportButton* btn_general() const { return btn_general_; }
    SupportButton* btn_protocol() const { return btn_protocol_; }
    SupportButton* btn_advance() const { return btn_advance_; }
    SupportButton* btn_language() const { return btn_language_; }
    QPushButton* aboutButton() const { return aboutButton_; }
    appkit::ViewController* detailViewController() const { return detailViewController_; }

    // The sender arguments are not read, so a call without one acts just like a click.
    void general_tappedWithSender(QObject* sender = nullptr);
    void protocol_tappedWithSender(QObject* sender = nullptr);
    void advance_tappedWithSender(QObject* sender = nullptr);
    void language_tappedWithSender(QObject* sender = nullptr);
    void handleTap(QObject* sender = nullptr);
    void handleTap1(QObject* sender = nullptr);
    void handleTap2(QObject* sender = nullptr);
    void handleTap3(QObject* sender = nullptr);
    void handleTap4(QObject* sender = nullptr);

    // Deletes the current pane, so a pointer taken from detailViewController() must not be kept
    // across this call. Loads the view first if needed.
    void showPane(const QString& sceneIdentifier);
    // 0 General, 1 Protocols, 2 Advanced, 3 Language; 4 (About) selects none.
    void highlightButton(int index);

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;

private:
    QPointer<QWidget> containerView_;
    QPointer<SupportButton> btn_general_;
    QPointer<SupportButton> btn_protocol_;
    QPointer<SupportButton> btn_advance_;
    QPointer<SupportButton> btn_language_;
    QPointer<QPushButton> aboutButton_;
    // Owned by this controller although a QPointer does not own: showPane and the destructor
    // delete it.
    QPointer<appkit::ViewController> detailViewController_;
};

}  // namespace korvex
