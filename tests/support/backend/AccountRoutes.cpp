/*
 * Answers two fixed account paths with canned replies: a JSON envelope holding a referral link,
 * and a small HTML page for a known add-on. Other paths give nullopt, which tells the caller that
 * no reply was made here.
 */
#include "support/backend/AccountRoutes.h"

#include "support/backend/LocalBackend.h"

#include <map>
#include <string>

namespace support {

// Matches on the path alone, so the request method makes no difference.
std::optional<ScriptedResponse> accountReply(const RecordedRequest& request) {
    if (request.path == "/refer-a-friend/customer_id")
        return LocalBackend::json(
            200, LocalBackend::envelope(200, "OK", nlohmann::json{{"url", demoReferralLink}}));
    if (request.path == "/applinks/addon-details") {
        static const std::map<std::string, std::string> titles{
            {"dedicated-ip", "Dedicated IP"},
            {"port-forwarding", "Port Forwarding"},
            {"pwm", "Password Manager"}};
        const auto addon = request.params.find("addon");
        // A missing addon parameter and an unknown one both end at titles.end() and get the 404,
        // whereas "pwm" yields the "Password Manager" page.
        const auto title =
            addon == request.params.end() ? titles.end() : titles.find(addon->second);
        if (title == titles.end())
            return ScriptedResponse{
                .status = 404, .body = "no such add-on", .contentType = "text/plain"};
        return ScriptedResponse{
            .status = 200,
            .body = "<!doctype html><html><head><title>" + title->second +
                    "</title></head><body style=\"font-family: sans-serif; color: #fff; "
                    "background: #353b69\">"
                    "<h2>" +
                    title->second +
                    "</h2><p>Add it to your KorvexVPN account from the member area.</p>"
                    "</body></html>",
            .contentType = "text/html"};
    }
    return std::nullopt;
}

}  // namespace support
