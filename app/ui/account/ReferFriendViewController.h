#pragma once

#include "account/ReferAFriendModel.h"
#include "appkit/SharingServicePicker.h"
#include "shell/BaseViewController.h"

#include <QString>

#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace korvex {

// The refer-a-friend page: fetches the account's referral link on every appearance and
// passes it on by the share picker, by e-mail or by copying it. Until a link is there the
// three actions are disabled.
class ReferFriendViewController final : public BaseViewController {
    Q_OBJECT
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
public:
    static constexpr const char* emailSubject =
        "Enhance internet privacy  like I did with KorvexVPN";
    static constexpr const char* emailBody =
        "Hey, I discovered KorvexVPN and it's been a game-changer for my Internet Privacy. I "
        "thought you'd love it "
        "too! Let's take internet privacy to new heights together. Check it out! ";
    static constexpr int toastWidth = 200;
    static constexpr int toastHeight = 40;
    // Above the window's bottom edge.
    static constexpr int toastMargin = 20;

    explicit ReferFriendViewController(QObject* parent = nullptr);
    ~ReferFriendViewController() override;

    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    QString errorMessageText() const { return errorMessage_.value_or(QString()); }
    const std::optional<QString>& referralLink() const { return referralLink_; }
    bool hasLink() const { return referralLink_ && !referralLink_->isEmpty(); }
    QLabel* lblLearn() const { return lblLearn_; }
    appkit::SharingServicePicker* sharePicker() const { return picker_.get(); }

    void shareAppButtonClicked(QWidget* sender);
    void inviteViaEmail();
    void copyLinkAction();
    void learnFromHere();
    void backAction() { backWithSender(this); }
    QList<appkit::SharingService> sharingServicesForItems(const QStringList& items,
                                                          QList<appkit::SharingService> proposed);

    // The mail address that carries the invitation: subject and body percent-encoded in full.
    static QUrl mailAddress(const QString& subject, const QString& body);

signals:
    void errorMessageChanged();
    void referralLinkChanged();

protected:
    void loadView() override;
    void viewWillAppear() override;

private:
    void fetch();
    void showToast(const QString& message);
    void copyToPasteboard() const;

    std::shared_ptr<ReferAFriendModel> model_;
    std::optional<QString> errorMessage_;
    std::optional<QString> referralLink_;
    std::unique_ptr<appkit::SharingServicePicker> picker_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QLabel* lblLearn_ = nullptr;
};

}  // namespace korvex
