/*
 * Builds the sort sheet, marks the current order and passes the user's choice to the countries
 * model. The model is reached through the weakly held delegate, which is asked again each time and
 * may be gone. From the loading of the view until the sheet closes, an application-wide event
 * filter watches for clicks elsewhere. A choice and an outside click both end in close, which
 * removes the filter before it dismisses the sheet.
 */
#include "locations/SortViewController.h"

#include "api/AppManager.h"
#include "appkit/Image.h"
#include "appkit/Strings.h"
#include "locations/CountriesModel.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvex {

// Sees every left-button release of the application; one on any of the sheet's
// buttons belongs to that button.
class SortViewController::Monitor final : public QObject {
public:
    explicit Monitor(SortViewController& sheet) : sheet_(sheet) { qApp->installEventFilter(this); }
    ~Monitor() override { qApp->removeEventFilter(this); }
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A release can also reach the filter through the native window object, which is not a
        // widget; skipping it makes the cast to QWidget below valid.
        if (event->type() != QEvent::MouseButtonRelease || !watched->isWidgetType()) return false;
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
        // A release on a child of a button counts as one on the button. Returning here leaves the
        // closing to the button's own action, which must first apply the order.
        for (QPushButton* button : {sheet_.btnPopularity_.data(), sheet_.btnAlphabetically_.data(), sheet_.btnPing_.data()})
            if (button && (watched == button || button->isAncestorOf(static_cast<QWidget*>(watched)))) return false;
        // Closed once the event has been delivered: its receiver may be in the sheet.
        QMetaObject::invokeMethod(&sheet_, [sheet = QPointer<SortViewController>(&sheet_)] {
            if (sheet) sheet->close();
        }, Qt::QueuedConnection);
        // The event is never consumed, so the click that closes the sheet still does its work
        // where it landed.
        return false;
    }

private:
    SortViewController& sheet_;
};

SortViewController::SortViewController(QObject* parent) : BaseViewController(parent) {}

// The monitor holds a reference to the sheet and reads its button pointers, so it has to go before
// those members do.
SortViewController::~SortViewController() { removeMonitor(); }

SortViewControllerDelegate* SortViewController::delegate() const {
    // A cast from QObject across to the interface, resolved at run time: null when the object is
    // gone or does not implement it, so every caller checks.
    return dynamic_cast<SortViewControllerDelegate*>(delegate_.data());
}

void SortViewController::loadView() {
    auto* view = new QWidget;
    view->setObjectName("sortSheet");
    view->setFixedSize(260, 170);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(8);
    auto make = [&](const char* name, const char* key) {
        auto* button = new QPushButton(appkit::Strings::localized(QString::fromUtf8(key)), view);
        button->setObjectName(QString::fromUtf8(name));
        // A checkable button toggles itself when clicked; viewWillAppear sets all three again, so
        // the marks follow the order and not the last toggle.
        button->setCheckable(true);
        button->setFlat(true);
        button->setIconSize({16, 16});
        button->setStyleSheet("text-align: left; padding: 8px; font-size: 14px;");
        column->addWidget(button);
        return button;
    };
    btnPopularity_ = make("btnPopularity", "sort.popularity");
    btnAlphabetically_ = make("btnAlphabetically", "sort.alphabetically");
    btnPing_ = make("btnPing", "sort.ping");
    connect(btnPopularity_, &QPushButton::clicked, this, [this] { btnPopularityAction(); });
    connect(btnAlphabetically_, &QPushButton::clicked, this, [this] { btnAlphabeticallyAction(); });
    connect(btnPing_, &QPushButton::clicked, this, [this] { btnPingAction(); });
    setView(view);
}

// Comes after loadView, so the buttons the monitor compares against exist. The monitor has no
// parent; removeMonitor is what deletes it.
void SortViewController::viewDidLoad() { monitor_ = new Monitor(*this); }

void SortViewController::mark(QPushButton* button, bool selected) {
    if (!button) return;
    button->setChecked(selected);
    button->setIcon(appkit::Image::named(selected ? QStringLiteral("sortRadioSelected")
                                                  : QStringLiteral("sortRadioUnselected")));
}

void SortViewController::viewWillAppear() {
    // These flags serve only when no model can be reached; otherwise the comparisons below replace
    // all three.
    auto& flags = AppManager::shared();
    bool popularity = flags.isPopularitySortingEnabled;
    bool alphabetical = flags.isAlphabaticalSortingEnabled;
    bool ping = flags.isPingSortingEnabled;
    // The buttons show the order in force, which a ping choice also sets.
    if (auto* screen = delegate(); screen && screen->sortModel()) {
        const auto* model = screen->sortModel();
        const auto& order = model->sortDescriptors();
        // The order held by the model is compared with each of its known orders. If it equals none
        // of them, no button is marked.
        popularity = order == model->rankSortDescriptor;
        alphabetical = order == model->nameSortDescriptor;
        ping = order == model->pingSortDescriptor;
    }
    mark(btnPopularity_, popularity);
    mark(btnAlphabetically_, alphabetical);
    mark(btnPing_, ping);
}

// Like the other two actions, it closes the sheet even when there is no model to receive the
// order.
void SortViewController::btnPopularityAction() {
    if (auto* screen = delegate(); screen && screen->sortModel())
        screen->sortModel()->applySortMode(CountriesModel::SortMode::Popularity);
    close();
}

void SortViewController::btnAlphabeticallyAction() {
    if (auto* screen = delegate(); screen && screen->sortModel())
        screen->sortModel()->applySortMode(CountriesModel::SortMode::Alphabetical);
    close();
}

void SortViewController::btnPingAction() {
    if (auto* screen = delegate(); screen && screen->sortModel())
        screen->sortModel()->applySortMode(CountriesModel::SortMode::Ping);
    close();
}

void SortViewController::removeMonitor() {
    delete monitor_;
    // Cleared so that a second call, such as the destructor's after close, deletes null and does
    // nothing.
    monitor_ = nullptr;
}

void SortViewController::close() {
    // Removed first, so that no click arriving during or after the dismissal queues another close.
    removeMonitor();
    dismiss();
}

}  // namespace korvex
