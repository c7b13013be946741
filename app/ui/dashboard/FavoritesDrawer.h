#pragma once

// The left panel as a drawer over the dashboard page: a favourites button at the page's
// top-left opens it; a second press, a click outside it or a connect closes it. The
// panel comes from the storyboard, so the page shows no button when none is registered.

#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include "foundation/NotificationCenter.h"


namespace appkit {
class ViewController;
}

namespace korvex {

class FavoritesDrawer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FavoritesDrawer)
public:
    static constexpr const char* panelIdentifier = "LeftPanelViewController";
    static constexpr int drawerWidth = 300;

    // Null when no panel scene is registered; the page's controller adopts the panel.
    static FavoritesDrawer* install(appkit::ViewController& page, QWidget& root);

    bool isOpen() const;
    void toggle();
    void open();
    void close();
    QPushButton* button() const { return button_; }
    // A view at the page's top (the notification bar) the button and the drawer stay below.
    void keepBelow(QWidget* top);
    QWidget* drawer() const { return drawer_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    FavoritesDrawer(appkit::ViewController* panel, QWidget& root);
    void place();

    QPointer<appkit::ViewController> panel_;
    QPointer<QWidget> root_;
    QPointer<QWidget> above_;
    QPointer<QPushButton> button_;
    QPointer<QWidget> overlay_;
    QPointer<QWidget> drawer_;
    foundation::ObserverToken connectObserver_;
};

}  // namespace korvex
