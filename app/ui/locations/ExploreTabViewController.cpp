/*
 * Hosts the countries and cities tabs and stacks them under the header on one page. A country's
 * cities travel through two fields that are copied into the cities model just before the tab
 * changes.
 */
#include "locations/ExploreTabViewController.h"

#include "locations/CitiesViewController.h"
#include "locations/CountriesViewController.h"
#include "locations/ExploreController.h"
#include "shell/MainWindowController.h"

#include <QVBoxLayout>

namespace korvex {

ExploreTabViewController::ExploreTabViewController(QObject* parent) : appkit::TabViewController(parent) {
    setIdentifier("ExploreTabViewController");
}

void ExploreTabViewController::viewDidLoad() {
    // Adds the tabs once. Their order must match countriesTab, 0, and citiesTab, 1.
    if (childViewControllers().isEmpty()) {
        addTabViewItem(new CountriesViewController);
        addTabViewItem(new CitiesViewController);
    }
    MainWindowController::sizeFirstWindow();
}

void ExploreTabViewController::selectTab(int index) {
    tabViewWillSelect(index);
    setSelectedTabViewItemIndex(index);
}

// Hands over data when the target is the cities tab. Index 0 holds the countries, so the cast
// fails and nothing is copied; an index out of range is ignored too.
void ExploreTabViewController::tabViewWillSelect(int index) {
    const auto& tabs = childViewControllers();
    if (index < 0 || index >= tabs.size()) return;
    auto* cities = qobject_cast<CitiesViewController*>(tabs[index]);
    if (!cities) return;
    cities->model().setContent(citiesToShow);
    cities->model().setCountryName(citiesCountryName);
}

LocationBrowserPage::LocationBrowserPage(QObject* parent)
    : appkit::ViewController(parent), header_(new ExploreController), tabs_(new ExploreTabViewController) {
    // Makes both controllers children of the page before loadView asks for their views.
    addChildViewController(header_);
    addChildViewController(tabs_);
}

void LocationBrowserPage::loadView() {
    auto* root = new QWidget;
    root->setObjectName("locationBrowser");
    root->setAutoFillBackground(true);
    root->setStyleSheet("#locationBrowser { background-color: #172139; }");
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header_->view());
    layout->addWidget(tabs_->view(), 1);
    setView(root);
}

}  // namespace korvex
