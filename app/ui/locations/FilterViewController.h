#pragma once

#include "shell/BaseViewController.h"

#include <QPointer>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>


namespace korvex {

class FilterViewControllerDelegate {
public:
    virtual ~FilterViewControllerDelegate() = default;
    virtual void filterChanged(bool isFilterOn) = 0;
};

// The "Filter By" sheet: one P2P check box; OKAY hands the choice to the
// delegate, CANCEL drops it. Built afresh for every showing.
class FilterViewController final : public BaseViewController {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FilterViewController)
public:
    explicit FilterViewController(QObject* parent = nullptr);

    // Held weakly: the delegate is a QObject implementing FilterViewControllerDelegate.
    void setDelegate(QObject* delegate) { delegate_ = delegate; }
    FilterViewControllerDelegate* delegate() const;

    bool isFilterOn = false;

    QLabel* lblTitle() const { return lblTitle_; }
    QCheckBox* btnP2P() const { return btnP2P_; }
    QPushButton* btnCancel() const { return btnCancel_; }
    QPushButton* btnProceed() const { return btnProceed_; }

    void btnP2PAction();
    void cancelAction();
    void proceedAction();

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    QPointer<QObject> delegate_;
    QPointer<QLabel> lblTitle_;
    QPointer<QCheckBox> btnP2P_;
    QPointer<QPushButton> btnCancel_;
    QPointer<QPushButton> btnProceed_;
};

}  // namespace korvex
