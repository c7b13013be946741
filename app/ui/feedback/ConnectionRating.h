#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "appkit/ViewController.h"
#include "feedback/ConnectionRatingModel.h"
#include "foundation/DislikeReasoner.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace appkit {
class Window;
}

namespace korvex {

// The sheet that asks why a connection was rated down: one choice per dislike reason, a
// comment, Submit and Cancel. A submitted rating becomes a short support ticket.
class ConnectionRating final : public appkit::ViewController {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConnectionRating)

public:
    static constexpr const char* identifier = "ConnectionRating";
    static constexpr int submittedResponse = 1;
    static constexpr int cancelledResponse = 0;

    explicit ConnectionRating(ConnectionRatingModel model = ConnectionRatingModel::makeDefault(),
                              QObject* parent = nullptr);

    // Begins the sheet on the window; the completion gets the sheet's return code however it
    // ends. False, showing nothing, without a window.
    static bool present(appkit::Window* window, std::function<void(int)> ended,
                        ConnectionRatingModel model = ConnectionRatingModel::makeDefault());

    const std::optional<std::vector<DislikeReasoner::Reason>>& reasons() const { return reasons_; }
    const std::optional<DislikeReasoner::Reason>& selectedReason() const { return selectedReason_; }
    bool requestInProcess() const { return requestInProcess_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }

    void selectReason(int index);
    void submitRating();
    void cancelRating();
    void ticketRequestFinished(const foundation::Expected<ConnectionRatingModel::SubmitTicketAPIResponseModel>& result);

    QLineEdit* messageBox = nullptr;
    QWidget* optionsStackView = nullptr;
    QButtonGroup* options = nullptr;
    QLabel* errorLabel = nullptr;
    QPushButton* submitButton = nullptr;
    QPushButton* cancelButton = nullptr;

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    void refresh();
    void end(int response);

    ConnectionRatingModel model_;
    std::optional<std::vector<DislikeReasoner::Reason>> reasons_;
    std::optional<DislikeReasoner::Reason> selectedReason_;
    bool requestInProcess_ = false;
    std::optional<QString> errorMessage_;
};

}  // namespace korvex
