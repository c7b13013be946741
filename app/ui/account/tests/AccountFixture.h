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
#include "appkit/ViewController.h"
#include "appkit/Window.h"
#include "appkit/testing/WebTesting.h"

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
    bool waitFor(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(20)) {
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
    QString opened() const { return desktop_.openedAddresses(); }

    appkit::testing::DesktopFolders desktop_{true};
    std::unique_ptr<appkit::Window> window_;
};

}  // namespace korvex::testing
