#pragma once

#include "shell/BaseViewController.h"
#include "shell/AppMainViewController.h"

#include <QPushButton>

#include <vector>

namespace korvex {

// The menu page: every other page the tab bar leads to, as an entry that shows it.
class MenuPage final : public BaseViewController {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MenuPage)
public:
    using Tab = AppMainViewController::Tab;
    explicit MenuPage(QObject* parent = nullptr);
    ~MenuPage() override;

    // The pages listed, in the tab bar's order.
    static std::vector<Tab> entries();
    QPushButton* entry(Tab tab) const;

protected:
    void loadView() override;

private:
    std::vector<std::pair<Tab, QPushButton*>> buttons_;
};

}  // namespace korvex
