/*
 * Checks the version text of the main view and follows a click on its feedback button to the two
 * places it ends up: the analytics and the URL opener. Both are replaced by recorders, so no event
 * is sent and no browser opens. The click is followed by a run of the main loop before the records
 * are read.
 */
#include "ShellFixture.h"

#include "appkit/Workspace.h"
#include "engine/KorvexVPNService.h"
#include "foundation/EventTracking.h"
#include "shell/MainViewController.h"

#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QUrlQuery>

#include <memory>
#include <string>
#include <vector>

namespace korvex::test {
namespace {

// Notes the name of each tracked event and whether it carried any properties; absent and empty
// properties count the same. The other calls have no effect.
class TrackedNames final : public EventTracking {
public:
    void setUseIPAddressForGeoLocation(bool) override {}
    void timeEvent(std::string_view) override {}
    void track(std::string_view event, std::optional<foundation::Dictionary> properties, std::optional<bool>) override {
        names.emplace_back(event);
        withProperties.push_back(properties && !properties->empty());
    }
    void identify(std::string_view, bool, std::function<void()>) override {}
    void registerSuperProperties(const foundation::Dictionary&) override {}
    void clearSuperProperties() override {}
    void reset(std::function<void()>) override {}
    std::vector<std::string> names;
    std::vector<bool> withProperties;
};

class MainViewControllerTest : public ShellFixture {
protected:
    // Both hooks are shared by the whole process, so the destructor has to take them back before
    // opened_ is gone. Returning true reports the address as opened.
    MainViewControllerTest() {
        KorvexVPNService::installAnalytics(analytics_);
        appkit::Workspace::shared().setURLOpener([this](const QUrl& url) {
            opened_.push_back(url);
            return true;
        });
    }
    ~MainViewControllerTest() override {
        appkit::Workspace::shared().setURLOpener({});
        KorvexVPNService::installAnalytics(nullptr);
    }

    std::shared_ptr<TrackedNames> analytics_ = std::make_shared<TrackedNames>();
    std::vector<QUrl> opened_;
};

TEST_F(MainViewControllerTest, ShowsTheVersionAndSubmitsFeedbackToItsPage) {
    MainViewController controller;
    EXPECT_EQ(controller.versionString(), "1.0.0 (1)");
    auto* view = controller.view();
    ASSERT_NE(view, nullptr);
    auto* label = view->findChild<QLabel*>("versionLabel");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "1.0.0 (1)");
    auto* button = view->findChild<QPushButton*>("submitFeedbackButton");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "Submit Feedback");

    button->click();
    runUntilIdle();
    EXPECT_EQ(analytics_->names, std::vector<std::string>{"app_submit_feedback"});
    // One false entry: the event was tracked once and without properties.
    EXPECT_EQ(analytics_->withProperties, std::vector<bool>{false});
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0].host(), "apps.korvexvpn.com");
    EXPECT_EQ(opened_[0].path(), "/applinks/feedback");
    EXPECT_EQ(QUrlQuery(opened_[0]).queryItemValue("platform"), "mac");
}

}  // namespace
}  // namespace korvex::test
