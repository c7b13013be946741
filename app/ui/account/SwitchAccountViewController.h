/*
 * Declares the account picker, which is reached by storyboard name and identifier and driven
 * through the AccountPicker interface. Its state is split: the model holds the accounts and the
 * choice, while the controller holds the button flag, the status values and pointers to its
 * widgets. The public click and selection methods are the same ones the widgets' signals are
 * connected to.
 */
#pragma once

#include "account/SwitchAccountModel.h"
#include "appkit/ViewController.h"
#include "shell/AccountSelectionDelegate.h"

#include <QString>

#include <memory>
#include <optional>

class QLabel;
class QListWidget;
class QPushButton;

namespace korvex {

class AccountRowView;

// The VPN-account picker: lists the login's VPN accounts, tracks the selection and hands
// the choice or the cancellation to its delegate, then goes.
class SwitchAccountViewController final : public appkit::ViewController, public AccountPicker {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SwitchAccountViewController)
    Q_PROPERTY(bool switchButtonDisable READ switchButtonDisable WRITE setSwitchButtonDisable NOTIFY
                   switchButtonDisableChanged)
    Q_PROPERTY(bool fetchingAccountStatus READ fetchingAccountStatus WRITE setFetchingAccountStatus)
public:
    // registerScene registers under this pair, so code that looks the scene up must use the same
    // two names.
    static constexpr const char* storyboardName = "SwitchAccount";
    static constexpr const char* identifier = "SwitchAccountVC";
    static constexpr int sheetWidth = 360;
    static constexpr int sheetHeight = 340;

    explicit SwitchAccountViewController(std::unique_ptr<SwitchAccountModel> model, QObject* parent = nullptr);
    ~SwitchAccountViewController() override;
    static void registerScene();

    // Dereferences without a check, so the constructor must be given a model that is not null.
    SwitchAccountModel& model() { return *model_; }
    bool switchButtonDisable() const { return switchButtonDisable_; }
    // Emits the change signal on each call, even when the value stays the same.
    void setSwitchButtonDisable(bool value);
    bool fetchingAccountStatus() const { return fetchingAccountStatus_; }
    void setFetchingAccountStatus(bool value) { fetchingAccountStatus_ = value; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    const std::optional<QString>& fetchAccountNotification() const { return fetchAccountNotification_; }

    // The pointer is kept without ownership: the delegate must outlive the picker's use of it or
    // be reset to null.
    void setSelectionDelegate(AccountSelectionDelegate* delegate) override { delegate_ = delegate; }
    void setFetchAccountNotification(const QString& name) override { fetchAccountNotification_ = name; }

    QListWidget* tableView() const { return tableView_; }
    AccountRowView* row(int index) const;
    QPushButton* switchButton() const { return switchButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

    void selectionDidChange();
    void notifyCancel();
    void notifySwitch();

signals:
    void switchButtonDisableChanged(bool value);

protected:
    void loadView() override;
    void viewWillAppear() override;

private:
    void reloadRows();
    void configureRows();

    std::unique_ptr<SwitchAccountModel> model_;
    AccountSelectionDelegate* delegate_ = nullptr;
    // Starts true so that Switch is created disabled, before an account has been picked.
    bool switchButtonDisable_ = true;
    bool fetchingAccountStatus_ = true;
    std::optional<QString> errorMessage_;
    std::optional<QString> fetchAccountNotification_;
    // The widget pointers stay null until loadView runs; the view owns the widgets.
    QListWidget* tableView_ = nullptr;
    QPushButton* switchButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
};

}  // namespace korvex
