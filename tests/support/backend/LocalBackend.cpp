#include "support/backend/LocalBackend.h"


#include <array>
#include <stdexcept>
#include <string_view>

#include "crypto/AesGcm.h"
#include "crypto/Base64.h"
#include "crypto/Random.h"
#include "crypto/RsaPrivateKey.h"

namespace support {

namespace {

// Every path the app sends, with whether the default reply wants the bearer.
struct Path {
    std::string_view path;
    bool needsBearer;
};

constexpr std::array paths{
    Path{"/user/login/v3", false},
    Path{"/vpn/account/password", true},
    Path{"/user/profile/v3", true},
    Path{"/ticket/create", true},
    Path{"/deviceapi/getAppContent/v3", true},
    Path{"/user/signup/v3", false},
    Path{"/user/verifyemail/v3", false},
    Path{"/push/register/v3", true},
    Path{"/user/device/token", true},
    Path{"/KorvexVPN/app/latest/version/mac", false},
    Path{"/app/latest/version/ios", false},
    Path{"/user/updateemail/v3", true},
    Path{"/user/ipaddress/v3", true},
    Path{"/user/dedicatedipdetail/v3", true},
    Path{"/user/killsession/v3", true},
    Path{"/user/setdesiredoutcome/v3", true},
    Path{"/refer-a-friend/customer_id", true},
    Path{"/user/portforwarding/v3", true},
    Path{"/user/firestoretoken/v3", true},
    Path{"/user/accountstatus/v3", true},
    Path{"/device/setupotherdevices/v3", true},
    Path{"/notification/markread/v3", true},
    Path{"/notification/delete/v3", true},
    Path{"/user/migrateemail/v3", true},
    Path{"/user/importtoken", true},
    Path{"/mac-2.0/packages/QA/KorvexVPN.pkg", false},
    Path{"/mac-2.0/packages/Alpha/KorvexVPN.pkg", false},
    Path{"/mac-2.0/packages/Beta/KorvexVPN.pkg", false},
    Path{"/apps/mac/KorvexVPN.pkg", false},
    Path{"/oauth2/userinfo", true},
    Path{"/user/profile", true},
    Path{"/auth/token", false},
    Path{"/mac-2.0/assets/v1/remoteconfig", false},
    Path{"/refresh/token", false},
};

foundation::Data bytesOfHex(std::string_view hex) {
    if (hex.size() % 2 != 0) throw std::invalid_argument("LocalBackend: odd hex length");
    foundation::Data out;
    for (std::size_t i = 0; i < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

std::string randomText(std::string_view prefix) {
    auto bytes = crypto::randomBytes(12);
    return std::string(prefix) + (bytes ? crypto::base64Encode(*bytes) : std::string("fallback"));
}

ScriptedResponse unauthorized() {
    return LocalBackend::json(401, LocalBackend::envelope(401, "Unauthorized"));
}

}  // namespace

LocalBackend::LocalBackend(const CertificateFiles& serverCertificate, BackendKeys keys, DemoAccount account)
    : keys_(std::move(keys)), account_(std::move(account)), server_(serverCertificate) {
    for (const auto& entry : paths) {
        for (const char* method : {"GET", "POST"})
            server_.route(method, std::string(entry.path), [this](const RecordedRequest& request) { return respond(request); });
    }
}

LocalBackend::~LocalBackend() { server_.stop(); }

std::string LocalBackend::host() const { return "127.0.0.1:" + std::to_string(server_.port()); }

void LocalBackend::script(const std::string& path, std::vector<ScriptedResponse> replies) {
    std::lock_guard lock(mutex_);
    auto& queue = scripts_[path];
    for (auto& reply : replies) queue.push_back(std::move(reply));
}

std::size_t LocalBackend::scriptedLeft(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = scripts_.find(path);
    return it == scripts_.end() ? 0 : it->second.size();
}

std::vector<RecordedRequest> LocalBackend::received(const std::string& path) const {
    std::vector<RecordedRequest> matching;
    for (auto& request : server_.requests())
        if (request.path == path) matching.push_back(std::move(request));
    return matching;
}

IssuedTokens LocalBackend::issueTokens() {
    IssuedTokens tokens;
    tokens.accessToken = randomText("at-");
    tokens.refreshToken = randomText("rt-");
    std::lock_guard lock(mutex_);
    ++issued_;
    tokens_ = tokens;
    return tokens;
}

std::string LocalBackend::currentAccessToken() const {
    std::lock_guard lock(mutex_);
    return tokens_ ? tokens_->accessToken : std::string();
}

std::size_t LocalBackend::refreshCount() const {
    std::lock_guard lock(mutex_);
    return refreshes_;
}

nlohmann::json LocalBackend::envelope(std::int64_t code, const std::string& message, std::optional<nlohmann::json> body) {
    nlohmann::json reply{{"header", {{"response_code", code}, {"message", message}}}};
    if (body) reply["body"] = std::move(*body);
    return reply;
}

ScriptedResponse LocalBackend::json(int status, const nlohmann::json& body) {
    return ScriptedResponse{.status = status, .body = body.dump()};
}

std::string LocalBackend::encryptedCode(const IssuedTokens& tokens) const {
    return encryptedCode(nlohmann::json{{"oem-at", tokens.accessToken},
                                        {"oem-rt", tokens.refreshToken},
                                        {"oem-type", tokens.tokenType},
                                        {"oem-ate", tokens.accessTokenExpiry},
                                        {"oem-rte", tokens.refreshTokenExpiry},
                                        {"customer_id", tokens.customerId}});
}

std::string LocalBackend::encryptedCode(const nlohmann::json& authObject) const {
    const auto key = bytesOfHex(keys_.aesKeyHex);
    const auto iv = bytesOfHex(keys_.aesIvHex);
    const auto plain = authObject.dump();
    auto sealed = crypto::AesGcm::seal(key, iv, std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
    if (!sealed) throw std::runtime_error("LocalBackend: cannot seal the token reply");
    return crypto::base64Encode(*sealed);
}

ScriptedResponse LocalBackend::tokenReply(const IssuedTokens& tokens) const {
    return json(200, envelope(200, "OK", nlohmann::json{{"code", encryptedCode(tokens)}}));
}

std::string LocalBackend::encryptedPassword(const std::string& password) const {
    auto der = crypto::base64Decode(keys_.rsaPrivateKeyDerBase64);
    if (!der) throw std::runtime_error("LocalBackend: the RSA key is not base64");
    auto key = crypto::RsaPrivateKey::fromDer(*der);
    if (!key) throw std::runtime_error("LocalBackend: the RSA key does not load");
    auto sealed = key->encryptPkcs1(std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()));
    if (!sealed) throw std::runtime_error("LocalBackend: cannot encrypt the password");
    return crypto::base64Encode(*sealed);
}

nlohmann::json LocalBackend::demoProfile() const {
    return nlohmann::json{{"client_id", 1001},
                          {"client_name", account_.clientName},
                          {"email", account_.email},
                          {"phone_number", ""},
                          {"signup_date", "2024-01-15"},
                          {"billing_cycle", "Annually"},
                          {"expiry_date", "2030-01-15"},
                          {"billing_plan", "Premium"},
                          {"status", "active"},
                          {"client_type", "paid"},
                          {"payment_gateway", {{"name", "demo"}, {"recurring_gateway", 1}, {"auto_recurring", 1}}},
                          {"active_addons", nlohmann::json::array()},
                          {"vpn_username", account_.vpnUsername}};
}

bool LocalBackend::bearerAccepted(const RecordedRequest& request) const {
    const auto bearer = request.header("Authorization");
    std::lock_guard lock(mutex_);
    return tokens_ && bearer && *bearer == "Bearer " + tokens_->accessToken;
}

ScriptedResponse LocalBackend::respond(const RecordedRequest& request) {
    {
        std::lock_guard lock(mutex_);
        auto it = scripts_.find(request.path);
        if (it != scripts_.end() && !it->second.empty()) {
            auto reply = std::move(it->second.front());
            it->second.pop_front();
            return reply;
        }
    }
    if (auto reply = demoReply(request)) return *reply;
    return json(404, envelope(404, "Not Found"));
}

std::optional<ScriptedResponse> LocalBackend::demoReply(const RecordedRequest& request) {
    const auto& path = request.path;
    for (const auto& entry : paths)
        if (entry.path == path && entry.needsBearer && !bearerAccepted(request)) return unauthorized();

    if (path == "/auth/token") return tokenReply(issueTokens());
    if (path == "/refresh/token") {
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        std::string offered;
        if (body.is_object() && body.contains("refresh_token") && body["refresh_token"].is_string())
            offered = body["refresh_token"].get<std::string>();
        {
            std::lock_guard lock(mutex_);
            if (!tokens_ || offered != tokens_->refreshToken) return unauthorized();
            ++refreshes_;
        }
        return tokenReply(issueTokens());
    }
    if (path.find("app/latest/version") != std::string::npos)
        return json(200, {{"body", {{"device", "mac"}, {"version", "1.0.0"}, {"release_note_url", ""}}}});
    if (path == "/user/profile" || path == "/oauth2/userinfo") return json(200, {{"body", demoProfile()}});
    if (path == "/vpn/account/password")
        return json(200, {{"body", {{"password", encryptedPassword(account_.vpnPassword)}}}});
    if (path.ends_with(".pkg"))
        return ScriptedResponse{.status = 200,
                                .headers = {{"Content-Disposition", "attachment; filename=\"KorvexVPN.pkg\""}},
                                .body = std::string(64 * 1024, 'K'),
                                .contentType = "application/octet-stream"};
    if (path == "/mac-2.0/assets/v1/remoteconfig") return json(200, nlohmann::json::object());
    if (path == "/user/profile/v3") return json(200, envelope(200, "OK", demoProfile()));
    return json(200, envelope(200, "OK", nlohmann::json::object()));
}

}  // namespace support
