#include "ShellFixture.h"

#include "appkit/Alert.h"
#include "appkit/Strings.h"
#include "appkit/Window.h"
#include "appkit/testing/SheetProbe.h"
#include "engine/Kelvo.h"
#include "engine/KelvoDataFetcher.h"
#include "engine/KorvexVPNService.h"
#include "foundation/AppPreferences.h"
#include "foundation/DeferredStore.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/User.h"
#include "foundation/UserDefaultsCoding.h"
#include "kelvosdk/testing/KelvoControl.h"
#include "kelvosdk/KelvoManager.h"
#include "shell/InitialModel.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvex::test {
namespace {

// Builds a country with one protocol and one loopback data center. The emplace() call makes the
// city list present but empty, which differs from having no list.
kelvosdk::KelvoCountry sdkCountry(const std::string& code, const std::string& name) {
    kelvosdk::KelvoCountry country;
    country.country = code;
    country.name = name;
    country.iso_code = code;
    country.protocols = std::vector<kelvosdk::KelvoProtocol>{kelvosdk::KelvoProtocol("UDP")};
    country.cities.emplace();
    country.dataCenters = std::vector<kelvosdk::KelvoDatacenters>{{1, "127.0.0.1", 0, std::nullopt}};
    return country;
}

// The launch as the app runs it: the SDK stand-in set up by the core set-up, the model
// built later by the root scene.
class LaunchModelTest : public ShellFixture {
protected:
    LaunchModelTest() {
        setenv("KORVEX_RUNTIME_DIR", dir_.c_str(), 1);
        kelvosdk::KelvoControl::reset();
        kelvosdk::KelvoControl::simulateDials();
        window_ = std::make_unique<appkit::Window>();
        window_->show();
        runUntilIdle();
    }
    ~LaunchModelTest() override {
        model_.reset();
        kelvosdk::KelvoControl::drain();
        runUntilIdle();
        window_.reset();
        kelvosdk::KelvoControl::reset();
        unsetenv("KORVEX_RUNTIME_DIR");
    }

    // Looked up on each call because a reset or a new set-up can change the shared instance. The
    // engine's lambdas accept null and then report status 0 or not initialized.
    static std::shared_ptr<kelvosdk::KelvoManager> manager() { return kelvosdk::KelvoManager::sharedInstance(); }
    // Draining lets the SDK's thread finish, and running the loop then delivers what it queued for
    // the main thread. A failed ASSERT leaves only this helper, not the test that called it.
    void initializeSDK() {
        Kelvo::initializeSDK(User::makeStandard());
        ASSERT_TRUE(kelvosdk::KelvoControl::drain());
        runUntilIdle();
    }
    // The engine as the app wires it, with the connects and location loads recorded.
    void makeModel() {
        InitialModel::Engine engine;
        engine.currentVPNStatus = [] {
            const auto m = manager();
            return m ? m->getCurrentVPNStatus() : std::int64_t{0};
        };
        engine.refreshRecommendedLocation = [] {};
        engine.fetchLocations = [this] { ++fetches_; };
        engine.connectToServer = [this](const InitialModel::ConnectRequest& r) { connects_.push_back(r); };
        // Lets a model built late find out that the SDK is already up, since it missed the
        // announcement.
        engine.sdkInitialized = [] {
            const auto m = manager();
            return m && m->isInitialized();
        };
        model_ = std::make_unique<InitialModel>(AppPreferences::makeStandard(), User::makeStandard(),
                                                PreservedPreferences::makeStandard(), std::move(engine));
    }
    // Empty when no sheet is attached or when the sheet is not an alert, which is how a test sees
    // that nothing was shown.
    QString sheetTitle() {
        runUntilIdle();
        appkit::Window* sheet = appkit::testing::sheetOn(window_.get());
        appkit::Alert* alert = sheet ? appkit::Alert::forWindow(sheet) : nullptr;
        return alert ? alert->messageText() : QString();
    }
    void endSheet() {
        if (auto* sheet = window_->attachedSheet()) window_->endSheet(sheet);
        runUntilIdle();
    }

