/*
 * Runs the account picker from the stored accounts to the delegate's answer. The registered
 * factory makes a controller with a default model, loadView builds the widgets, and viewWillAppear
 * reloads the accounts and rebuilds the rows, so the view must be loaded first. A pick goes
 * through selectionDidChange, which records the account in the model, decides whether Switch is
 * enabled and configures the rows again. The two buttons report to the delegate and then dismiss
 * the picker.
 */
#include "account/SwitchAccountViewController.h"

#include "account/AccountRowView.h"
#include "appkit/Storyboard.h"
#include "appkit/Strings.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace korvex {

SwitchAccountViewController::SwitchAccountViewController(std::unique_ptr<SwitchAccountModel> model, QObject* parent)
    : appkit::ViewController(parent), model_(std::move(model)) {}

SwitchAccountViewController::~SwitchAccountViewController() = default;

void SwitchAccountViewController::registerScene() {
    appkit::Storyboard::named(storyboardName).registerController(identifier, [] {
        return new SwitchAccountViewController(SwitchAccountModel::makeDefault());
    });
}

void SwitchAccountViewController::setSwitchButtonDisable(bool value) {
    switchButtonDisable_ = value;
    // The button does not exist before loadView, which applies the stored flag when it creates it.
    if (switchButton_) switchButton_->setEnabled(!value);
    emit switchButtonDisableChanged(value);
}

void SwitchAccountViewController::loadView() {
    auto* view = new QWidget;
    view->setObjectName("switchAccount");
    view->setFixedSize(sheetWidth, sheetHeight);
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(16, 16, 16, 14);
    layout->setSpacing(10);
    auto* title = new QLabel(appkit::Strings::localized("switch.account.title"), view);
    title->setObjectName("switchAccountTitle");
    QFont font = title->font();
    font.setPointSize(14);
    font.setBold(true);
    title->setFont(font);
    layout->addWidget(title);

    tableView_ = new QListWidget(view);
    tableView_->setObjectName("tableView");
    tableView_->setSelectionMode(QAbstractItemView::SingleSelection);
    tableView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The rows paint their own selection.
    tableView_->setStyleSheet("QListWidget::item, QListWidget::item:selected, QListWidget::item:hover "
                              "{ background: transparent; border: none; }");
    tableView_->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(tableView_, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancelButton_ = new QPushButton(appkit::Strings::localized("switch.account.cancel"), view);
    cancelButton_->setObjectName("cancelButton");
    switchButton_ = new QPushButton(appkit::Strings::localized("switch.account.switch"), view);
    switchButton_->setObjectName("switchButton");
    switchButton_->setDefault(true);
    switchButton_->setEnabled(!switchButtonDisable_);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(switchButton_);
    layout->addLayout(buttons);
    setView(view);

    connect(cancelButton_, &QPushButton::clicked, this, &SwitchAccountViewController::notifyCancel);
    connect(switchButton_, &QPushButton::clicked, this, &SwitchAccountViewController::notifySwitch);
    connect(tableView_, &QListWidget::itemSelectionChanged, this, &SwitchAccountViewController::selectionDidChange);
}

void SwitchAccountViewController::viewWillAppear() {
    // Nothing is picked yet on appearing, so Switch stays off until selectionDidChange allows it.
    // The model is reloaded before the rows because reloadRows takes its count from the model's
    // list.
    setSwitchButtonDisable(true);
    model_->reload();
    reloadRows();
}

// Gives null before the view is loaded, for an index outside the list, and for an item whose
// widget is not an AccountRowView.
AccountRowView* SwitchAccountViewController::row(int index) const {
    auto* item = tableView_ ? tableView_->item(index) : nullptr;
    return item ? qobject_cast<AccountRowView*>(tableView_->itemWidget(item)) : nullptr;
}

void SwitchAccountViewController::reloadRows() {
    // Without the blocker, clearing and refilling the list could run selectionDidChange against
    // half-built rows.
    const QSignalBlocker quiet(tableView_);
    tableView_->clear();
    for (std::size_t i = 0; i < model_->userAccounts().size(); ++i) {
        auto* item = new QListWidgetItem(tableView_);
        item->setSizeHint(QSize(0, AccountRowView::rowHeight));
        // The list takes ownership of the row widget, so clear() above also disposes of the rows
        // from the previous fill.
        tableView_->setItemWidget(item, new AccountRowView);
    }
    // No row is current before the user picks one.
    tableView_->setCurrentItem(nullptr);
    configureRows();
}

void SwitchAccountViewController::configureRows() {
    const auto& accounts = model_->userAccounts();
    const auto current = model_->currentUsername();
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        // Rows and accounts are matched by index alone, so the two lists must keep the same order.
        if (auto* rowView = row(static_cast<int>(i))) {
            setFetchingAccountStatus(true);
            rowView->configure(accounts[i], current);
        }
    }
}

void SwitchAccountViewController::selectionDidChange() {
    const auto items = tableView_->selectedItems();
    // Deselecting every row keeps the last choice.
    if (items.isEmpty()) return;
    const int selected = tableView_->row(items.front());
    if (selected < 0) return;
    const auto index = static_cast<std::size_t>(selected);
    if (index >= model_->userAccounts().size()) return;
    model_->selectedAccount = model_->userAccounts()[index];
    const auto current = model_->currentUsername();
    // Switching to the account in use is pointless, so that choice disables the button. With
    // accounts a and b and b in use, picking row 1 disables Switch and picking row 0 enables it.
    // With no stored user name, any pick enables it.
    setSwitchButtonDisable(current && *current == model_->selectedAccount.username);
    setFetchingAccountStatus(true);
    model_->markSelected(index);
    // Every row is configured again because the mark has left one row and reached another.
    configureRows();
}

void SwitchAccountViewController::notifyCancel() {
    // The delegate is told before the picker is dismissed, and it is optional: without one, the
    // button just closes the picker.
    if (delegate_) delegate_->didCancelSelection();
    dismiss();
}

void SwitchAccountViewController::notifySwitch() {
    // Passes the account recorded by the last valid pick, not the list's present selection, so a
    // deselected list still yields that account.
    if (delegate_) delegate_->didSelectAccount(model_->selectedAccount);
    dismiss();
}

}  // namespace korvex
