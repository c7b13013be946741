#pragma once

#include "appkit/SingleInstance.h"

#include <QStringList>

#include <optional>

namespace korvex {

// One app per session. The app's start calls `claim` once the Qt application exists and
// before any window is made.
class AppInstance final {
public:
    static constexpr const char* scheme = "korvexvpn";

    // Empty: this process runs the app. Otherwise the start handed its `korvexvpn:` address
    // (if any) to the running app, which came forward, and should end with this exit code.
    static std::optional<int> claim(const QStringList& arguments);
    // The running app's instance: its addressReceived signal carries the addresses later
    // starts were given. Null before `claim` or when there was no session bus.
    static appkit::SingleInstance* shared();
};

}  // namespace korvex
