#pragma once

#include "appkit/ViewController.h"
#include "foundation/NotificationCenter.h"
#include "preferences/SettingsLocationModel.h"
#include "preferences/SettingsLocationSelectionDelegate.h"

#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>

#include <memory>
#include <optional>
#include <vector>

namespace korvex {

// The sheet in which the user picks the location auto-connect uses: the countries by name,
// a country's cities behind its button, Back to the countries. A pick goes to the delegate
// and ends the sheet, as does a connection starting.
class SettingsLocationViewController final : public appkit::ViewController {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsLocationViewController)
public:
    using Servers = std::vector<ServerPointer>;
    static constexpr const char* storyboardName = "SettingsLocation";
    static constexpr const char* sceneIdentifier = "SettingsLocationVC";

    explicit SettingsLocationViewController(std::unique_ptr<SettingsLocationModel> model, QObject* parent = nullptr);
    // Over a fresh default inventory.
    explicit SettingsLocationViewController(QObject* parent = nullptr);
    ~SettingsLocationViewController() override;

    static void registerScene();

    // The delegate outlives nothing here: a delegate that is gone is no delegate.
    void setDelegate(SettingsLocationSelectionDelegate* delegate, QObject* owner);

    const std::optional<Servers>& countries() const { return countries_; }
    const std::optional<Servers>& content() const { return content_; }
    bool showingCities() const { return showingCities_; }
    const QString& titleText() const { return titleText_; }
    QListWidget* tableView() const { return tableView_; }
    QPushButton* backButton() const { return backButton_; }
    QLabel* titleLabel() const { return titleLabel_; }
    // The button that opens the cities of the row, when the row is a country with cities.
    QPushButton* moreButton(int row) const;

    // Name order, stable: equal names keep their arrival order; plain text comparison.
    static Servers sortedByName(Servers list);
    void receiveCountries(const foundation::Expected<Servers>& result);
    void showCities(QObject* sender);
    void showCountries();
    void pickRow(int row);
    void closeOnConnect(const foundation::Notification& notification);
    void dismissPopup();

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear() override;

private:
    void setContent(std::optional<Servers> content);
    void reloadTable();

    std::unique_ptr<SettingsLocationModel> model_;
    std::optional<Servers> countries_;
    std::optional<Servers> content_;
    bool showingCities_ = false;
    QString titleText_;
    SettingsLocationSelectionDelegate* delegate_ = nullptr;
    QPointer<QObject> delegateOwner_;
    QPointer<QListWidget> tableView_;
    QPointer<QPushButton> backButton_;
    QPointer<QLabel> titleLabel_;
    bool reloading_ = false;
    foundation::ObserverToken stateObserver_;
};

}  // namespace korvex
