#pragma once

// The dashboard's fixture (stores, SDK stand-in, sheets on a real window) with the app's SDK
// set-up, a private runtime folder (no helper or network-extension service answers there
// unless a test starts one) and a recording pkexec first on the PATH.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "DashboardFixture.h"
#include "appkit/Strings.h"
#include "appkit/Workspace.h"
#include "engine/Kelvo.h"
#include "foundation/User.h"
#include "kelvosdk/FirewallManager.h"
#include "preferences/PreferencesScreens.h"

namespace korvex::test {

class PreferencesFixture : public DashboardFixture {
protected:
    PreferencesFixture() {
        signIn();
        const auto run = dir_ / "run";
        const auto bin = dir_ / "bin";
        std::filesystem::create_directories(run);
        std::filesystem::create_directories(bin);
        savedPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("KORVEX_RUNTIME_DIR", run.c_str(), 1);
        ::setenv("PATH", (bin.string() + ":" + savedPath_).c_str(), 1);
        std::ofstream(bin / "pkexec") << "#!/bin/sh\necho \"$@\" >> '" << (dir_ / "pkexec.log").string()
                                      << "'\nexit $(cat '" << (dir_ / "pkexec.status").string()
                                      << "' 2>/dev/null || echo 1)\n";
        std::filesystem::permissions(bin / "pkexec", std::filesystem::perms(0755));
        kelvosdk::FirewallManager::shared().setOptions({});
        Kelvo::initializeSDK(User::makeStandard());
        settle();
        registerPreferencesScreens();
    }
    ~PreferencesFixture() override {
        settle();
        ::setenv("PATH", savedPath_.c_str(), 1);
        ::unsetenv("KORVEX_RUNTIME_DIR");
        kelvosdk::FirewallManager::shared().setOptions({});
    }

    void pkexecAnswers(int status) { std::ofstream(dir_ / "pkexec.status") << status; }
    std::string pkexecCalls() {
        std::ifstream in(dir_ / "pkexec.log");
        return {std::istreambuf_iterator<char>(in), {}};
    }

    std::string savedPath_;
};

}  // namespace korvex::test
