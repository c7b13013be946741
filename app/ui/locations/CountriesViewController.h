/*
 * Declares a list screen that is also the delegate of its sort and filter sheets. The screen owns
 * the model, the sheets reach it through sortModel and filterChanged, and the base class calls the
 * protected overrides to fill rows and to connect. The public accessors hand out the widgets and
 * the model's state without passing on ownership.
 */
#pragma once

// The location browser's first tab: every country or the favourites, with search,
// the P2P filter, the sort sheet, a request for a missing location, the arrow to a
// country's cities and a click that connects.

#include "kit/CustomTabView.h"
#include "locations/CountriesModel.h"
#include "locations/CustomSearchField.h"
#include "locations/FilterViewController.h"
#include "locations/LocationListScreen.h"
#include "locations/SortViewController.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <memory>

namespace korvex {

// Order of use follows the view life cycle: the constructor makes the model, loadView makes the
// widgets, and the appearance hooks reset them on each visit.
class CountriesViewController final : public LocationListScreen,
                                      public SortViewControllerDelegate,
                                      public FilterViewControllerDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CountriesViewController)
public:
    static constexpr const char* seguePreferences = "seguePreferences";
    static constexpr int searchIconWidth = 18;
    // Taken from the model, so the limit is defined in one place.
    static constexpr int maxSearchLength = CountriesModel::maxSearchLength;

    explicit CountriesViewController(QObject* parent = nullptr);
    ~CountriesViewController() override;

    // The reference is valid as long as this controller, which owns the model.
    CountriesModel& model() { return *model_; }
    // Copied from the model after each edit and cleared in viewDidAppear; changing it here does
    // not change the model.
    bool searching = false;

    // This and the widget accessors below return null until loadView has run.
    CustomTabView* allTabView() const { return allTabView_; }
    CustomTabView* favoriteTabView() const { return favoriteTabView_; }
    CustomSearchField* searchField() const { return searchField_; }
    QPushButton* btnP2P() const { return btnP2P_; }
    QPushButton* btnSort() const { return btnSort_; }
    QPushButton* requestLocationButton() const { return btnRequest_; }
    QPushButton* countriesBackBtn() const { return countriesBackBtn_; }
    QLabel* labelLocations() const { return labelLocations_; }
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
    // Sets opacity and enabled state of the filter and sort buttons together; callers pass 1.0
    // when enabled and 0.5 when disabled.
    void setToolsEnabled(bool enabled, double alpha);

    void reloadRow(const std::string& id) override;
    void showExtensionNotice() override;

    CountriesModel* sortModel() override { return model_.get(); }
    void filterChanged(bool isFilterOn) override;

protected:
    // The countries, or the favourites, as the model arranged them.
    void rebuildRows() override;
    void connectRow(const ServerPointer& server) override;
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidAppear() override;
    void viewDidDisappear() override;
    void prepareForSegue(appkit::StoryboardSegue& segue, QObject* sender) override;

private:
    void favoritesChanged(const foundation::Notification& notification);
    // Leaves the tabs, flags and data on the whole list, but the caller has to reload the rows.
    void returnToAll();
    void clearSearch();
    void setGridLines(bool on);
    void setStackViewWidth(int width);
    void updateFavoritesTitle();

    std::unique_ptr<CountriesModel> model_;
    // The widgets belong to their Qt parents. QPointer turns null when one is destroyed, so these
    // members never dangle.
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
    // Remembers the last request to setGridLines, so the state can be read without asking the
    // table.
    bool gridLines_ = true;
    foundation::ObserverToken favoritesObserver_;
};

}  // namespace korvex
