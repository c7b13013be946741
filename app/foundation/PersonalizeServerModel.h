#pragma once

#include <string_view>

#include "foundation/AppPreferences.h"
#include "foundation/PersonalizeServer.h"
#include "foundation/PreservedPreferences.h"

namespace korvex {

// Liked and disliked marks of the servers the last connections dialled, per
// location code of the last connection's server.
struct PersonalizeServerModel {
    using PersonalizeServer = korvex::PersonalizeServer;

    PreservedPreferences preservedPreference;
    AppPreferences appPreference;

    // Over the standard stores.
    static PersonalizeServerModel makeStandard();

    // While personalisation is on, marks the server under the last connection's
    // location code: any earlier mark of it goes, the new one is appended.
    void recordLastServerFeedback(std::string_view identifier, bool liked);
    bool lastServerLiked() const;

    // Whether the first liked/disliked entry stored under the last connection's
    // location code is a like. Only reads.
    static bool isLastServerLiked(const PreservedPreferences& preferences, const AppPreferences& appPreferences);
};

}  // namespace korvex
