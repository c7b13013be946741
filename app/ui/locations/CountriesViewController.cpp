/*
 * Builds the country list with its two tab headers, search bar, table and request button, and
 * turns what the user does there into calls on the model. Data comes back by the model's change
 * signals, which lead to rebuildRows and so into rows_. The chosen tab is held in three places
 * that the handlers change together: the headers' selected state, the model's favoriteSeleceted
 * and the favourites flag of rows_. loadView has to run before the handlers and appearance hooks,
 * since they use its widgets mostly without a null check. The two appearance hooks then put the
 * screen back on the first tab with an empty search.
 */
#include "locations/CountriesViewController.h"

#include "api/AppManager.h"
#include "appkit/Animation.h"
#include "appkit/Color.h"
#include "appkit/Storyboard.h"
#include "appkit/StoryboardSegue.h"
#include "appkit/Strings.h"
#include "appkit/TabViewController.h"
#include "engine/KelvoDataFetcher.h"
#include "foundation/AnalyticsEvent.h"
#include "foundation/DispatchQueue.h"
#include "foundation/EventTracker.h"
#include "kit/Alert.h"
#include "kit/CustomTabView.h"
#include "kit/ViewTag.h"
#include "locations/CustomSearchField.h"
#include "locations/ExploreTabViewController.h"
#include "locations/LocationSearch.h"
#include "shell/MainWindowController.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <any>

namespace korvex {

namespace {

// A tab header with its title (tag 2) and selection marker (tag 1), clickable.
class TabHeader final : public CustomTabView {
public:
    // The tap callback is stored and called later from the mouse handler, so whatever it captures
    // must live as long as the header.
    TabHeader(const QString& title, std::function<void()> tap, QWidget* parent)
        : CustomTabView(parent), tap_(std::move(tap)) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 4, 0, 0);
        layout->setSpacing(2);
        auto* label = new QLabel(title, this);
        label->setAlignment(Qt::AlignCenter);
        setTag(*label, 2);
        auto* marker = new QWidget(this);
        marker->setFixedHeight(2);
        marker->setStyleSheet("background-color: #ea212d;");
        setTag(*marker, 1);
        layout->addWidget(label);
        layout->addWidget(marker);
        setCursor(Qt::PointingHandCursor);
        // Runs last, when the title and the marker already exist and carry their tags.
        updateSelection();
    }
    QLabel* title() const { return qobject_cast<QLabel*>(viewWithTag(*const_cast<TabHeader*>(this), 2)); }

protected:
    // A click counts on release and with the pointer still inside, so pressing and then dragging
    // off the header cancels it.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) tap_();
    }

private:
    std::function<void()> tap_;
};

// Neither tab shows its marker on this screen: the title's style alone marks the selection.
void select(CustomTabView* tab, bool selected) {
    if (!tab) return;
    tab->setIsSelected(selected);
    // Hidden after setIsSelected, so this overrides any visibility that call may have given the
    // marker.
    if (auto* marker = viewWithTag(*tab, 1)) marker->setVisible(false);
}

std::shared_ptr<KelvoDataFetcher> standardInventory() { return KelvoDataFetcher::makeDefault(); }

}  // namespace

// Both content and sort changes end in rebuildRows, which reads the arranged list afresh. The
// connections are made here, before any view exists, so their handlers can run ahead of loadView.
CountriesViewController::CountriesViewController(QObject* parent)
    : LocationListScreen(parent),
      model_(std::make_unique<CountriesModel>(Kelvo::makeDefault(), standardInventory(),
                                              PreservedPreferences::makeStandard(), EventTracker::makeDefault())) {
    setIdentifier("CountriesViewController");
    QObject::connect(model_.get(), &CountriesModel::contentChanged, this, [this] { rebuildRows(); });
    QObject::connect(model_.get(), &CountriesModel::sortDescriptorsChanged, this, [this] { rebuildRows(); });
    QObject::connect(model_.get(), &CountriesModel::pingDisplayChanged, this, [this] {
        // The row delegate is missing until the table is built; loadView then passes it the
        // current setting itself.
        if (rowDelegate_) rowDelegate_->setShowPing(model_->enablePing());
        reloadAll();
    });
}

