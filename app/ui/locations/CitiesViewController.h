#pragma once

// The location browser's second tab: the chosen country's cities in name or latency
// order, a search over every location, and a click that connects.

#include "locations/CitiesControllerModel.h"
#include "locations/CountriesModel.h"
#include "locations/LocationsListModel.h"
#include "shell/BaseViewController.h"
#include "locations/CustomSearchField.h"

#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>

#include <memory>

namespace korvex {


class CitiesViewController final : public BaseViewController {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CitiesViewController)
public:
    static constexpr int maxSearchLength = 50;
    static constexpr int nameTag = 0;
    static constexpr int pingTag = 1;

    explicit CitiesViewController(QObject* parent = nullptr);
    ~CitiesViewController() override;

    CitiesControllerModel& model() { return *model_; }
    CountriesModel& countriesModel() { return *countriesModel_; }

    CustomSearchField* searchField() const { return searchField_; }
    QLabel* lblCity() const { return lblCity_; }
    QLabel* countryTitle() const { return countryTitle_; }
    QPushButton* backButton() const { return backButton_; }
    QPushButton* sortButton() const { return sortButton_; }
    appkit::ListView* tableView() const { return tableView_; }
    const LocationsListModel& rows() const { return *rows_; }
    // The menu the sort button last opened; null before.
    QMenu* sortMenu() const { return sortMenu_; }

    void controlTextDidChange();
    void sortButtonClicked();
    void sortPreferrenceChanged(int tag);
    void goBack();
    void rowClicked(const ServerPointer& server);
    void reloadRow(const std::string& id);
    void reloadAll();
    void showExtensionNotice();

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidAppear() override;
    void viewDidDisappear() override;

private:
    class Forwarder;
    void rebuildRows();
    void setFieldText(const QString& text);
    void applySearchPlaceholder();

    std::unique_ptr<CitiesControllerModel> model_;
    std::unique_ptr<CountriesModel> countriesModel_;
    std::shared_ptr<Forwarder> forwarder_;
    LocationsListModel* rows_;
    LocationRowDelegate* rowDelegate_ = nullptr;
    QPointer<CustomSearchField> searchField_;
    QPointer<QLabel> lblCity_;
    QPointer<QLabel> countryTitle_;
    QPointer<QPushButton> backButton_;
    QPointer<QPushButton> sortButton_;
    QPointer<appkit::ListView> tableView_;
    QPointer<QMenu> sortMenu_;
};

}  // namespace korvex
