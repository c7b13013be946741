/*
 * Shows the model's rows as a header, a table of favourites and a placeholder text, and turns a
 * row click into a connect. Appearing hands the model a weak delegate and asks for a refresh; the
 * model later signals from the main queue, and rebuildRows copies its whole content into the
 * widgets. A click comes back through the base class to connectRow, which finds the model's own
 * row for the server. The widgets exist only once loadView has run.
 */
#include "locations/LeftPanelViewController.h"

#include "appkit/StoryboardSegue.h"
#include "appkit/TabViewController.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace korvex {

LeftPanelViewController::LeftPanelViewController(QObject* parent)
    : LocationListScreen(parent),
      model_(std::make_unique<LeftPanelViewModel>(KelvoDataFetcher::makeDefault(), Kelvo::makeDefault(),
                                                  PreservedPreferences::makeStandard(), AppPreferences::makeStandard(),
                                                  User::makeStandard())) {
    setIdentifier(identifier);
    // The model can signal before the view is loaded, because it listens to notifications from its
    // construction on; rebuildRows ignores such calls.
    QObject::connect(model_.get(), &LeftPanelViewModel::contentChanged, this, [this] { rebuildRows(); });
    QObject::connect(model_.get(), &LeftPanelViewModel::enablePingValueChanged, this, [this] { rebuildRows(); });
}

LeftPanelViewController::~LeftPanelViewController() = default;

void LeftPanelViewController::loadView() {
    auto* root = new QWidget;
    root->setObjectName("leftPanel");
    root->setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps the background on the panel itself; a rule without a selector would
    // also reach the labels inside it.
    root->setStyleSheet("#leftPanel { background-color: #101828; }");
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    auto* header = new QHBoxLayout;
    headerIcon_ = new QLabel(root);
    headerIcon_->setFixedSize(18, 18);
    headerIcon_->setScaledContents(true);
    headerTitle_ = new QLabel(root);
    headerTitle_->setObjectName("leftPanelHeader");
    headerTitle_->setStyleSheet("color: white; font-weight: bold;");
    header->addWidget(headerIcon_);
    header->addWidget(headerTitle_, 1);
    layout->addLayout(header);
    emptyLabel_ = new QLabel(root);
    emptyLabel_->setObjectName("leftPanelEmpty");
    emptyLabel_->setWordWrap(true);
    emptyLabel_->setStyleSheet("color: #8592b1;");
    // Without favourites the placeholder takes the table's room, its text right under the header.
    emptyLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(emptyLabel_, 1);
    layout->addWidget(makeTable(*root, "leftPanelTable", false), 1);
    setView(root);
    // Comes after setView because rebuildRows returns early while no view is loaded. It also picks
    // up content that arrived before loading.
    rebuildRows();
}

void LeftPanelViewController::viewWillAppear() {
    // Set before any row can be clicked, since the model reports a missing system extension
    // through this pointer.
    model_->delegate = noticeDelegate();
    model_->refresh();
}

void LeftPanelViewController::rebuildRows() {
    if (!isViewLoaded()) return;
    headerTitle_->setText(model_->favoriteSection->name);
    headerIcon_->setPixmap(model_->favoriteSection->imageName);
    std::vector<LocationsListModel::Row> rows;
    QString empty;
    for (const auto& row : model_->content()) {
        if (const auto* item = std::get_if<ListItem>(&row)) {
            rows.push_back({*item, false});
        } else if (const auto* placeholder = std::get_if<std::shared_ptr<LeftPanelViewModel::EmptyRow>>(&row)) {
            empty = (*placeholder)->message;
        }
    }
    emptyLabel_->setText(empty);
    // Both widgets have stretch 1 and a layout skips hidden ones, so the visible one gets all the
    // room. Before the first refresh the content is empty and both stay hidden.
    emptyLabel_->setVisible(!empty.isEmpty());
    tableView_->setVisible(!rows.empty());
    rowDelegate_->setShowPing(model_->enablePing());
    rows_->setRows(std::move(rows));
}

// The row's own kind chooses how it connects.
void LeftPanelViewController::connectRow(const ServerPointer& server) {
    for (const auto& row : model_->content()) {
        const auto* item = std::get_if<ListItem>(&row);
        // Compares pointers, not ids; if the same server object stands in two rows, the first one
        // decides the row kind.
        if (!item || item->server != server) continue;
        // item points into the model's vector, which a refresh replaces. The copy stays valid
        // should that happen while connect runs.
        const ListItem chosen = *item;
        model_->connect(chosen);
        return;
    }
}

void LeftPanelViewController::showExtensionNotice() {
    Kelvo::makeDefault()->showProtocolAlert();
}

void LeftPanelViewController::prepareForSegue(appkit::StoryboardSegue& segue, QObject* sender) {
    BaseViewController::prepareForSegue(segue, sender);
    if (segue.identifier() != QLatin1String(seguePreferences)) return;
    if (auto* tabs = qobject_cast<appkit::TabViewController*>(segue.destinationController()))
        tabs->setSelectedTabViewItemIndex(1);
}

}  // namespace korvex