// Drops the observer token first, while the other members are still intact; they are destroyed
// after this body.
CountriesViewController::~CountriesViewController() { favoritesObserver_.reset(); }

// Creates the widgets in visual order from top to bottom. makePanel returns the panel's layout,
// and the panel itself, taken from that layout's parentWidget, becomes the parent of the controls.
void CountriesViewController::loadView() {
    auto* root = new QWidget;
    auto* layout = &makePanel(*root, "countriesPanel");
    subView_ = layout->parentWidget();

    auto* tabs = new QHBoxLayout;
    allTabView_ = new TabHeader(appkit::Strings::localized("locations.tab.all"), [this] { handleTap(); }, subView_);
    favoriteTabView_ =
        new TabHeader(appkit::Strings::localized("locations.tab.favorites"), [this] { handleTap1(); }, subView_);
    tabs->addWidget(allTabView_);
    tabs->addWidget(favoriteTabView_);
    layout->addLayout(tabs);

    auto* bar = new QHBoxLayout;
    bar->setSpacing(6);
    countriesBackBtn_ = makeToolButton(*subView_, QStringLiteral("‹"), "countriesBack");
    countriesBackBtn_->setFixedWidth(24);
    QObject::connect(countriesBackBtn_, &QPushButton::clicked, this, [this] { backWithSender(countriesBackBtn_); });
    searchIcon_ = new QLabel(QStringLiteral("⌕"), subView_);
    searchIcon_->setStyleSheet("color: #526a83; font-size: 14px;");
    searchIcon_->setFixedWidth(searchIconWidth);
    searchField_ = new CustomSearchField(subView_);
    searchField_->setObjectName("countriesSearch");
    searchField_->setStyleSheet("color: white; background: transparent; border: none;");
    // textEdited fires for typing but not for setText, so the handler can write cleaned text back
    // into the field without calling itself again.
    QObject::connect(searchField_, &QLineEdit::textEdited, this, [this] { controlTextDidChange(); });
    btnP2P_ = makeToolButton(*subView_, appkit::Strings::localized("locations.filter"), "btnP2P");
    QObject::connect(btnP2P_, &QPushButton::clicked, this, [this] { filterBy(); });
    btnSort_ = makeToolButton(*subView_, appkit::Strings::localized("locations.sort"), "btnSort");
    QObject::connect(btnSort_, &QPushButton::clicked, this, [this] { sortButtonClicked(); });
    bar->addWidget(countriesBackBtn_);
    bar->addWidget(searchIcon_);
    bar->addWidget(searchField_, 1);
    bar->addWidget(btnP2P_);
    bar->addWidget(btnSort_);
    layout->addLayout(bar);

    labelLocations_ = makeNoResultsLabel(*subView_, "labelLocations");
    layout->addWidget(labelLocations_);

    // Has to come before the lines below, which use rowDelegate_ and tableView_ without a check.
    makeTable(*subView_, "countriesTable", true);
    rowDelegate_->setShowPing(model_->enablePing());
    QObject::connect(rowDelegate_, &LocationRowDelegate::detailArrowClicked, this,
                     [this](const ServerPointer& server) { cityButtonClicked(server); });
    // Stretch 1 gives the spare height to the table, while the bars and the request button keep
    // their own size.
    layout->addWidget(tableView_, 1);

    btnRequest_ = new QPushButton(appkit::Strings::localized("locations.request.location"), subView_);
    btnRequest_->setObjectName("requestLocation");
    btnRequest_->setFlat(true);
    btnRequest_->setCursor(Qt::PointingHandCursor);
    btnRequest_->setStyleSheet("QPushButton { color: #ea212d; border: none; font-size: 11px; }");
    QObject::connect(btnRequest_, &QPushButton::clicked, this, [this] { requestLocationClicked(); });
    layout->addWidget(btnRequest_, 0, Qt::AlignHCenter);
    setView(root);
}

