/*
 * Builds a small fixed-size sheet with one check box and two buttons, and keeps the user's choice
 * in isFilterOn until it is confirmed. That flag has to be set before viewDidLoad runs, which
 * copies it into the box; from then on a click copies the box back into the flag. OKAY passes the
 * flag to the delegate and closes the sheet, while CANCEL only closes it.
 */
#include "locations/FilterViewController.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvex {

FilterViewController::FilterViewController(QObject* parent) : BaseViewController(parent) {}

FilterViewControllerDelegate* FilterViewController::delegate() const {
    // The cast crosses from QObject to an unrelated interface, hence dynamic_cast. It gives null
    // when the delegate is unset, already destroyed or does not implement the interface, so
    // callers have to check.
    return dynamic_cast<FilterViewControllerDelegate*>(delegate_.data());
}

void FilterViewController::loadView() {
    auto* view = new QWidget;
    view->setObjectName("filterSheet");
    view->setFixedSize(300, 170);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(16);
    lblTitle_ = new QLabel(view);
    lblTitle_->setObjectName("lblTitle");
    lblTitle_->setStyleSheet("font-size: 16px; font-weight: 600;");
    btnP2P_ = new QCheckBox(QStringLiteral("P2P"), view);
    btnP2P_->setObjectName("btnP2P");
    column->addWidget(lblTitle_);
    column->addWidget(btnP2P_);
    column->addStretch(1);
    auto* buttons = new QHBoxLayout;
    btnCancel_ = new QPushButton(view);
    btnCancel_->setObjectName("btnCancel");
    btnProceed_ = new QPushButton(view);
    btnProceed_->setObjectName("btnProceed");
    btnProceed_->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(btnCancel_);
    buttons->addWidget(btnProceed_);
    column->addLayout(buttons);
    connect(btnP2P_, &QCheckBox::clicked, this, [this] { btnP2PAction(); });
    connect(btnCancel_, &QPushButton::clicked, this, [this] { cancelAction(); });
    connect(btnProceed_, &QPushButton::clicked, this, [this] { proceedAction(); });
    setView(view);
}

void FilterViewController::viewDidLoad() {
    // Fixed texts of the sheet, not localised.
    lblTitle_->setText(QStringLiteral("Filter By"));
    // setChecked does not emit clicked, so showing the earlier choice does not run btnP2PAction.
    btnP2P_->setChecked(isFilterOn);
    btnCancel_->setText(QStringLiteral("CANCEL"));
    btnProceed_->setText(QStringLiteral("OKAY"));
}

void FilterViewController::btnP2PAction() { isFilterOn = btnP2P_ && btnP2P_->isChecked(); }

void FilterViewController::cancelAction() { dismiss(); }

void FilterViewController::proceedAction() {
    if (auto* screen = delegate()) screen->filterChanged(isFilterOn);
    dismiss();
}

}  // namespace korvex
