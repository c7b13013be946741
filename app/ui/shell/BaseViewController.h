#pragma once

#include "appkit/ViewController.h"

namespace korvex {

// The common base of the content pages: menu and back route through the tab bar, and
// every connect the user starts passes the account gate first.
class BaseViewController : public appkit::ViewController {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BaseViewController)
public:
    explicit BaseViewController(QObject* parent = nullptr);

    void showMenuWithSender(QObject* sender = nullptr);
    void backWithSender(QObject* sender = nullptr);

    // False when the account may not connect; the sheet that says why is then showing.
    static bool accountAllowsConnect();
    static bool isAccountExpired();
    static void showRenewalAlert();
};

}  // namespace korvex
