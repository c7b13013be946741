#pragma once

// The location browser's second tab: the chosen country's cities in name or latency
// order, a search over every location, and a click that connects.

#include "locations/CitiesControllerModel.h"
#include "locations/CountriesModel.h"
#include "locations/CustomSearchField.h"
#include "locations/LocationListScreen.h"

#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>

#include <memory>

namespace korvex {

class CitiesViewController final : public LocationListScreen {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CitiesViewController)
public:
    static constexpr int maxSearchLength = CountriesModel::maxSearchLength;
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
    // The menu the sort button last opened; null before.
    QMenu* sortMenu() const { return sortMenu_; }

    void controlTextDidChange();
    void sortButtonClicked();
    void sortPreferrenceChanged(int tag);
    void goBack();
    void showExtensionNotice() override;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidAppear() override;
    void viewDidDisappear() override;
    void rebuildRows() override;
    void connectRow(const ServerPointer& server) override;

private:
    // While a search is typed: the no-results line and the row spacing follow its answer.
    void showSearchAnswer();

    std::unique_ptr<CitiesControllerModel> model_;
    std::unique_ptr<CountriesModel> countriesModel_;
    QPointer<CustomSearchField> searchField_;
    QPointer<QLabel> lblCity_;
    QPointer<QLabel> countryTitle_;
    QPointer<QPushButton> backButton_;
    QPointer<QPushButton> sortButton_;
    QPointer<QMenu> sortMenu_;
};

}  // namespace korvex
