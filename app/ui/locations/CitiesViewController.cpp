/*
 * Shows the cities of one country and, while the search field holds text, the results from a
 * second model that covers all locations. The search text decides the source: rebuildRows reads
 * the field each time, so the field must be settled before rows are rebuilt. Signals from both
 * models lead back to rebuildRows or reloadAll. Appearing clears the search, restores the order
 * for the ping setting, then starts the latency refresh and the load of all locations.
 */
#include "locations/CitiesViewController.h"

#include "appkit/Strings.h"
#include "foundation/AnalyticsEvent.h"
#include "locations/ExploreTabViewController.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QVBoxLayout>

#include <set>

namespace korvex {

namespace {
std::unique_ptr<CountriesModel> standardCountriesModel() {
    return std::make_unique<CountriesModel>(Kelvo::makeDefault(), KelvoDataFetcher::makeDefault(),
                                            PreservedPreferences::makeStandard(), EventTracker::makeDefault());
}
}  // namespace

// The models can signal before loadView has made the widgets, so these handlers and the methods
// they call check for a missing title, row delegate or search field.
CitiesViewController::CitiesViewController(QObject* parent)
    : LocationListScreen(parent),
      model_(std::make_unique<CitiesControllerModel>(Kelvo::makeDefault(), KelvoDataFetcher::makeDefault(),
                                                     PreservedPreferences::makeStandard(), EventTracker::makeDefault())),
      countriesModel_(standardCountriesModel()) {
    setIdentifier("CitiesViewController");
    QObject::connect(model_.get(), &CitiesControllerModel::contentChanged, this, [this] { rebuildRows(); });
    QObject::connect(model_.get(), &CitiesControllerModel::sortDescriptorsChanged, this, [this] { rebuildRows(); });
    QObject::connect(model_.get(), &CitiesControllerModel::countryNameChanged, this, [this] {
        if (countryTitle_) countryTitle_->setText(model_->countryName().value_or(QString()));
    });
    QObject::connect(model_.get(), &CitiesControllerModel::pingDisplayChanged, this, [this] {
        if (rowDelegate_) rowDelegate_->setShowPing(model_->enablePing());
        reloadAll();
    });
    // A load that ends while a search is typed answers that search.
    QObject::connect(countriesModel_.get(), &CountriesModel::contentChanged, this, [this] {
        rebuildRows();
        showSearchAnswer();
    });
}

CitiesViewController::~CitiesViewController() = default;

void CitiesViewController::loadView() {
    auto* root = new QWidget;
    auto& layout = makePanel(*root, "citiesPanel");
    auto* panel = layout.parentWidget();

    auto* top = new QHBoxLayout;
    backButton_ = makeToolButton(*panel, QStringLiteral("‹"), "citiesBack");
    backButton_->setFixedWidth(24);
    QObject::connect(backButton_, &QPushButton::clicked, this, [this] { goBack(); });
    countryTitle_ = new QLabel(panel);
    countryTitle_->setObjectName("citiesCountry");
    countryTitle_->setStyleSheet("color: white; font-weight: bold;");
    sortButton_ = makeToolButton(*panel, appkit::Strings::localized("locations.sort"), "citiesSort");
    QObject::connect(sortButton_, &QPushButton::clicked, this, [this] { sortButtonClicked(); });
    top->addWidget(backButton_);
    top->addWidget(countryTitle_, 1);
    top->addWidget(sortButton_);
    layout.addLayout(top);

    searchField_ = new CustomSearchField(panel);
    searchField_->setObjectName("citiesSearch");
    searchField_->setClearButtonEnabled(true);
    searchField_->setStyleSheet("color: white; background: transparent; border: none;");
    // textEdited reports the user's typing but not setText, so writing the cleaned text back does
    // not call controlTextDidChange again.
    QObject::connect(searchField_, &QLineEdit::textEdited, this, [this] { controlTextDidChange(); });
    layout.addWidget(searchField_);

    lblCity_ = makeNoResultsLabel(*panel, "lblCity");
    layout.addWidget(lblCity_);

    makeTable(*panel, "citiesTable", false);
    // Set by hand once, because pingDisplayChanged only reports later changes. It has to follow
    // makeTable, as rowDelegate_ is not used before that.
    rowDelegate_->setShowPing(model_->enablePing());
    layout.addWidget(tableView_, 1);
    setView(root);
}

void CitiesViewController::viewDidLoad() {
    // The delegates are set before the observers are registered, so a notification that arrives
    // early already finds the screen.
    model_->delegate = contentDelegate();
    model_->citiesDelegate = noticeDelegate();
    model_->registerObservers();
    lblCity_->hide();
    searchField_->showSearchPlaceholder();
}

void CitiesViewController::viewWillAppear() {
    lblCity_->hide();
    // Emptied before rebuildRows, which would otherwise take the rows from the last search instead
    // of the country's cities.
    searchField_->setTextIfChanged({});
    countriesModel_->setSearchingValue({});
    // Undoes an order picked from the sort menu on an earlier visit.
    model_->applyPingSetting();
    if (countryTitle_) countryTitle_->setText(model_->countryName().value_or(QString()));
    rebuildRows();
}

void CitiesViewController::viewDidAppear() {
    countriesModel_->setSearching(false);
    lblCity_->hide();
    // The view is tracked only when a country name is set, since the name is the event's property.
    if (const auto& name = model_->countryName())
        model_->eventTracker().track(AnalyticsEvent::CitiesViewed, EventProperties{{"country", name->toStdString()}});
    model_->refreshLatencies();
    countriesModel_->searchAllLocations();
    // Every location, so that the search finds cities of other countries too.
    countriesModel_->load();
}

void CitiesViewController::viewDidDisappear() {
    searchField_->showSearchPlaceholder();
    lblCity_->hide();
    countriesModel_->setSearchingValue({});
    searchField_->setTextIfChanged({});
}

void CitiesViewController::controlTextDidChange() {
    // The model returns a cleaned form of the typed text, and that form is written back to the
    // field and decides whether a search is on.
    const QString cleaned = countriesModel_->takeSearchText(searchField_->text());
    searchField_->setTextIfChanged(cleaned);
    countriesModel_->searchAllLocations();
    if (!cleaned.isEmpty()) {
        showSearchAnswer();
    } else {
        countriesModel_->setSearchingValue({});
        searchField_->setTextIfChanged({});
        searchField_->showSearchPlaceholder();
        lblCity_->hide();
        tableView_->setSpacing(1);
    }
    // Comes last because it looks at the field, which the steps above may have changed.
    rebuildRows();
}

void CitiesViewController::showSearchAnswer() {
    // Without this check a load that ends with no search typed could bring up the no-results label
    // over the city list.
    if (!searchField_ || searchField_->text().isEmpty()) return;
    // An unset list and an empty one both count as nothing found.
    const bool found = countriesModel_->content() && !countriesModel_->content()->empty();
    lblCity_->setVisible(!found);
    tableView_->setSpacing(found ? 1 : 0);
}

void CitiesViewController::rebuildRows() {
    const bool searching = searchField_ && !searchField_->text().isEmpty();
    // One branch yields a value and the other a reference, so the expression gives a temporary
    // copy, which the const reference keeps alive for the whole method.
    const auto& source = searching ? countriesModel_->content().value_or(std::vector<ServerPointer>{})
                                   : model_->arrangedContent();
    std::set<std::string> favorites;
    // Read from the stored preferences on each rebuild, so a favourite added elsewhere shows up
    // here. The ids go into a set to avoid a search through the list for every row.
    for (const auto& favorite : PreservedPreferences::makeStandard().favorites())
        if (favorite) favorites.insert(favorite->id);
    std::vector<LocationsListModel::Row> rows;
    rows.reserve(source.size());
    for (const auto& server : source) {
        // Null entries are dropped, so there may be fewer rows than source entries.
        if (!server) continue;
        // The cell marks a stored favourite; it never clears a mark.
        if (favorites.contains(server->id)) server->favorite = true;
        rows.push_back({ListItem(server, RowType::City), false});
    }
    rows_->setRows(std::move(rows));
}

void CitiesViewController::sortButtonClicked() {
    // deleteLater frees the old menu from the event loop, so it is not destroyed while it may
    // still be handling an event.
    if (sortMenu_) sortMenu_->deleteLater();
    sortMenu_ = new QMenu(sortButton_);
    // The inner lambda copies tag because it runs on a later click, long after add has returned.
    auto add = [this](const char* key, int tag) {
        auto* item = sortMenu_->addAction(appkit::Strings::localized(QString::fromUtf8(key)));
        QObject::connect(item, &QAction::triggered, this, [this, tag] { sortPreferrenceChanged(tag); });
    };
    add("sort.by.alphabat", nameTag);
    add("sort.by.ping", pingTag);
    // popup returns at once, unlike exec, so the menu has to outlive this method and is kept in
    // sortMenu_.
    sortMenu_->popup(sortButton_->mapToGlobal(QPoint(5, sortButton_->height() - 3)));
}

void CitiesViewController::sortPreferrenceChanged(int tag) {
    // Any tag other than pingTag means name order. The choice is not stored and lasts until
    // applyPingSetting next runs.
    model_->setSortDescriptors(tag == pingTag ? model_->pingSortDescriptor : model_->nameSortDescriptor);
}

void CitiesViewController::goBack() {
    // Does nothing when the parent is some other kind of controller or there is none, as the cast
    // then gives null.
    if (auto* browser = qobject_cast<ExploreTabViewController*>(parentViewController()))
        browser->selectTab(ExploreTabViewController::countriesTab);
}

void CitiesViewController::connectRow(const ServerPointer& server) {
    // Text in the field means that the row came from a search, and the connect request records
    // that.
    model_->connect(server, !searchField_->text().isEmpty());
}

void CitiesViewController::showExtensionNotice() {
    if (const auto& kelvo = model_->kelvo()) kelvo->showProtocolAlert();
}

}  // namespace korvex
