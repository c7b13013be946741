#pragma once

#include "appkit/ViewController.h"

class QLabel;
class QPushButton;

namespace korvex {

class PlaceholderTextView;
class TicketForm;

// The ticket form as a sheet of its own; the send button is enabled only for a message
// that is not blank.
class SupportTicketViewController final : public appkit::ViewController {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SupportTicketViewController)

public:
    explicit SupportTicketViewController(QObject* parent = nullptr);

    TicketForm& form() const { return *form_; }
    void submitQuery();
    void memberAreaClicked();
    void textDidChange();
    void loggedInPreferenceChanged();

    PlaceholderTextView* textViewMessage = nullptr;
    QPushButton* submitButton = nullptr;
    QLabel* errorLabel = nullptr;

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    void showForm();

    TicketForm* form_ = nullptr;
};

}  // namespace korvex
