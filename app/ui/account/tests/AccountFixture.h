#pragma once

// The account pages against the local backend: a signed-in demo account, the pages in a
// real window, the desktop's opener with a stand-in browser that records what it is given,
// and both the app's main queue and Qt's events pumped together.

#include <QCoreApplication>
#include <QEvent>
#include <QPushButton>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "SignInFixture.h"
#include "analytics/Client.h"
#include "appkit/ViewController.h"
#include "appkit/Window.h"
#include "appkit/Workspace.h"
#include "appkit/testing/WebTesting.h"
#include "foundation/AnalyticsClientTracking.h"

namespace korvex::testing {

class AccountFixture : public SignInFixture {
protected:
    void SetUp() override {
        SignInFixture::SetUp();
        signIn();
        auto user = User::makeStandard();
        user.setIsUserNotMigratedToFA(false);
        user.setVpnUsername(backend_->account().vpnUsername);
        user.setLoggedIn(true);
        window_ = std::make_unique<appkit::Window>();
        window_->setContentSize({400, 600});
    }
    void TearDown() override {
        window_.reset();
        pump();
        SignInFixture::TearDown();
    }

    void pump() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            loop_->runUntilIdle();
        }
    }
    // Real time bound: replies and pages arrive from other threads and processes.
    bool waitFor(const std::function<bool()>& done,
                 std::chrono::seconds bound = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < end) {
            pump();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }
    void show(appkit::ViewController& page) {
        window_->setContentView(page.view());
        window_->show();
        pump();
    }
    void click(const char* name) {
        auto* button = window_->findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        button->click();
        pump();
    }
    // The signed-in VPN user's own settings, which have no setters of their own.
    template <class T>
    void setPreserved(const std::string& name, T value) {
        (void)defaults_->set(backend_->account().vpnUsername + "." + name, value);
    }
    // The app's analytics client, sending to the local backend's ingestion route.
    void startAnalytics() {
        // The desktop folders moved the configuration home; the secrets go where the app looks.
        const auto secrets =
            std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "KorvexVPN" / "secrets.plist";
        std::filesystem::create_directories(secrets.parent_path());
        auto bytes = foundation::PropertyList::encode(
                         foundation::Dictionary{{"rsaPrivateKey", keys_.rsaPrivateKeyDerBase64},
                                                {"aesKey", keys_.aesKeyHex},
                                                {"aesIV", keys_.aesIvHex},
                                                {"memberAreaConstant", std::string(appConstant)},
                                                {"analyticsToken", std::string("KvTest")},
                                                {"analyticsHost", "https://" + backend_->host()}},
                         foundation::PropertyListFormat::XML)
                         .value();
        foundation::writeFileAtomically(secrets, bytes, 0600).value();
        const auto made = AnalyticsClientTracking::initializeMain(networking_->sharedClient(),
                                                                  std::chrono::hours(1));
        ASSERT_TRUE(made) << made.error().localizedDescription();
    }
    // The event names that reached the ingestion route, in order.
    std::vector<std::string> ingested() {
        // The client answers on the main queue, which this test pumps itself.
        bool flushed = false;
        analytics::Client::mainInstance()->flush([&flushed] { flushed = true; });
        EXPECT_TRUE(waitFor([&] { return flushed; }));
        std::vector<std::string> names;
        for (const auto& request : backend_->received("/track")) {
            const auto batch = nlohmann::json::parse(request.body, nullptr, false);
            if (!batch.is_array()) continue;
            for (const auto& event : batch)
                if (event.contains("event")) names.push_back(event["event"].get<std::string>());
        }
        return names;
    }
    QString opened() const { return desktop_.openedAddresses(); }
    // What was opened since `before`, besides a sentinel opened now by the same road: the
    // browser is a program of its own, so an address handed over before the sentinel has
    // arrived by the time the sentinel has.
    QString openedSince(const QString& before) {
        const QString sentinel = QStringLiteral("https://sentinel.invalid/");
        if (!appkit::Workspace::shared().openURL(QUrl(sentinel))) return QStringLiteral("<sentinel refused>");
        if (!waitFor([&] { return opened().contains(sentinel + QLatin1Char('\n')); }))
            return QStringLiteral("<sentinel never arrived>");
        return opened().mid(before.size()).remove(sentinel + QLatin1Char('\n'));
    }

    appkit::testing::DesktopFolders desktop_{true};
    std::unique_ptr<appkit::Window> window_;
};

}  // namespace korvex::testing
