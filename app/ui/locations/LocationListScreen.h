#pragma once

// What the location screens share: a table of location rows painted by one reused row,
// the forwarder through which their models reach them weakly, and a row click that
// passes the account gate before it connects.

#include "locations/LocationModelParts.h"
#include "locations/LocationsListModel.h"
#include "shell/BaseViewController.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>
#include <string>

namespace korvex {

class LocationListScreen : public BaseViewController {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LocationListScreen)
public:
    ~LocationListScreen() override;

    appkit::ListView* tableView() const { return tableView_; }
    const LocationsListModel& rows() const { return *rows_; }

    // A click on the row of server: the account gate, then the screen's connect.
    virtual void rowClicked(const ServerPointer& server);
    virtual void reloadRow(const std::string& id);
    void reloadAll();
    virtual void showExtensionNotice() = 0;

protected:
    explicit LocationListScreen(QObject* parent);

    // The table under parent, its rows from rows(); a click on a row reaches rowClicked.
    appkit::ListView* makeTable(QWidget& parent, const char* name, bool hasDetailArrow);
    // A dark panel with rounded top corners, named name, filling root; the layout is the panel's.
    static QVBoxLayout& makePanel(QWidget& root, const QString& name);
    static QPushButton* makeToolButton(QWidget& parent, const QString& title, const char* name);
    // The hidden line that says a search found nothing.
    static QLabel* makeNoResultsLabel(QWidget& parent, const char* name);
    // Whom the screen's models tell; the screen may be gone by then.
    std::shared_ptr<ContentUpdateDelegate> contentDelegate() const;
    std::shared_ptr<ExtensionNoticeDelegate> noticeDelegate() const;

    virtual void rebuildRows() = 0;
    virtual void connectRow(const ServerPointer& server) = 0;

    LocationsListModel* const rows_;
    LocationRowDelegate* rowDelegate_ = nullptr;
    QPointer<appkit::ListView> tableView_;

private:
    class Forwarder;
    std::shared_ptr<Forwarder> forwarder_;
};

}  // namespace korvex