// Hands the model its delegates before registerObservers, so they are in place when its first
// notification arrives.
void CountriesViewController::viewDidLoad() {
    model_->delegate = contentDelegate();
    model_->countriesDelegate = noticeDelegate();
    model_->registerObservers();
    favoritesObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
        std::string(KelvoDataFetcher::FavoritesUpdated), [self = QPointer(this)](const foundation::Notification& n) {
            // Observers run on the posting thread; the tabs and the list belong to the main one.
            foundation::DispatchQueue::main().async([self, n] {
                if (self) self->favoritesChanged(n);
            });
        });
    MainWindowController::sizeFirstWindow();
    searchField_->showSearchPlaceholder();
}

// Puts the header area in its starting state before the screen shows: icon at full width, first
// tab selected, lines on, favourites counted. The list itself is reset in viewDidAppear.
void CountriesViewController::viewWillAppear() {
    setStackViewWidth(searchIconWidth);
    // cityButtonClicked hides this button on the way to the cities, so it has to come back here.
    countriesBackBtn_->show();
    select(favoriteTabView_, false);
    select(allTabView_, true);
    setGridLines(true);
    updateFavoritesTitle();
}

// Clears the search and leaves the favourites before loading, so that load and searchCountries
// already see the new state. filterValue is not touched, so a filter that was on stays on across
// visits.
void CountriesViewController::viewDidAppear() {
    setToolsEnabled(true, 1.0);
    model_->setSearching(false);
    searching = false;
    labelLocations_->hide();
    model_->setSearchingValue({});
    searchField_->setTextIfChanged({});
    model_->favoriteSeleceted = false;
    rows_->setInFavorites(false);
    model_->load();
    model_->searchCountries();
    auto& manager = AppManager::shared();
    // Alphabetical order wins over the other two flags. If it and ping sorting are both set, ping
    // and popularity are switched off and the name descriptor is handed to the model.
    if (manager.isAlphabaticalSortingEnabled) {
        manager.isPopularitySortingEnabled = false;
        manager.isPingSortingEnabled = false;
        model_->setSortDescriptors(model_->nameSortDescriptor);
    } else {
        manager.isPopularitySortingEnabled = true;
    }
}

// A search without results or an empty favourites list may have removed the lines; the next visit
// starts with them.
void CountriesViewController::viewDidDisappear() { setGridLines(true); }

// The tab header is the source of truth here, not the model's flag. Before loadView there is no
// header and the answer is false.
bool CountriesViewController::favoritesSelected() const { return favoriteTabView_ && favoriteTabView_->isSelected(); }

// setFixedWidth sets the minimum and the maximum alike, so maximumWidth returns the width last
// asked for, even before a layout pass.
int CountriesViewController::stackViewWidth() const { return searchIcon_ ? searchIcon_->maximumWidth() : 0; }

// A width of 0 also hides the icon, so the layout drops it from the bar; 18 shows it again.
void CountriesViewController::setStackViewWidth(int width) {
    searchIcon_->setFixedWidth(width);
    searchIcon_->setVisible(width > 0);
}

void CountriesViewController::setGridLines(bool on) {
    gridLines_ = on;
    // The lines are a gap of one pixel between rows; without the gap the rows touch.
    tableView_->setSpacing(on ? 1 : 0);
}

void CountriesViewController::setToolsEnabled(bool enabled, double alpha) {
    // The list holds raw pointers, hence data() on each QPointer. Both buttons are dereferenced,
    // so the view must be loaded.
    for (QPushButton* button : {btnP2P_.data(), btnSort_.data()}) {
        appkit::setAlphaValue(*button, alpha);
        button->setEnabled(enabled);
    }
}

