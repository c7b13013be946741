#pragma once

#include "shell/BaseViewController.h"

#include <QPointer>
#include <QPushButton>


namespace korvex {

class CountriesModel;

class SortViewControllerDelegate {
public:
    virtual ~SortViewControllerDelegate() = default;
    // The countries model whose order the sheet sets; null when it is gone.
    virtual CountriesModel* sortModel() = 0;
};

// The sort sheet: popularity, alphabetical or ping order for the countries
// list. Its buttons mark the order the model holds; a left click anywhere
// but on its buttons closes it.
class SortViewController final : public BaseViewController {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SortViewController)
public:
    explicit SortViewController(QObject* parent = nullptr);
    ~SortViewController() override;

    // Held weakly: the delegate is a QObject implementing SortViewControllerDelegate.
    void setDelegate(QObject* delegate) { delegate_ = delegate; }
    SortViewControllerDelegate* delegate() const;

    QPushButton* btnPopularity() const { return btnPopularity_; }
    QPushButton* btnAlphabetically() const { return btnAlphabetically_; }
    QPushButton* btnPing() const { return btnPing_; }
    bool hasMonitor() const { return monitor_ != nullptr; }

    void btnPopularityAction();
    void btnAlphabeticallyAction();
    void btnPingAction();

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;

private:
    class Monitor;
    void removeMonitor();
    void close();
    void mark(QPushButton* button, bool selected);

    QPointer<QObject> delegate_;
    QPointer<QPushButton> btnPopularity_;
    QPointer<QPushButton> btnAlphabetically_;
    QPointer<QPushButton> btnPing_;
    Monitor* monitor_ = nullptr;
};

}  // namespace korvex
