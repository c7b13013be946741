/*
 * Gives the location screens their table, common widgets and click handling. A click goes from the
 * list view to the row delegate, which works out the server and signals rowClicked; that applies
 * the account gate and calls the subclass's connectRow. In the other direction, models call the
 * forwarder, which passes reloads and notices on to the screen while it lives. A subclass calls
 * makeTable while loading its view, as the table and row delegate do not exist before.
 */
#include "locations/LocationListScreen.h"

#include "appkit/Strings.h"

namespace korvex {

// The models hold their screen weakly through shared pointers; this is that pointer.
class LocationListScreen::Forwarder final : public ContentUpdateDelegate, public ExtensionNoticeDelegate {
public:
    // The screen owns the forwarder, but a model that has locked its weak pointer can keep it
    // alive a little longer. The QPointer then turns the calls into no-ops.
    explicit Forwarder(LocationListScreen* screen) : screen_(screen) {}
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
    QPointer<LocationListScreen> screen_;
};

// rows_ exists from construction, before any table, so reloadRow and rows() can be used while the
// view is not loaded.
LocationListScreen::LocationListScreen(QObject* parent)
    : BaseViewController(parent), rows_(new LocationsListModel(this)), forwarder_(std::make_shared<Forwarder>(this)) {}

LocationListScreen::~LocationListScreen() = default;

std::shared_ptr<ContentUpdateDelegate> LocationListScreen::contentDelegate() const { return forwarder_; }

std::shared_ptr<ExtensionNoticeDelegate> LocationListScreen::noticeDelegate() const { return forwarder_; }

appkit::ListView* LocationListScreen::makeTable(QWidget& parent, const char* name, bool hasDetailArrow) {
    tableView_ = new appkit::ListView(&parent);
    tableView_->setObjectName(name);
    tableView_->setModel(rows_);
    rowDelegate_ = new LocationRowDelegate(*rows_, hasDetailArrow, tableView_);
    tableView_->setRowDelegate(rowDelegate_);
    tableView_->setStyleSheet("QListView { background: white; border: none; border-radius: 8px; }");
    tableView_->setFrameShape(QFrame::NoFrame);
    tableView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The view reports only which part was clicked; the row delegate translates that into a
    // server, so both connections are needed for a click to arrive.
    QObject::connect(tableView_, &appkit::ListView::partClicked, rowDelegate_, &LocationRowDelegate::partClicked);
    QObject::connect(rowDelegate_, &LocationRowDelegate::rowClicked, this,
                     [this](const ServerPointer& server) { rowClicked(server); });
    return tableView_;
}

QVBoxLayout& LocationListScreen::makePanel(QWidget& root, const QString& name) {
    auto* outer = new QVBoxLayout(&root);
    // The bottom margin is 0 while the other sides have 4, so the panel runs down to the lower
    // edge, where its corners are square.
    outer->setContentsMargins(4, 4, 4, 0);
    auto* panel = new QWidget(&root);
    panel->setObjectName(name);
    panel->setAttribute(Qt::WA_StyledBackground);
    // The name becomes the selector, so the style applies to this panel and not to the widgets
    // placed in it. It has to be usable as a style sheet id, without spaces.
    panel->setStyleSheet(QStringLiteral("#%1 { background-color: rgb(40, 40, 40);"
                                        " border-top-left-radius: 20px; border-top-right-radius: 20px; }")
                             .arg(name));
    outer->addWidget(panel);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(8, 10, 8, 6);
    layout->setSpacing(8);
    return *layout;
}

QPushButton* LocationListScreen::makeToolButton(QWidget& parent, const QString& title, const char* name) {
    auto* button = new QPushButton(title, &parent);
    button->setObjectName(name);
    button->setStyleSheet("QPushButton { color: white; background: #2b3a5c; border: none;"
                          " border-radius: 6px; padding: 4px 8px; font-size: 11px; }");
    return button;
}

QLabel* LocationListScreen::makeNoResultsLabel(QWidget& parent, const char* name) {
    auto* label = new QLabel(appkit::Strings::localized("locations.no.results"), &parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setStyleSheet("color: #8592b1;");
    // Starts hidden; the screen shows it when a search has no hits.
    label->hide();
    return label;
}

void LocationListScreen::rowClicked(const ServerPointer& server) {
    if (!server) return;
    // Done before the account gate, so that a refused click leaves no row highlighted. It needs
    // the table from makeTable.
    tableView_->clearSelection();
    if (!accountAllowsConnect()) return;
    connectRow(server);
}

void LocationListScreen::reloadRow(const std::string& id) { rows_->reloadRow(id); }

void LocationListScreen::reloadAll() {
    // The subclass first refills rows_ from its model; reloading the table before that would draw
    // the old rows.
    rebuildRows();
    rows_->reloadAll();
}

}  // namespace korvex