// Runs after each edit by the user. takeSearchText gives back the cleaned text, which is written
// to the field and decides the path. With text left, the icon collapses to 0, filter and sort go
// to half opacity and are disabled, and the result sets lines and label. With none left, the
// normal layout and the whole list return.
void CountriesViewController::controlTextDidChange() {
    const QString cleaned = model_->takeSearchText(searchField_->text());
    searching = model_->searching();
    searchField_->setTextIfChanged(cleaned);
    if (!cleaned.isEmpty()) {
        setStackViewWidth(0);
        setToolsEnabled(false, 0.5);
        model_->searchCountries();
        // Missing content and an empty list both count as no result: the lines go and the label
        // shows.
        const bool found = model_->content() && !model_->content()->empty();
        setGridLines(found);
        labelLocations_->setVisible(!found);
        return;
    }
    setStackViewWidth(searchIconWidth);
    // On the favourites tab filter and sort stay disabled, as handleTap1 left them, even when the
    // search is cleared.
    if (!favoritesSelected()) setToolsEnabled(true, 1.0);
    model_->searchCountries();
    model_->setSearchingValue({});
    searchField_->setTextIfChanged({});
    labelLocations_->hide();
    // The whole list is back; an earlier search without results had taken the lines away.
    setGridLines(true);
}

// Empties the field, the model's search value and the no-results label together. Setting the text
// does not emit textEdited, so controlTextDidChange does not run and callers see to the list
// themselves.
void CountriesViewController::clearSearch() {
    searchField_->setTextIfChanged({});
    model_->setSearchingValue({});
    labelLocations_->hide();
}

// Switches to the whole list. The favourites flags are cleared before load, so that the model
// loads for the right tab.
void CountriesViewController::handleTap() {
    setToolsEnabled(true, 1.0);
    select(allTabView_, true);
    select(favoriteTabView_, false);
    model_->favoriteSeleceted = false;
    rows_->setInFavorites(false);
    model_->load();
    clearSearch();
    // The countries again: load keeps its delivered list while a request runs.
    model_->searchCountries();
    setGridLines(true);
    reloadAll();
}

// Switches to the favourites and disables filter and sort. The count is read after loadFavorites:
// with 0 favourites the lines go, from 1 on they stay.
void CountriesViewController::handleTap1() {
    setToolsEnabled(false, 0.5);
    select(allTabView_, false);
    select(favoriteTabView_, true);
    model_->favoriteSeleceted = true;
    rows_->setInFavorites(true);
    model_->loadFavorites();
    clearSearch();
    setGridLines(model_->favoriteCount() >= 1);
    reloadAll();
}

// Does the work of handleTap except for reloadAll, which its caller favoritesChanged runs
// afterwards.
void CountriesViewController::returnToAll() {
    select(allTabView_, true);
    select(favoriteTabView_, false);
    model_->favoriteSeleceted = false;
    rows_->setInFavorites(false);
    model_->load();
    model_->searchCountries();
    setToolsEnabled(true, 1.0);
    clearSearch();
    setGridLines(true);
}

// The count in the tab title changes whichever tab is open; the list is reloaded if the favourites
// are showing. Removing the last one takes the count from 1 to 0, and the screen moves to the
// whole list rather than show an empty tab.
void CountriesViewController::favoritesChanged(const foundation::Notification&) {
    updateFavoritesTitle();
    if (!favoritesSelected()) return;
    model_->loadFavorites();
    if (model_->favoriteCount() < 1) returnToAll();
    reloadAll();
}

void CountriesViewController::rebuildRows() {
    rows_->setRows(LocationsListModel::countryRows(model_->arrangedContent()));
}

void CountriesViewController::connectRow(const ServerPointer& server) {
    // The second argument tells the model whether the click came while the search field held text.
    model_->connect(server, !searchField_->text().isEmpty());
}

