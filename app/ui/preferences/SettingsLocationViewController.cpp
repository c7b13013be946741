/*
 * Shows the location sheet as one table that serves two levels. viewDidAppear asks the model for
 * the countries, receiveCountries sorts and stores them, and a change of level goes through
 * setContent to reloadTable, which rebuilds the rows. Table row and content_ index must match,
 * because showCities and pickRow look a location up by its row. Answers and notifications that
 * arrive on other threads reach the widgets through onMain.
 */
#include "preferences/SettingsLocationViewController.h"

#include "appkit/Storyboard.h"
#include "appkit/Strings.h"
#include "engine/Kelvo.h"
#include "engine/KelvoNotificationName.h"
#include "foundation/DispatchQueue.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace korvex {

namespace {

constexpr int rowHeight = 40;

// Runs on the main queue while the controller lives: the SDK answers and posts on its own threads.
template <typename Work>
void onMain(const QPointer<SettingsLocationViewController>& controller, Work work) {
    // The pointer is tested when the work runs, not when it is queued, so a controller deleted in
    // between is skipped.
    foundation::DispatchQueue::main().async([controller, work = std::move(work)]() mutable {
        if (controller) work(*controller);
    });
}

}  // namespace

SettingsLocationViewController::SettingsLocationViewController(std::unique_ptr<SettingsLocationModel> model,
                                                               QObject* parent)
    : appkit::ViewController(parent), model_(std::move(model)) {}

SettingsLocationViewController::SettingsLocationViewController(QObject* parent)
    : SettingsLocationViewController(std::make_unique<SettingsLocationModel>(KelvoDataFetcher::makeDefault()), parent) {}

SettingsLocationViewController::~SettingsLocationViewController() { stateObserver_.reset(); }

void SettingsLocationViewController::registerScene() {
    auto& board = appkit::Storyboard::named(storyboardName);
    // A second call leaves the first registration in place.
    if (!board.hasController(sceneIdentifier))
        board.registerController(sceneIdentifier, [] { return new SettingsLocationViewController; });
}

// The owner is the QObject whose lifetime stands for the delegate's: pickRow calls the raw pointer
// only while the owner exists, so a null owner silences the delegate.
void SettingsLocationViewController::setDelegate(SettingsLocationSelectionDelegate* delegate, QObject* owner) {
    delegate_ = delegate;
    delegateOwner_ = owner;
}

void SettingsLocationViewController::loadView() {
    auto* view = new QWidget;
    view->setObjectName("settingsLocation");
    view->setFixedSize(340, 420);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(8);
    auto* header = new QHBoxLayout;
    auto* back = new QPushButton(appkit::Strings::localized("settings.location.back"), view);
    back->setObjectName("backButton");
    auto* title = new QLabel(view);
    title->setObjectName("titleText");
    auto font = title->font();
    font.setBold(true);
    title->setFont(font);
    header->addWidget(back);
    header->addWidget(title, 1);
    auto* table = new QListWidget(view);
    table->setObjectName("tableView");
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    auto* close = new QPushButton(appkit::Strings::localized("settings.location.close"), view);
    close->setObjectName("dismissPopup");
    auto* footer = new QHBoxLayout;
    footer->addStretch();
    footer->addWidget(close);
    column->addLayout(header);
    column->addWidget(table, 1);
    column->addLayout(footer);
    tableView_ = table;
    backButton_ = back;
    titleLabel_ = title;
    connect(back, &QPushButton::clicked, this, [this] { showCountries(); });
    connect(close, &QPushButton::clicked, this, [this] { dismissPopup(); });
    // A click or Enter picks; the current row that focus alone moves to picks nothing.
    const auto pick = [this](QListWidgetItem* item) {
        // Rebuilding the table can raise signals of its own; reloading_ keeps those from counting
        // as a pick.
        if (!reloading_ && item) pickRow(tableView_->row(item));
    };
    connect(table, &QListWidget::itemClicked, this, pick);
    connect(table, &QListWidget::itemActivated, this, pick);
    setView(view);
}

void SettingsLocationViewController::viewDidLoad() {
    appkit::ViewController::viewDidLoad();
    QPointer<SettingsLocationViewController> self(this);
    stateObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
        std::string(KelvoNotificationName::KelvoVPNStateNotification), [self](const foundation::Notification& n) {
            // The pointer form of any_cast yields null for another payload type instead of
            // throwing, so foreign payloads are ignored.
            const auto* info = std::any_cast<Kelvo::ConnectionInfo>(&n.object);
            if (!info || info->state != KelvoConnectionState::Connecting) return;
            onMain(self, [](SettingsLocationViewController& c) { c.dismissPopup(); });
        });
    // Draws whatever content was set before the view existed, since reloadTable does nothing until
    // then.
    reloadTable();
}

