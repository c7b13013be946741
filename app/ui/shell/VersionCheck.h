#pragma once

#include "api/NetworkingProtocol.h"
#include "foundation/AppPreferences.h"
#include "foundation/Error.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvex {

// The backend's answer to "which version is newest" and what the app makes of it.
struct CheckUpdateVersionModel {
    std::string device;
    std::string version;
    std::optional<std::string> release_note_url;

    static CheckUpdateVersionModel decode(const nlohmann::json& json);
    static std::span<const std::string_view> jsonKeys();
    nlohmann::json encode() const;
};

// The object of "VersionCheckApiResponded".
struct VersionCheckReply {
    bool silent = false;
    CheckUpdateVersionModel version;
};

struct VersionCheck {
    static constexpr std::string_view VersionCheckApiResponded = "VersionCheckApiResponded";
    using Completion = std::function<void(foundation::Expected<CheckUpdateVersionModel>)>;

    // Posts the reply to the start-up model, then records it as the available update.
    static void handleVersionCheck(foundation::Expected<CheckUpdateVersionModel> result, bool silent,
                                   AppPreferences appPreferences, const Completion& completion);
    static void request(NetworkingProtocol& networking, bool silent, Completion completion = {});
};

}  // namespace korvex
