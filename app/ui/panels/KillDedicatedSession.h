/*
 * Declares the sheet's controller, whose request flag and error text are exposed as properties
 * that share one change signal, so a single handler can refresh everything.
 */
#pragma once

#include "appkit/ViewController.h"
#include "panels/KillDedicatedSessionModel.h"

#include <QString>

#include <memory>
#include <optional>
#include <string>

class QLabel;
class QPushButton;

namespace korvex {

// The sheet that ends the account's dedicated-IP session on a server that the
// connection reached instead of the dedicated one.
class KillDedicatedSession final : public appkit::ViewController {
    Q_OBJECT
    Q_PROPERTY(bool requestInProcess READ requestInProcess NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY stateChanged)

public:
    explicit KillDedicatedSession(QObject* parent = nullptr);
    KillDedicatedSession(KillDedicatedSessionModel model, QObject* parent = nullptr);
    ~KillDedicatedSession() override;

    // Read at the moment killSession runs, so it has to be set before the user confirms.
    std::string serverIp;

    bool requestInProcess() const { return requestInProcess_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    // Gives an empty string when there is no error; errorMessage keeps that case distinct.
    QString errorMessageText() const { return errorMessage_.value_or(QString()); }

    void killSession();
    void dismiss();

signals:
    void stateChanged();

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    void finished(const std::optional<foundation::Error>& error, bool isError);
    void close();
    void refreshView();

    KillDedicatedSessionModel model_;
    bool requestInProcess_ = false;
    std::optional<QString> errorMessage_;
    QLabel* error_ = nullptr;
    QPushButton* confirm_ = nullptr;
    // Its value is never read. It is released with the controller, which is how a late answer
    // learns that the controller is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvex
