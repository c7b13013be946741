#pragma once

// The left panel: the favourites under their header, each a click away from a
// connection. The dashboard page shows it as a drawer.

#include "locations/LeftPanelViewModel.h"
#include "locations/LocationsListModel.h"
#include "shell/BaseViewController.h"

#include <QLabel>
#include <QPointer>

#include <memory>

namespace korvex {

class LeftPanelViewController final : public BaseViewController {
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
    appkit::ListView* tableView() const { return tableView_; }
    const LocationsListModel& rows() const { return *rows_; }

    // A click on the location row of this server; headers and the placeholder start nothing.
    void rowClicked(const ServerPointer& server);
    void showExtensionNotice();

protected:
    void loadView() override;
    void viewWillAppear() override;
    void prepareForSegue(appkit::StoryboardSegue& segue, QObject* sender) override;

private:
    class Forwarder;
    void render();

    std::unique_ptr<LeftPanelViewModel> model_;
    std::shared_ptr<Forwarder> forwarder_;
    LocationsListModel* rows_;
    LocationRowDelegate* rowDelegate_ = nullptr;
    QPointer<QLabel> headerIcon_;
    QPointer<QLabel> headerTitle_;
    QPointer<QLabel> emptyLabel_;
    QPointer<appkit::ListView> tableView_;
};

}  // namespace korvex
