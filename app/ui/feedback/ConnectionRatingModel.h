#pragma once

// What the connection rating sheet sends: the short ticket through the support
// route and the two analytics events of an answered or failed rating.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "api/NetworkingProtocol.h"
#include "engine/Kelvo.h"
#include "foundation/Error.h"
#include "foundation/EventTracker.h"

namespace korvex {

class ConnectionRatingModel final {
public:
    // The ticket route's reply to a rating; the sheet does not use its number.
    struct SubmitTicketAPIResponseModel {
        std::int64_t ticketId = 0;

        static SubmitTicketAPIResponseModel decode(const nlohmann::json& json);
        static std::span<const std::string_view> jsonKeys();
    };
    using Completion = std::function<void(foundation::Expected<SubmitTicketAPIResponseModel>)>;

    ConnectionRatingModel(std::shared_ptr<Kelvo> kelvo, EventTracker eventTracker,
                          std::shared_ptr<NetworkingProtocol> networking, std::string customerId);
    static ConnectionRatingModel makeDefault();

    // "[reason]", then a blank and the comment when the comment is not empty (blanks count).
    static std::string ticketMessage(std::string_view reason, std::string_view comment);
    nlohmann::json ticketParameters(std::string_view reason, std::string_view comment) const;
    // The completion runs once, on the main queue.
    void submitTicket(std::string_view reason, std::string_view comment, Completion completion) const;

    void trackFeedbackSession(std::string_view reason, std::string_view comment, bool submit) const;
    void trackFeedbackSessionFailed(std::string_view reason, std::string_view comment) const;
    // Exactly the rating events' keys, with the connection's values.
    static EventProperties sessionProperties(const Kelvo::ConnectionInfo& info, std::string_view reason,
                                             std::string_view comment, bool submit);

    const std::shared_ptr<Kelvo>& kelvo() const { return kelvo_; }

private:
    std::shared_ptr<Kelvo> kelvo_;
    EventTracker eventTracker_;
    std::shared_ptr<NetworkingProtocol> networking_;
    std::string customerId_;
};

}  // namespace korvex