// Opens the cities of a country through the parent tab controller. Nothing happens if the parent
// is of another type or the server is null.
void CountriesViewController::cityButtonClicked(const ServerPointer& server) {
    auto* browser = qobject_cast<ExploreTabViewController*>(parentViewController());
    if (!browser || !server) return;
    bool shown = false;
    // The server must still be among the current rows; a click on a row that has since left the
    // list is dropped.
    for (const auto& row : rows_->rows()) shown = shown || row.item.server == server;
    if (!shown) return;
    countriesBackBtn_->hide();
    // Both fields must be set before selectTab, which copies them into the cities model before it
    // switches.
    browser->citiesToShow = server->servers;
    browser->citiesCountryName = QString::fromStdString(server->name);
    browser->selectTab(ExploreTabViewController::citiesTab);
}

void CountriesViewController::sortButtonClicked() {
    auto* made = appkit::Storyboard::named("Sort").instantiateController("SortViewController");
    auto* sheet = qobject_cast<SortViewController*>(made);
    // The storyboard may yield nothing or another type. Deleting a null pointer does nothing, so
    // both cases fall through to a sheet built directly.
    if (!sheet) {
        delete made;
        sheet = new SortViewController;
    }
    // Through this delegate the sheet reaches the model, by way of sortModel.
    sheet->setDelegate(this);
    presentViewControllerAsSheet(sheet);
}

void CountriesViewController::filterBy() {
    auto* made = appkit::Storyboard::named("Filter").instantiateController("FilterViewController");
    auto* sheet = qobject_cast<FilterViewController*>(made);
    if (!sheet) {
        delete made;
        sheet = new FilterViewController;
    }
    sheet->setDelegate(this);
    // The filter is the entry with key 0. find is used because operator[] would insert a missing
    // entry; without one the sheet opens with the filter off.
    const auto entry = model_->filterValue.find(0);
    sheet->isFilterOn = entry != model_->filterValue.end() && entry->second.status;
    presentViewControllerAsSheet(sheet);
}

// Stores the new state first, so that both the search and the tracked names reflect it. If there
// is no entry 0 nothing is stored, but the search and the event still follow.
void CountriesViewController::filterChanged(bool isFilterOn) {
    if (auto entry = model_->filterValue.find(0); entry != model_->filterValue.end()) entry->second.status = isFilterOn;
    model_->searchCountries();
    model_->eventTracker().track(AnalyticsEvent::FilterList, EventProperties{{"selected_filters_list", model_->filterNames()}});
}

void CountriesViewController::requestLocationClicked() {
    const QString text = searchField_->text();
    // Joined names shorter than two characters, such as the empty text when no filter is on, are
    // reported as "none".
    const auto names = [this] {
        auto joined = model_->filterNames();
        return joined.size() < 2 ? std::string("none") : joined;
    };
    model_->trackLocationRequest(text.toStdString(), names());
    Alert().showRequestLocation(text, QString::fromStdString(names()), [] {});
}

// Keeps the count in the favourites title in step with the row that was refreshed.
void CountriesViewController::reloadRow(const std::string& id) {
    LocationListScreen::reloadRow(id);
    updateFavoritesTitle();
}

// Finds the label by its tag, 2, as set in TabHeader. With three favourites the format receives
// "3". Before loadView there is no header and the call does nothing.
void CountriesViewController::updateFavoritesTitle() {
    if (!favoriteTabView_) return;
    if (auto* title = qobject_cast<QLabel*>(viewWithTag(*favoriteTabView_, 2)))
        title->setText(appkit::Strings::localizedFormat("locations.tab.favorites.count %@",
                                                        {QString::number(model_->favoriteCount())}));
}

void CountriesViewController::showExtensionNotice() {
    if (const auto& kelvo = model_->kelvo()) kelvo->showProtocolAlert();
}

// Acts on the preferences segue alone and opens its tab controller at index 1, the second tab.
// Other segues get just the base handling.
void CountriesViewController::prepareForSegue(appkit::StoryboardSegue& segue, QObject* sender) {
    BaseViewController::prepareForSegue(segue, sender);
    if (segue.identifier() != QLatin1String(seguePreferences)) return;
    if (auto* tabs = qobject_cast<appkit::TabViewController*>(segue.destinationController()))
        tabs->setSelectedTabViewItemIndex(1);
}

}  // namespace korvex