void SettingsLocationViewController::viewDidAppear() {
    appkit::ViewController::viewDidAppear();
    if (!model_) return;
    QPointer<SettingsLocationViewController> self(this);
    model_->loadCountries([self](foundation::Expected<Servers> result) {
        // An answer already on the main thread is applied at once, so a cached list fills the
        // table without waiting for a turn of the queue.
        if (foundation::DispatchQueue::isMainThread()) {
            if (self) self->receiveCountries(result);
            return;
        }
        onMain(self, [result = std::move(result)](SettingsLocationViewController& c) { c.receiveCountries(result); });
    });
}

SettingsLocationViewController::Servers SettingsLocationViewController::sortedByName(Servers list) {
    // Null entries must go first, since the comparison dereferences both sides. It compares bytes,
    // so "Zurich" sorts before "austria": upper-case letters come before lower-case ones.
    std::erase(list, nullptr);
    std::stable_sort(list.begin(), list.end(),
                     [](const ServerPointer& a, const ServerPointer& b) { return a->name < b->name; });
    return list;
}

void SettingsLocationViewController::receiveCountries(const foundation::Expected<Servers>& result) {
    // A failed load keeps the list shown so far, such as the cached one.
    if (!result) return;
    countries_ = sortedByName(*result);
    // While cities are open only countries_ is renewed; showCountries puts the newer list on
    // screen when the user goes back.
    if (!showingCities_) setContent(countries_);
}

void SettingsLocationViewController::showCities(QObject* sender) {
    if (!content_ || !tableView_) return;
    for (int row = 0; row < tableView_->count(); ++row) {
        // The clicked button is found by identity, and its row is then the index into content_.
        if (moreButton(row) != sender) continue;
        if (row >= static_cast<int>(content_->size())) return;
        // Copied out because setContent below replaces the list that holds it.
        const auto location = (*content_)[static_cast<std::size_t>(row)];
        // The flag and title are set before setContent, because reloadTable reads both while
        // drawing.
        showingCities_ = true;
        titleText_ = QString::fromStdString(location->name);
        // A country without a server list opens an empty table with Back still available.
        setContent(sortedByName(location->servers.value_or(Servers{})));
        return;
    }
}

void SettingsLocationViewController::showCountries() {
    showingCities_ = false;
    titleText_.clear();
    setContent(countries_);
}

// Serves both levels, since content_ holds whichever list is shown. The sheet closes after a valid
// pick even when no delegate is left to receive it.
void SettingsLocationViewController::pickRow(int row) {
    if (!content_ || row < 0 || row >= static_cast<int>(content_->size())) return;
    const auto location = (*content_)[static_cast<std::size_t>(row)];
    if (delegate_ && delegateOwner_) delegate_->setAutoConnectLocation(location);
    dismissPopup();
}

// Applies the same test as the observer in viewDidLoad, but dismisses directly on the calling
// thread, so it must be called on the main thread.
void SettingsLocationViewController::closeOnConnect(const foundation::Notification& notification) {
    const auto* info = std::any_cast<Kelvo::ConnectionInfo>(&notification.object);
    if (info && info->state == KelvoConnectionState::Connecting) dismissPopup();
}

void SettingsLocationViewController::dismissPopup() {
    if (presentingViewController()) dismiss();
}

// Gives null for a row out of range and for rows drawn without the button, such as the cities.
QPushButton* SettingsLocationViewController::moreButton(int row) const {
    if (!tableView_) return nullptr;
    auto* item = tableView_->item(row);
    auto* widget = item ? tableView_->itemWidget(item) : nullptr;
    return widget ? widget->findChild<QPushButton*>("moreButton") : nullptr;
}

void SettingsLocationViewController::setContent(std::optional<Servers> content) {
    content_ = std::move(content);
    reloadTable();
}

void SettingsLocationViewController::reloadTable() {
    if (!isViewLoaded() || !tableView_) return;
    reloading_ = true;
    tableView_->clear();
    backButton_->setVisible(showingCities_);
    titleLabel_->setText(showingCities_ ? titleText_ : appkit::Strings::localized("settings.location.title"));
    for (const auto& location : content_.value_or(Servers{})) {
        // Constructing the item with the table as parent appends it, which keeps row numbers equal
        // to content_ indexes.
        auto* item = new QListWidgetItem(tableView_);
        item->setSizeHint(QSize(0, rowHeight));
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(8, 0, 8, 0);
        auto* name = new QLabel(QString::fromStdString(location->name), row);
        name->setObjectName("locationName");
        line->addWidget(name, 1);
        // Cities get no button, so there are two levels at most.
        if (!showingCities_ && location->type == ServerType::Country) {
            auto* more = new QPushButton(appkit::Strings::localized("settings.location.cities"), row);
            more->setObjectName("moreButton");
            // The button passes itself along as the key by which showCities finds its row.
            connect(more, &QPushButton::clicked, this, [this, more] { showCities(more); });
            line->addWidget(more);
        }
        // The table takes ownership of the row widget, so clear() at the next reload disposes of
        // it.
        tableView_->setItemWidget(item, row);
    }
    // Leaves no row current, so Enter has nothing to pick until the user moves to a row.
    tableView_->setCurrentRow(-1);
    reloading_ = false;
}

}  // namespace korvex
