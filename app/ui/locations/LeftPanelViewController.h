#pragma once

// The left panel: the favourites under their header, each a click away from a
// connection. The dashboard page shows it as a drawer.

#include "locations/LeftPanelViewModel.h"
#include "locations/LocationListScreen.h"

#include <QLabel>
#include <QPointer>

#include <memory>

namespace korvex {

class LeftPanelViewController final : public LocationListScreen {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LeftPanelViewController)
public:
    static constexpr const char* identifier = "LeftPanelViewController";
    static constexpr const char* seguePreferences = "seguePreferences";

    explicit LeftPanelViewController(QObject* parent = nullptr);
    ~LeftPanelViewController() override;

    LeftPanelViewModel& model() { return *model_; }
    QLabel* headerTitle() const { return headerTitle_; }
    QLabel* headerIcon() const { return headerIcon_; }
    QLabel* emptyLabel() const { return emptyLabel_; }

    void showExtensionNotice() override;

protected:
    void loadView() override;
    void viewWillAppear() override;
    void prepareForSegue(appkit::StoryboardSegue& segue, QObject* sender) override;
    // The rows as the model has them, and the placeholder in the table's place when there are none.
    void rebuildRows() override;
    // The model's location row of this server; headers and the placeholder start nothing.
    void connectRow(const ServerPointer& server) override;

private:
    std::unique_ptr<LeftPanelViewModel> model_;
    QPointer<QLabel> headerIcon_;
    QPointer<QLabel> headerTitle_;
    QPointer<QLabel> emptyLabel_;
};

}  // namespace korvex
