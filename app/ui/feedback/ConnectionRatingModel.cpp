/*
 * Turns a reason and a comment into a support ticket, posted through the networking client, and
 * into analytics events that also carry the connection's values. The members are set at
 * construction and the methods keep no state between calls; the tracking methods read the
 * connection afresh. Submitting a ticket tracks nothing by itself, so the caller pairs it with the
 * tracking call that fits the outcome.
 */
#include "feedback/ConnectionRatingModel.h"

#include <array>

#include "api/AppManager.h"
#include "api/Networking.h"
#include "api/ReplyDecoding.h"

namespace korvex {

ConnectionRatingModel::SubmitTicketAPIResponseModel ConnectionRatingModel::SubmitTicketAPIResponseModel::decode(
    const nlohmann::json& json) {
    decoding::object(json, "SubmitTicketAPIResponseModel");
    SubmitTicketAPIResponseModel model;
    model.ticketId = decoding::required<std::int64_t>(json, "ticket_id");
    return model;
}

std::span<const std::string_view> ConnectionRatingModel::SubmitTicketAPIResponseModel::jsonKeys() {
    // Static storage keeps the array alive after the return; a span over a local array would
    // dangle.
    static constexpr std::array<std::string_view, 1> keys{"ticket_id"};
    return keys;
}

ConnectionRatingModel::ConnectionRatingModel(std::shared_ptr<Kelvo> kelvo, EventTracker eventTracker,
                                             std::shared_ptr<NetworkingProtocol> networking, std::string customerId)
    : kelvo_(std::move(kelvo)),
      eventTracker_(std::move(eventTracker)),
      networking_(std::move(networking)),
      customerId_(std::move(customerId)) {}

ConnectionRatingModel ConnectionRatingModel::makeDefault() {
    // The customer id is taken here, once: a model kept for longer goes on sending the id it was
    // built with.
    return {Kelvo::makeDefault(), EventTracker::makeDefault(), Networking::sharedPointer(),
            AppManager::shared().customer_id()};
}

std::string ConnectionRatingModel::ticketMessage(std::string_view reason, std::string_view comment) {
    std::string message = "[" + std::string(reason) + "]";
    // The reason "Slow" with the comment "drops" gives "[Slow] drops"; without a comment it stays
    // "[Slow]", with no trailing blank.
    if (!comment.empty()) message += " " + std::string(comment);
    return message;
}

nlohmann::json ConnectionRatingModel::ticketParameters(std::string_view reason, std::string_view comment) const {
    return {{"message", ticketMessage(reason, comment)}, {"uuid", customerId_}};
}

void ConnectionRatingModel::submitTicket(std::string_view reason, std::string_view comment,
                                         Completion completion) const {
    if (!networking_) {
        // Without a client the completion runs before this method returns, so the caller must have
        // its own state ready before the call.
        completion(foundation::fail(foundation::Error("KorvexVPN", -1, "No backend client.")));
        return;
    }
    networking_->post<SubmitTicketAPIResponseModel>(Endpoint::SubmitTicket, ticketParameters(reason, comment),
                                                    std::nullopt, std::move(completion));
}

EventProperties ConnectionRatingModel::sessionProperties(const Kelvo::ConnectionInfo& info, std::string_view reason,
                                                         std::string_view comment, bool submit) {
    // Absent optional values go out as empty strings, so the set of keys stays the same whatever
    // the connection knows.
    return {
        {"server_ip", info.connectedIp.value_or("")},
        {"server_dns", info.connectionDns.value_or("")},
        {"selected_protocol_name", info.selectedProtocol},
        {"dialed_protocol_name", info.dialedProtocol.value_or("")},
        {"type", std::string("rating")},
        {"prompt-type", std::string("in-session")},
        {"reason", std::string(reason)},
        {"comment", std::string(comment)},
        {"submit", submit},
    };
}

void ConnectionRatingModel::trackFeedbackSession(std::string_view reason, std::string_view comment,
                                                 bool submit) const {
    // Without an engine the event is still sent, with a default-constructed connection.
    const auto info = kelvo_ ? kelvo_->connectionInfo() : Kelvo::ConnectionInfo{};
    eventTracker_.track(AnalyticsEvent::FeedbackSession, sessionProperties(info, reason, comment, submit));
}

void ConnectionRatingModel::trackFeedbackSessionFailed(std::string_view reason, std::string_view comment) const {
    const auto info = kelvo_ ? kelvo_->connectionInfo() : Kelvo::ConnectionInfo{};
    eventTracker_.track(AnalyticsEvent::FailFeedbackSession, sessionProperties(info, reason, comment, false));
}

}  // namespace korvex
