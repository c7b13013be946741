#include "locations/CitiesViewController.h"

#include "appkit/Color.h"
#include "appkit/Strings.h"
#include "foundation/AnalyticsEvent.h"
#include "locations/CustomSearchField.h"
#include "locations/ExploreTabViewController.h"
#include "locations/LocationSearch.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QVBoxLayout>

#include <set>

namespace korvex {

namespace {
constexpr const char* toolStyle = "QPushButton { color: white; background: #2b3a5c; border: none;"
                                  " border-radius: 6px; padding: 4px 8px; font-size: 11px; }";

std::unique_ptr<CountriesModel> standardCountriesModel() {
    return std::make_unique<CountriesModel>(Kelvo::makeDefault(), KelvoDataFetcher::makeDefault(),
                                            PreservedPreferences::makeStandard(), EventTracker::makeDefault());
}
}  // namespace

class CitiesViewController::Forwarder final : public ContentUpdateDelegate, public CitiesModelDelegate {
public:
    explicit Forwarder(CitiesViewController* screen) : screen_(screen) {}
    void reloadRow(const std::string& id) override {
        if (screen_) screen_->reloadRow(id);
    }
    void reloadAll() override {
        if (screen_) screen_->reloadAll();
    }
    void showExtensionNotice() override {
        if (screen_) screen_->showExtensionNotice();
    }

private:
    QPointer<CitiesViewController> screen_;
};

CitiesViewController::CitiesViewController(QObject* parent)
    : BaseViewController(parent),
      model_(std::make_unique<CitiesControllerModel>(Kelvo::makeDefault(), KelvoDataFetcher::makeDefault(),
                                                     PreservedPreferences::makeStandard(), EventTracker::makeDefault())),
      countriesModel_(standardCountriesModel()),
      forwarder_(std::make_shared<Forwarder>(this)),
      rows_(new LocationsListModel(this)) {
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
    QObject::connect(countriesModel_.get(), &CountriesModel::contentChanged, this, [this] { rebuildRows(); });
}

CitiesViewController::~CitiesViewController() = default;

void CitiesViewController::loadView() {
    auto* root = new QWidget;
    auto* outer = new QVBoxLayout(root);
    outer->setContentsMargins(4, 4, 4, 0);
    auto* panel = new QWidget(root);
    panel->setObjectName("citiesPanel");
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setStyleSheet("#citiesPanel { background-color: rgb(40, 40, 40);"
                         " border-top-left-radius: 20px; border-top-right-radius: 20px; }");
    outer->addWidget(panel);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(8, 10, 8, 6);
    layout->setSpacing(8);

    auto* top = new QHBoxLayout;
    backButton_ = new QPushButton(QStringLiteral("‹"), panel);
    backButton_->setObjectName("citiesBack");
    backButton_->setFixedWidth(24);
    backButton_->setStyleSheet(toolStyle);
    QObject::connect(backButton_, &QPushButton::clicked, this, [this] { goBack(); });
    countryTitle_ = new QLabel(panel);
    countryTitle_->setObjectName("citiesCountry");
    countryTitle_->setStyleSheet("color: white; font-weight: bold;");
    sortButton_ = new QPushButton(appkit::Strings::localized("locations.sort"), panel);
    sortButton_->setObjectName("citiesSort");
    sortButton_->setStyleSheet(toolStyle);
    QObject::connect(sortButton_, &QPushButton::clicked, this, [this] { sortButtonClicked(); });
    top->addWidget(backButton_);
    top->addWidget(countryTitle_, 1);
    top->addWidget(sortButton_);
    layout->addLayout(top);

    searchField_ = new CustomSearchField(panel);
    searchField_->setObjectName("citiesSearch");
    searchField_->setClearButtonEnabled(true);
    searchField_->setStyleSheet("color: white; background: transparent; border: none;");
    QObject::connect(searchField_, &QLineEdit::textEdited, this, [this] { controlTextDidChange(); });
    layout->addWidget(searchField_);

    lblCity_ = new QLabel(appkit::Strings::localized("locations.no.results"), panel);
    lblCity_->setObjectName("lblCity");
    lblCity_->setAlignment(Qt::AlignCenter);
    lblCity_->setWordWrap(true);
    lblCity_->setStyleSheet("color: #8592b1;");
    lblCity_->hide();
    layout->addWidget(lblCity_);

    tableView_ = new appkit::ListView(panel);
    tableView_->setObjectName("citiesTable");
    tableView_->setModel(rows_);
    rowDelegate_ = new LocationRowDelegate(*rows_, false, tableView_);
    rowDelegate_->setShowPing(model_->enablePing());
    tableView_->setRowDelegate(rowDelegate_);
    tableView_->setStyleSheet("QListView { background: white; border: none; border-radius: 8px; }");
    tableView_->setFrameShape(QFrame::NoFrame);
    tableView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QObject::connect(tableView_, &appkit::ListView::partClicked, rowDelegate_, &LocationRowDelegate::partClicked);
    QObject::connect(rowDelegate_, &LocationRowDelegate::rowClicked, this,
                     [this](const ServerPointer& server) { rowClicked(server); });
    layout->addWidget(tableView_, 1);
    setView(root);
}

void CitiesViewController::viewDidLoad() {
    model_->delegate = forwarder_;
    model_->citiesDelegate = forwarder_;
    model_->registerObservers();
    lblCity_->hide();
    applySearchPlaceholder();
}

void CitiesViewController::viewWillAppear() {
    lblCity_->hide();
    setFieldText({});
    countriesModel_->setSearchingValue({});
    model_->applyPingSetting();
    if (countryTitle_) countryTitle_->setText(model_->countryName().value_or(QString()));
    rebuildRows();
}

void CitiesViewController::viewDidAppear() {
    countriesModel_->setSearching(false);
    lblCity_->hide();
    if (const auto& name = model_->countryName())
        model_->eventTracker().track(AnalyticsEvent::CitiesViewed, EventProperties{{"country", name->toStdString()}});
    model_->refreshLatencies();
    countriesModel_->searchAllLocations();
    // Every location, so that the search finds cities of other countries too.
    countriesModel_->load();
}

void CitiesViewController::viewDidDisappear() {
    applySearchPlaceholder();
    lblCity_->hide();
    countriesModel_->setSearchingValue({});
    setFieldText({});
}

void CitiesViewController::applySearchPlaceholder() {
    searchField_->setPlaceholderText(appkit::Strings::localized("Search"));
    auto palette = searchField_->palette();
    palette.setColor(QPalette::PlaceholderText, appkit::Color::rgb(0.322, 0.416, 0.514));
    searchField_->setPalette(palette);
}

void CitiesViewController::setFieldText(const QString& text) {
    if (searchField_->text() != text) searchField_->setText(text);
}

void CitiesViewController::controlTextDidChange() {
    QString text = searchField_->text();
    if (text.size() > maxSearchLength) text.truncate(maxSearchLength);
    countriesModel_->setSearching(!text.isEmpty());
    countriesModel_->setSearchingValue(text);
    const QString cleaned = cleanSearchText(text);
    setFieldText(cleaned);
    countriesModel_->searchAllLocations();
    if (!cleaned.isEmpty()) {
        const bool found = countriesModel_->content() && !countriesModel_->content()->empty();
        lblCity_->setVisible(!found);
        tableView_->setSpacing(found ? 1 : 0);
    } else {
        countriesModel_->setSearchingValue({});
        setFieldText({});
        applySearchPlaceholder();
        lblCity_->hide();
        tableView_->setSpacing(1);
    }
    rebuildRows();
}

void CitiesViewController::rebuildRows() {
    const bool searching = searchField_ && !searchField_->text().isEmpty();
    const auto& source = searching ? countriesModel_->content().value_or(std::vector<ServerPointer>{})
                                   : model_->arrangedContent();
    std::set<std::string> favorites;
    for (const auto& favorite : PreservedPreferences::makeStandard().favorites())
        if (favorite) favorites.insert(favorite->id);
    std::vector<LocationsListModel::Row> rows;
    rows.reserve(source.size());
    for (const auto& server : source) {
        if (!server) continue;
        // The cell marks a stored favourite; it never clears a mark.
        if (favorites.contains(server->id)) server->favorite = true;
        rows.push_back({ListItem(server, RowType::City), false});
    }
    rows_->setRows(std::move(rows));
}

void CitiesViewController::sortButtonClicked() {
    if (sortMenu_) sortMenu_->deleteLater();
    sortMenu_ = new QMenu(sortButton_);
    auto add = [this](const char* key, int tag) {
        auto* item = sortMenu_->addAction(appkit::Strings::localized(QString::fromUtf8(key)));
        QObject::connect(item, &QAction::triggered, this, [this, tag] { sortPreferrenceChanged(tag); });
    };
    add("sort.by.alphabat", nameTag);
    add("sort.by.ping", pingTag);
    sortMenu_->popup(sortButton_->mapToGlobal(QPoint(5, sortButton_->height() - 3)));
}

void CitiesViewController::sortPreferrenceChanged(int tag) {
    model_->setSortDescriptors(tag == pingTag ? model_->pingSortDescriptor : model_->nameSortDescriptor);
}

void CitiesViewController::goBack() {
    if (auto* browser = qobject_cast<ExploreTabViewController*>(parentViewController()))
        browser->selectTab(ExploreTabViewController::countriesTab);
}

void CitiesViewController::rowClicked(const ServerPointer& server) {
    if (!server) return;
    tableView_->clearSelection();
    if (!accountAllowsConnect()) return;
    model_->connect(server, !searchField_->text().isEmpty());
}

void CitiesViewController::reloadRow(const std::string& id) { rows_->reloadRow(id); }

void CitiesViewController::reloadAll() {
    rebuildRows();
    rows_->reloadAll();
}

void CitiesViewController::showExtensionNotice() {
    if (const auto& kelvo = model_->kelvo()) kelvo->showProtocolAlert();
}

}  // namespace korvex
