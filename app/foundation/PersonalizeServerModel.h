#pragma once

#include "foundation/AppPreferences.h"
#include "foundation/PersonalizeServer.h"
#include "foundation/PreservedPreferences.h"

namespace korvex {

struct PersonalizeServerModel {
    using PersonalizeServer = korvex::PersonalizeServer;

    // Whether the first liked/disliked entry stored under the last connection's
    // location code is a like. Only reads.
    static bool isLastServerLiked(const PreservedPreferences& preferences, const AppPreferences& appPreferences);
};

}  // namespace korvex
