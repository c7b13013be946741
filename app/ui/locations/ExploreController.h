/*
 * Declares the header as three observable values with two widgets that mirror them. Handlers set
 * the values and leave the widgets to render.
 */
#pragma once

// The location browser's header: when the latencies were last measured, and a button
// that measures them again, shown only while ping display is on.

#include "appkit/ObservableProperty.h"
#include "appkit/ViewController.h"
#include "foundation/NotificationCenter.h"
#include "locations/ExploreModel.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <vector>

namespace korvex {

class ExploreController final : public appkit::ViewController {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ExploreController)
public:
    explicit ExploreController(QObject* parent = nullptr);
    ~ExploreController() override;

    // Holds the preferences that viewWillAppear and pingAtChanged read from.
    ExploreModel model;

    bool showRefreshPingView() const { return showRefreshPingView_.get(); }
    const QString& lastPing() const { return lastPing_.get(); }
    bool refreshing() const { return refreshing_.get(); }

    // Null until loadView has run, like the button below.
    QLabel* lastPingLabel() const { return lastPingLabel_; }
    QPushButton* refreshButton() const { return refreshButton_; }

    void refreshPingClicked();
    void enablePingChanged(const foundation::Notification& notification);
    void pingAtChanged(const foundation::Notification& notification);

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;

private:
    // The one place that writes the changing texts and states, so a new property needs its
    // onChange hook in the constructor as well.
    void render();

    appkit::ObservableProperty<bool> showRefreshPingView_{false};
    appkit::ObservableProperty<QString> lastPing_;
    // True from the click until the notification that the measurement ended.
    appkit::ObservableProperty<bool> refreshing_{false};
    QPointer<QLabel> lastPingLabel_;
    QPointer<QPushButton> refreshButton_;
    std::vector<foundation::ObserverToken> observers_;
};

}  // namespace korvex
