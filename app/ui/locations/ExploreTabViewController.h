#pragma once

// The location browser's two tabs: the countries at index 0 and the chosen country's
// cities at index 1. It carries the country's cities and name to the cities tab before
// that tab appears.

#include "appkit/TabViewController.h"
#include "foundation/Server.h"

#include <QString>

#include <optional>
#include <vector>

namespace korvex {

class ExploreTabViewController final : public appkit::TabViewController {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ExploreTabViewController)
public:
    static constexpr int countriesTab = 0;
    static constexpr int citiesTab = 1;

    explicit ExploreTabViewController(QObject* parent = nullptr);

    std::optional<std::vector<ServerPointer>> citiesToShow;
    std::optional<QString> citiesCountryName;

    // The hand-off, then the selection: the cities tab gets its list before it appears.
    void selectTab(int index);

protected:
    void viewDidLoad() override;

private:
    void tabViewWillSelect(int index);
};

// The Locations page: the header over the browser's tabs.
class LocationBrowserPage final : public appkit::ViewController {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LocationBrowserPage)
public:
    explicit LocationBrowserPage(QObject* parent = nullptr);

    class ExploreController* header() const { return header_; }
    ExploreTabViewController* tabs() const { return tabs_; }

protected:
    void loadView() override;

private:
    class ExploreController* header_;
    ExploreTabViewController* tabs_;
};

}  // namespace korvex
