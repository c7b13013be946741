/*
 * Declares the tab's controller, which owns its model, its allow-list and its observer tokens,
 * while Qt owns the widgets. The view pointers are null until loadView() runs; viewDidLoad() then
 * adds the observers and fills the list, and each appearance refills it.
 */
#pragma once

#include "foundation/NotificationCenter.h"
#include "notifications/NotificationsListModel.h"
#include "notifications/PushActionAllowList.h"
#include "shell/BaseViewController.h"

#include <any>
#include <memory>
#include <string_view>
#include <vector>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace korvex {

class NotificationRowView;

// The Notifications tab: the stored in-app notifications, and the five push actions,
// which it answers once its view has loaded. Each action checks its object against the
// allow-lists before it opens, starts or sends anything.
class NotificationsController final : public BaseViewController {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NotificationsController)
public:
    // These texts serve twice: as the names posted and observed, and as the strings that
    // callToAction() compares a button's action with. Changing one cuts off notifications that
    // carry the old text.
    static constexpr std::string_view OpenUrlPushNotification = "OpenUrlPushNotification";
    static constexpr std::string_view OpenAppPushNotification = "OpenAppPushNotification";
    static constexpr std::string_view OpenScreenPushNotification = "OpenScreenPushNotification";
    static constexpr std::string_view OpenMemberAreaPushNotification =
        "OpenMemberAreaPushNotification";
    static constexpr std::string_view QuickConnectPushNotification = "QuickConnectPushNotification";
    static constexpr const char* seguePreferences = "seguePreferences";

    // The model must not be null, since the methods use it without a check.
    explicit NotificationsController(
        std::unique_ptr<NotificationsListModel> model = NotificationsListModel::makeDefault(),
        PushActionAllowList allowList = PushActionAllowList::standard(), QObject* parent = nullptr);
    ~NotificationsController() override;

    NotificationsListModel& model() const { return *model_; }
    // The pointers are good only until the next reload(), which replaces the rows.
    const std::vector<NotificationRowView*>& rows() const { return rows_; }
    QScrollArea* listView() const { return list_; }
    QWidget* emptyView() const { return empty_; }

    void openURL(const foundation::Notification& notification);
    void openApp(const foundation::Notification& notification);
    void openScreen(const foundation::Notification& notification);
    void openMemberArea(const foundation::Notification& notification);
    void quickConnect(const foundation::Notification& notification);
    // Rebuilds the list from the store.
    void reload();

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;

private:
    void callToAction(const std::string& action, const std::string& value);
    void closeRow(const std::string& id);

    std::unique_ptr<NotificationsListModel> model_;
    PushActionAllowList allowList_;
    // Declared after model_ and allowList_, so the tokens are destroyed before the members their
    // callbacks use.
    std::vector<foundation::ObserverToken> observers_;
    std::vector<NotificationRowView*> rows_;
    QScrollArea* list_ = nullptr;
    // Also tells reload() whether the view has been built.
    QVBoxLayout* listColumn_ = nullptr;
    QWidget* empty_ = nullptr;
};

}  // namespace korvex
