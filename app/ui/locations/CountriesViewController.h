#pragma once

// The location browser's first tab: every country or the favourites, with search,
// the P2P filter, the sort sheet, a request for a missing location, the arrow to a
// country's cities and a click that connects.

#include "locations/CountriesModel.h"
#include "locations/FilterViewController.h"
#include "locations/LocationsListModel.h"
#include "locations/SortViewController.h"
#include "shell/BaseViewController.h"
#include "kit/CustomTabView.h"
#include "locations/CustomSearchField.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <memory>

namespace korvex {


class CountriesViewController final : public BaseViewController,
                                      public SortViewControllerDelegate,
                                      public FilterViewControllerDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CountriesViewController)
public:
    static constexpr const char* seguePreferences = "seguePreferences";
    static constexpr int searchIconWidth = 18;
    static constexpr int maxSearchLength = 50;

    explicit CountriesViewController(QObject* parent = nullptr);
    ~CountriesViewController() override;

    CountriesModel& model() { return *model_; }
    bool searching = false;

    CustomTabView* allTabView() const { return allTabView_; }
    CustomTabView* favoriteTabView() const { return favoriteTabView_; }
    CustomSearchField* searchField() const { return searchField_; }
    QPushButton* btnP2P() const { return btnP2P_; }
    QPushButton* btnSort() const { return btnSort_; }
    QPushButton* requestLocationButton() const { return btnRequest_; }
    QPushButton* countriesBackBtn() const { return countriesBackBtn_; }
    QLabel* labelLocations() const { return labelLocations_; }
    appkit::ListView* tableView() const { return tableView_; }
    const LocationsListModel& rows() const { return *rows_; }
    // The width of the search bar's icon: searchIconWidth, or 0 while searching.
    int stackViewWidth() const;
    bool gridLines() const { return gridLines_; }
    bool favoritesSelected() const;

    void handleTap();   // All
    void handleTap1();  // Favorites
    void controlTextDidChange();
    void sortButtonClicked();
    void filterBy();
    void requestLocationClicked();
    void cityButtonClicked(const ServerPointer& server);
    void rowClicked(const ServerPointer& server);
    void setToolsEnabled(bool enabled, double alpha);

    void reloadRow(const std::string& id);
    void reloadAll();
    void showExtensionNotice();

    CountriesModel* sortModel() override { return model_.get(); }
    void filterChanged(bool isFilterOn) override;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidAppear() override;
    void viewDidDisappear() override;
    void prepareForSegue(appkit::StoryboardSegue& segue, QObject* sender) override;

private:
    class Forwarder;
    void favoritesChanged(const foundation::Notification& notification);
    void returnToAll();
    void clearSearch();
    void setGridLines(bool on);
    void setStackViewWidth(int width);
    void updateFavoritesTitle();
    void rebuildRows();
    void setFieldText(const QString& text);

    std::unique_ptr<CountriesModel> model_;
    std::shared_ptr<Forwarder> forwarder_;
    LocationsListModel* rows_;
    LocationRowDelegate* rowDelegate_ = nullptr;
    QPointer<QWidget> subView_;
    QPointer<CustomTabView> allTabView_;
    QPointer<CustomTabView> favoriteTabView_;
    QPointer<QWidget> searchIcon_;
    QPointer<CustomSearchField> searchField_;
    QPointer<QPushButton> btnP2P_;
    QPointer<QPushButton> btnSort_;
    QPointer<QPushButton> btnRequest_;
    QPointer<QPushButton> countriesBackBtn_;
    QPointer<QLabel> labelLocations_;
    QPointer<appkit::ListView> tableView_;
    bool gridLines_ = true;
    foundation::ObserverToken favoritesObserver_;
};

}  // namespace korvex
