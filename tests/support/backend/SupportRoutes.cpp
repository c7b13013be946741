/*
 * Supplies the default replies for opening a ticket, checking VPN credentials and showing the FAQ
 * pages. LocalBackend::demoReply calls supportReply after its bearer check and before its own
 * branches, and a path not handled here yields nothing so that the search goes on. Refusals on the
 * JSON routes travel as codes inside the envelope with HTTP status 200.
 */
#include "support/backend/LocalBackend.h"

#include <atomic>

namespace support {

namespace {

// Gives an empty string for a body that did not parse, a missing key or a value that is not a
// string, so the routes need no error path of their own for bad JSON.
std::string field(const nlohmann::json& body, const char* key) {
    if (!body.is_object() || !body.contains(key) || !body[key].is_string()) return {};
    return body[key].get<std::string>();
}

// Inserts title, body and style as they are, so callers pass ready markup. The style element is
// left out when no style is given.
ScriptedResponse page(const std::string& title, const std::string& body, const std::string& style = {}) {
    return ScriptedResponse{.status = 200,
                            .body = "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title +
                                    "</title>" + (style.empty() ? std::string() : "<style>" + style + "</style>") +
                                    "</head><body>" + body + "</body></html>",
                            .contentType = "text/html; charset=utf-8"};
}

}  // namespace

// The support screens' routes: tickets, the VPN credential check and the two FAQ pages.
std::optional<ScriptedResponse> LocalBackend::supportReply(const RecordedRequest& request) {
    const auto& path = request.path;
    if (path == "/ticket/create") {
        // Static, so all backends in one process share the numbering, and a second backend does
        // not start again at 1000.
        static std::atomic<int> next{1000};
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (field(body, "message").empty()) return json(200, envelope(422, "The message is missing."));
        // Braced lists are evaluated left to right, so the increment comes after both loads: the
        // first ticket has id 1000, ticket_id 1000 and tid "KV-1000", and the next begins at 1001.
        return json(200, envelope(200, "OK",
                                  nlohmann::json{{"result", "success"},
                                                 {"id", next.load()},
                                                 {"ticket_id", next.load()},
                                                 {"tid", "KV-" + std::to_string(next++)}}));
    }
    if (path == "/user/login/v3") {
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        // Compares with the VPN user name and password, not with the e-mail and login password
        // that the sign-in form takes.
        if (field(body, "username") != account_.vpnUsername || field(body, "password") != account_.vpnPassword)
            return json(200, envelope(1003, "Invalid credentials."));
        const nlohmann::json vpnUser{{"username", account_.vpnUsername}, {"status", "active"},
                                     {"billing_cycle", "12"},            {"payment_gateway", "card"},
                                     {"expiry_date", "2030-01-15"},      {"expiry_reason", ""},
                                     {"hosting_id", "1"}};
        return json(200, envelope(200, "OK",
                                  nlohmann::json{{"client_id", 1001},
                                                 {"uuid", "demo-uuid"},
                                                 {"is_migrated", true},
                                                 {"vpn_usernames", nlohmann::json::array({vpnUser})},
                                                 {"method", "email"},
                                                 {"token", "demo-firestore"}}));
    }
    if (path == "/faq")
        return page("KorvexVPN FAQ",
                    "<h1 id=\"faq\">Frequently asked questions</h1>"
                    "<p><a id=\"article\" href=\"/faq/article\">How do I connect?</a></p>"
                    "<p><a id=\"outside\" href=\"https://www.korvexvpn.test/help\">Help centre</a></p>");
    if (path == "/faq/article") return page("Connecting", "<h1 id=\"article\">Connecting</h1>");
    // The dark variant of the FAQ page, which shares the article link but has no link to another
    // host.
    if (path == "/mac-faq")
        return page("KorvexVPN FAQ (dark)",
                    "<h1 id=\"faq\">Frequently asked questions</h1>"
                    "<p><a id=\"article\" href=\"/faq/article\">How do I connect?</a></p>",
                    "body{color:#eee;background:#1d2046;font-family:sans-serif}a{color:#aab4ff}");
    return std::nullopt;
}

}  // namespace support