    std::unique_ptr<appkit::Window> window_;
    std::unique_ptr<InitialModel> model_;
    // The announcement arrives on the SDK's thread.
    std::atomic<int> fetches_ = 0;
    std::vector<InitialModel::ConnectRequest> connects_;
};

// Covers both orders of start-up. With the SDK ready first, building the model already loads the
// locations once; otherwise the count stays 0 until the announcement. Either way the connect
// follows three seconds later.
TEST_F(LaunchModelTest, AutoConnectRunsWhetherTheSdkWasReadyBeforeOrAfterTheModel) {
    for (const bool readyFirst : {true, false}) {
        SCOPED_TRACE(readyFirst ? "ready before the model" : "ready after the model");
        // Without this the second round would find the SDK still ready from the first and test the
        // same order twice.
        kelvosdk::KelvoControl::reset();
        model_.reset();
        connects_.clear();
        fetches_ = 0;
        User::makeStandard().setStatus(User::Status::Active);
        auto preserved = PreservedPreferences::makeStandard();
        preserved.setReconnectOnLaunch(true);
        preserved.setAutoConnectVia(AutoConnectVia::Recommended);
        AppPreferences::makeStandard().setRecommendedServer(
            std::make_shared<Server>("fastest", "fastest", ServerType::FastestServer, "de"));

        if (readyFirst) initializeSDK();
        makeModel();
        EXPECT_EQ(fetches_.load(), readyFirst ? 1 : 0);
        if (!readyFirst) initializeSDK();
        EXPECT_EQ(fetches_.load(), 1);
        advance(2.9);
        EXPECT_TRUE(connects_.empty());
        advance(0.1);
        ASSERT_EQ(connects_.size(), 1u);
        EXPECT_EQ(connects_[0].server->id, "fastest");

        // A further announcement after the connect must not dial again, even when more than the
        // full delay passes.
        center_->post("KelvoSDKInitialized");
        advance(5.0);
        EXPECT_EQ(connects_.size(), 1u) << "once per launch";
    }
}

TEST_F(LaunchModelTest, OnlyTheAccountRefusalsOfAutoConnectShowASheet) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> code;
        const char* title;
    };
    // A null title means that no sheet may appear. Only the first three codes open one; the rest,
    // and a connect without an error, stay quiet.
    const Case cases[] = {
        {"no subscription", 998, "alert.title.error"},
        {"expired", 701, "user.expire.popup.title"},
        {"disabled", 533, "user.disable.popup.title"},
        {"password changed", 999, nullptr},
        {"offline", -1009, nullptr},
        {"already connected", -1001, nullptr},
        {"no error", std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<foundation::Error> error;
        if (c.code) error = foundation::Error("KelvoSDK", *c.code, "refused");
        InitialModel::handleConnectError(error);
        EXPECT_EQ(sheetTitle(), c.title ? appkit::Strings::localized(c.title) : QString());
        // Closes the sheet so that the next row cannot read this row's title.
        endSheet();
    }
}

TEST_F(LaunchModelTest, TheLaunchLocationLoadKeepsTheStoredCountriesUntilTheSdkAnswers) {
    struct Case {
        const char* name;
        std::optional<std::vector<kelvosdk::KelvoCountry>> answer;
        std::vector<std::string> stored;
    };
    // Both rows begin with France stored. A failed load leaves it alone, while an answer replaces
    // the list, so only Germany remains rather than both.
    const Case cases[] = {
        {"the SDK fails", std::nullopt, {"FR"}},
        {"the SDK answers", std::vector<kelvosdk::KelvoCountry>{sdkCountry("DE", "Germany")}, {"DE"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto manager = kelvosdk::KelvoManager::sharedInstanceWithKelvoConfiguration({});
        kelvosdk::KelvoControl control(manager);
        if (c.answer) control.answerCountries(c.answer);
        else control.failCountries(foundation::Error("KelvoSDK", 500, "no inventory"));
        auto preserved = PreservedPreferences::makeStandard();
        // Matches the one protocol that sdkCountry() offers.
        preserved.setSelectedProtocol(VPNProtocol(VPNProtocol::UDP));
        preserved.setCountries({std::make_shared<Server>("FR", "France", ServerType::Country, "FR")});
        AppPreferences::makeStandard().setCountries(std::vector<kelvosdk::KelvoCountry>{sdkCountry("FR", "France")});
        auto fetcher = std::make_shared<KelvoDataFetcher>(preserved, AppPreferences::makeStandard(), manager,
                                                          ErrorSender{}, KorvexVPNService::makeEventTracker(),
                                                          User::makeStandard());
        InitialModel::loadLocations(fetcher);
        // The test gives up its reference while the load may still be running, so the load itself
        // has to keep the fetcher alive until the answer is in.
        fetcher.reset();
        // The order matters: the SDK's thread answers, the main loop handles the answer, and the
        // flush writes the deferred values to the defaults that are decoded next.
        ASSERT_TRUE(kelvosdk::KelvoControl::drain());
        runUntilIdle();
        DeferredStore::flush();
        const auto stored = decodedArray<ServerPointer>(defaults(), preserved.key("countries"));
        ASSERT_TRUE(stored);
        std::vector<std::string> ids;
        for (const auto& server : *stored) ids.push_back(server->id);
        EXPECT_EQ(ids, c.stored);
    }
}

}  // namespace
}  // namespace korvex::test
