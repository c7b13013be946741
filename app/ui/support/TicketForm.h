#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "foundation/NotificationCenter.h"
#include "support/PlaceholderTextView.h"
#include "support/SupportTicketModel.h"

namespace korvex {

// What the support tab's ticket pane and the ticket sheet share: the hint, the length
// check, sending, the result and the account-change reset.
class TicketForm final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TicketForm)

public:
    static constexpr const char* emptyMessage = "Message can not be empty.";

    explicit TicketForm(QObject* parent = nullptr);
    ~TicketForm() override;

    SupportTicketModel model;

    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    void setErrorMessage(std::optional<QString> message);
    bool submitting() const { return submitting_; }
    const std::optional<QString>& textMessage() const { return textMessage_; }

    void installPlaceholder(PlaceholderTextView& view);
    // Clears the bound texts when the sign-in or the VPN account changes.
    void observeAccountChanges();
    // The length check of every edit: a text over the limit is cut and the user told.
    void textDidChange(PlaceholderTextView& view);
    // Sends the view's text as typed; a blank one sets the error line and answers false.
    // The text stays in the view after a failure so the user can send it again.
    bool submit(PlaceholderTextView& view, std::function<void(bool)> done);
    void loggedInPreferenceChanged();
    void openMemberArea() const;

signals:
    void changed();

private:
    std::optional<QString> errorMessage_;
    bool submitting_ = false;
    std::optional<QString> textMessage_;
    bool cutting_ = false;
    std::vector<foundation::ObserverToken> observers_;
};

}  // namespace korvex
