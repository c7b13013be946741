#pragma once

// What a connection's screens share: the stores and the engine they read, and the
// feedback question they may ask about the connection. One type for both, so every
// screen that includes it means the same thing by the name.

#include <memory>
#include <string_view>

#include "engine/Kelvo.h"
#include "foundation/AppPreferences.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/User.h"

namespace korvex {

struct ConnectionModel {
    struct Feedback {
        enum class FeedbackType { DO, Rating };
        FeedbackType type = FeedbackType::DO;
    };
    static std::string_view rawValue(Feedback::FeedbackType type);

    PreservedPreferences preservedPreference;
    AppPreferences appPreference;
    std::shared_ptr<Kelvo> kelvo;
    User user;
    int range = 20;
};

}  // namespace korvex
