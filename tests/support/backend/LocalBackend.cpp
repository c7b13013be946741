/*
 * Answers the app's HTTPS requests on loopback as the service would, with a demo account behind
 * it. The constructor registers a table of paths for GET and POST, all handled by respond, which
 * sends a scripted reply if one is queued for the path and otherwise asks demoReply. That checks
 * the bearer first, then tries the support routes, the sign-in and token routes, the plain data
 * routes and the account routes, ending in an empty success envelope. Tokens, codes, scripts and
 * counters are shared between handlers and test calls under one non-recursive mutex, so a method
 * holding it must not call another that locks.
 */
#include "support/backend/LocalBackend.h"
#include "support/backend/AccountRoutes.h"


#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <openssl/evp.h>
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

// Read twice: the constructor registers a route for each entry, and demoReply looks the path up
// again to decide on the bearer check. Both uses take the path literally, so a new default reply
// in demoReply also needs its entry here.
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
    Path{"/user/importtoken", false},
    Path{"/mac-2.0/packages/QA/KorvexVPN.pkg", false},
    Path{"/mac-2.0/packages/Alpha/KorvexVPN.pkg", false},
    Path{"/mac-2.0/packages/Beta/KorvexVPN.pkg", false},
    Path{"/apps/mac/KorvexVPN.pkg", false},
    Path{"/apps/mac/KorvexVPN.pkg.sig", false},
    Path{"/oauth2/userinfo", true},
    Path{"/user/profile", true},
    Path{"/auth/token", false},
    Path{"/mac-2.0/assets/v1/remoteconfig", false},
    Path{"/refresh/token", false},
    Path{"/oauth2/authorize", false},
    Path{"/oauth2/register", false},
    Path{"/oauth2/token", false},
    Path{"/realms/KorvexVPN/protocol/openid-connect/auth", false},
    Path{"/v1/accounts:signInWithCustomToken", false},
    Path{"/faq", false},
    Path{"/faq/article", false},
    Path{"/mac-faq", false},
    Path{"/applinks/addon-details", false},
    // The analytics ingestion service, which the demo secrets point the app at.
    Path{"/track", false},
};

// Turns pairs of hex digits into bytes, so "0aff" gives 0x0a and 0xff. An odd length is refused up
// front, because the last digit would have no partner.
foundation::Data bytesOfHex(std::string_view hex) {
    if (hex.size() % 2 != 0) throw std::invalid_argument("LocalBackend: odd hex length");
    foundation::Data out;
    for (std::size_t i = 0; i < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// Twelve bytes make exactly sixteen base64 characters with no padding, so "at-" gives a
// 19-character token. The prefix tells the kinds of token apart in a log or a failed assertion. If
// no random bytes can be had, the text is the prefix and a fixed word, which is no longer unique.
std::string randomText(std::string_view prefix) {
    auto bytes = crypto::randomBytes(12);
    return std::string(prefix) + (bytes ? crypto::base64Encode(*bytes) : std::string("fallback"));
}

// The demo account's firewall policy: every port blocked but a few.
nlohmann::json demoPortForwarding() {
    return nlohmann::json{{"open_all_ports", false},     {"block_all_ports", false},
                          {"block_all_ports_except", true}, {"ports", "8080, 51413"},
                          {"status", "active"},           {"expiry_date", "2030-01-15"}};
}

// Rewrites standard base64 into the unpadded URL alphabet that PKCE challenges use. A 32-byte
// digest encodes to 44 characters ending in one '=', which leaves 43 here.
std::string base64Url(std::span<const std::uint8_t> bytes) {
    auto text = crypto::base64Encode(bytes);
    while (!text.empty() && text.back() == '=') text.pop_back();
    for (auto& c : text) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    return text;
}

// Computes the PKCE S256 transform of a verifier, for identityToken to compare with the challenge
// stored beside the code. The buffer has room for the largest digest OpenSSL produces, so only the
// first length bytes, 32 for SHA-256, are encoded.
std::string s256(const std::string& verifier) {
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return base64Url(std::span(digest.data(), length));
}

// Decodes one form name or value: "a%20b+c" becomes "a b c". A '%' without two hex digits after it
// is kept as it stands, so "100%" comes through unchanged.
std::string percentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            // In form encoding a plus stands for a space; a literal plus arrives as %2B and is
            // decoded by the next branch.
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            // Both characters were checked as hex digits above, so stoi cannot throw here on
            // malformed input.
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            // Skips the two digits just used; the loop's own increment steps past the '%'.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Makes request text fit to stand in the sign-in page, both between tags and inside its
// double-quoted attributes. Each input character is looked at once, so the ampersands of the
// entities it writes are not escaped again.
std::string htmlEscape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// A missing field and an empty one both come back as an empty string, which lets callers reject
// the two with a single empty() test.
std::string field(const std::multimap<std::string, std::string>& fields, const std::string& name) {
    auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
}

// OAuth endpoints report errors as a bare {"error": ...} object with a matching HTTP status, not
// in the envelope the other routes use.
ScriptedResponse oauthError(int status, const std::string& error) {
    return LocalBackend::json(status, nlohmann::json{{"error", error}});
}

// The 401 appears both as the HTTP status and as the envelope's response_code, so a client reading
// either one sees the refusal.
ScriptedResponse unauthorized() {
    return LocalBackend::json(401, LocalBackend::envelope(401, "Unauthorized"));
}

}  // namespace

LocalBackend::LocalBackend(const CertificateFiles& serverCertificate, BackendKeys keys, DemoAccount account)
    : keys_(std::move(keys)), account_(std::move(account)), server_(serverCertificate) {
    // The handlers capture this, which is why the class must be neither copied nor moved while the
    // server can call them. GET and POST both lead to respond; where the method matters, as in
    // authorizePage, the reply code looks at it itself.
    for (const auto& entry : paths) {
        for (const char* method : {"GET", "POST"})
            server_.route(method, std::string(entry.path), [this](const RecordedRequest& request) { return respond(request); });
    }
}

// Stops the server before any member goes away. Members are destroyed in reverse order of
// declaration, so the mutex, scripts and token sets, declared after server_, would otherwise be
// gone while the server and its handlers still existed.
LocalBackend::~LocalBackend() { server_.stop(); }

std::string LocalBackend::host() const { return "127.0.0.1:" + std::to_string(server_.port()); }

void LocalBackend::setLatestVersion(std::string version) {
    std::lock_guard lock(mutex_);
    latestVersion_ = std::move(version);
}

// Appends to whatever is still queued for the path, so two calls with one reply each act like one
// call with both. Each reply is used for one request only, and respond does not look at the bearer
// before sending it.
void LocalBackend::script(const std::string& path, std::vector<ScriptedResponse> replies) {
    std::lock_guard lock(mutex_);
    auto& queue = scripts_[path];
    for (auto& reply : replies) queue.push_back(std::move(reply));
}

// Counts the replies not yet sent. A path that was never scripted and one whose queue has run dry
// both give 0, so a test can check that its whole script was used.
std::size_t LocalBackend::scriptedLeft(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = scripts_.find(path);
    return it == scripts_.end() ? 0 : it->second.size();
}

// Picks out the server's recorded requests whose path matches exactly, in the order the server
// lists them.
std::vector<RecordedRequest> LocalBackend::received(const std::string& path) const {
    std::vector<RecordedRequest> matching;
    for (auto& request : server_.requests())
        if (request.path == path) matching.push_back(std::move(request));
    return matching;
}

// Replaces the single current token set, so the previous access token and refresh token both stop
// being accepted at once. Takes the mutex itself: callers such as exchangeCode must have released
// it first, or they would deadlock.
IssuedTokens LocalBackend::issueTokens() {
    IssuedTokens tokens;
    // The random texts are made before the lock is taken, as they touch no shared state.
    tokens.accessToken = randomText("at-");
    tokens.refreshToken = randomText("rt-");
    std::lock_guard lock(mutex_);
    ++issued_;
    tokens_ = tokens;
    saveStateLocked();
    return tokens;
}

// Call it before the first sign-in: tokens found in the file replace the current set, while
// identity refresh tokens are added to those already known. Authorization codes, custom tokens and
// counters are not kept and start afresh with each backend.
void LocalBackend::keepStateIn(std::filesystem::path file) {
    std::lock_guard lock(mutex_);
    stateFile_ = std::move(file);
    std::ifstream in(stateFile_);
    // With exceptions turned off, a missing, empty or malformed file parses to a discarded value,
    // which is not an object. The backend then simply starts without saved tokens, and the path
    // stays set for later saves.
    const auto state = nlohmann::json::parse(in, nullptr, false);
    if (!state.is_object()) return;
    if (const auto it = state.find("tokens"); it != state.end() && it->is_object()) {
        IssuedTokens tokens;
        tokens.accessToken = it->value("accessToken", "");
        tokens.refreshToken = it->value("refreshToken", "");
        // Half a token set is of no use, since the access token serves the bearer check and the
        // refresh token the refresh route, so both must be present. The expiry times, type and
        // customer id are not in the file and take their defaults.
        if (!tokens.accessToken.empty() && !tokens.refreshToken.empty()) tokens_ = tokens;
    }
    if (const auto it = state.find("identityRefreshTokens"); it != state.end() && it->is_array())
        for (const auto& token : *it)
            if (token.is_string()) identityRefreshTokens_.insert(token.get<std::string>());
}

// The caller must already hold mutex_, since this reads the token members without locking. It has
// to be called after each change to the tokens or identity refresh tokens for the file to keep up.
void LocalBackend::saveStateLocked() const {
    // Without a call to keepStateIn the path is empty and the state lives in memory only.
    if (stateFile_.empty()) return;
    nlohmann::json state{{"identityRefreshTokens", identityRefreshTokens_}};
    if (tokens_)
        state["tokens"] = {{"accessToken", tokens_->accessToken}, {"refreshToken", tokens_->refreshToken}};
    const auto text = state.dump();
    // The new state goes to a neighbouring file that is then renamed over the old one. A backend
    // starting meanwhile reads either the old state or the new, not a half-written file, and
    // staying in the same directory keeps the rename within one file system.
    const auto temporary = stateFile_.string() + ".tmp";
    // Mode 0600 applies as the file is created, so the tokens are not readable by other users even
    // for a moment.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    // Saving is best effort: after a short write the previous file stays in place, and the error
    // code overload keeps a failed rename from throwing into a request handler.
    std::error_code error;
    if (written) std::filesystem::rename(temporary, stateFile_, error);
}

std::string LocalBackend::currentAccessToken() const {
    std::lock_guard lock(mutex_);
    return tokens_ ? tokens_->accessToken : std::string();
}

std::size_t LocalBackend::refreshCount() const {
    std::lock_guard lock(mutex_);
    return refreshes_;
}

// Without a body argument the "body" key is left out altogether, as in the error replies, which is
// different from sending an empty object.
nlohmann::json LocalBackend::envelope(std::int64_t code, const std::string& message, std::optional<nlohmann::json> body) {
    nlohmann::json reply{{"header", {{"response_code", code}, {"message", message}}}};
    if (body) reply["body"] = std::move(*body);
    return reply;
}

ScriptedResponse LocalBackend::json(int status, const nlohmann::json& body) {
    return ScriptedResponse{.status = status, .body = body.dump()};
}

// Lays the token set out under the key names the sealed object carries, then hands it to the JSON
// overload. A test can call that overload directly to seal an object with missing or odd fields.
std::string LocalBackend::encryptedCode(const IssuedTokens& tokens) const {
    return encryptedCode(nlohmann::json{{"oem-at", tokens.accessToken},
                                        {"oem-rt", tokens.refreshToken},
                                        {"oem-type", tokens.tokenType},
                                        {"oem-ate", tokens.accessTokenExpiry},
                                        {"oem-rte", tokens.refreshTokenExpiry},
                                        {"customer_id", tokens.customerId}});
}

std::string LocalBackend::encryptedCode(const nlohmann::json& authObject) const {
    // The key's 64 hex characters become 32 bytes, the length AES-256 needs, and the IV's 32
    // characters become 16 bytes. Malformed hex throws before anything is sealed.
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

// Loads the key anew on each call, in steps that each have their own exception, so a wrong key in
// the test setup shows whether the base64, the DER or the encryption failed.
std::string LocalBackend::encryptedPassword(const std::string& password) const {
    auto der = crypto::base64Decode(keys_.rsaPrivateKeyDerBase64);
    if (!der) throw std::runtime_error("LocalBackend: the RSA key is not base64");
    auto key = crypto::RsaPrivateKey::fromDer(*der);
    if (!key) throw std::runtime_error("LocalBackend: the RSA key does not load");
    auto sealed = key->encryptPkcs1(std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()));
    if (!sealed) throw std::runtime_error("LocalBackend: cannot encrypt the password");
    return crypto::base64Encode(*sealed);
}

// The client id 1001 is the same customer as the default customerId in IssuedTokens and the
// client_id of the credential check, so keep the three in step. Name, e-mail and VPN user come
// from the configured account; the rest is fixed.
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
                          {"payment_gateway", {{"name", "demo"}, {"recurring_gateway", 1}, {"auto_recurring", 1}, {"sku", "demo-annual"}}},
                          {"grace_period", 0},
                          {"active_addons", nlohmann::json::array()},
                          {"vpn_username", account_.vpnUsername}};
}

// Splits at '&' and the first '=' before decoding, so an encoded %26 or %3D stays part of its
// value. "a=1&&b&c=x=y" gives a="1", b="" and c="x=y"; the empty piece is dropped. Repeated names
// are all kept, hence the multimap.
std::multimap<std::string, std::string> LocalBackend::formFields(const std::string& text) {
    std::multimap<std::string, std::string> fields;
    std::string_view rest = text;
    while (!rest.empty()) {
        auto amp = rest.find('&');
        auto piece = rest.substr(0, amp);
        auto eq = piece.find('=');
        if (!piece.empty()) {
            if (eq == std::string_view::npos) fields.emplace(percentDecode(piece), "");
            else fields.emplace(percentDecode(piece.substr(0, eq)), percentDecode(piece.substr(eq + 1)));
        }
        if (amp == std::string_view::npos) break;
        rest = rest.substr(amp + 1);
    }
    return fields;
}

// Remembers the code with its challenge, unused. With the default empty challenge the code can
// only be traded through exchangeCode, as no verifier hashes to an empty string in identityToken.
std::string LocalBackend::issueAuthorizationCode(const std::string& codeChallenge) {
    auto code = randomText("code-");
    // The code is pasted unescaped into the redirect's query, where a plus would be read back as a
    // space. Replacing the base64 signs with a letter keeps the code the same on both sides.
    for (auto& c : code)
        if (c == '+' || c == '/' || c == '=') c = 'x';
    std::lock_guard lock(mutex_);
    codes_[code] = IssuedCode{codeChallenge, false};
    return code;
}

std::size_t LocalBackend::identityTokenRequests() const {
    std::lock_guard lock(mutex_);
    return identityTokenRequests_;
}

// Each token is added to a set and not removed when used, so one custom token can sign in more
// than once.
std::string LocalBackend::issueCustomToken() {
    auto token = randomText("fbt-");
    std::lock_guard lock(mutex_);
    customTokens_.insert(token);
    return token;
}

bool LocalBackend::identityRefreshTokenKnown(const std::string& token) const {
    std::lock_guard lock(mutex_);
    return identityRefreshTokens_.contains(token);
}

// GET shows the sign-in form; POST checks the credentials and sends the
// browser back to the app with a code bound to the PKCE challenge.
ScriptedResponse LocalBackend::authorizePage(const RecordedRequest& request) {
    // A POST carries its fields in the body, so they are merged with the request's own parameters
    // and the checks below treat both methods alike.
    auto fields = request.params;
    if (request.method == "POST")
        for (auto& entry : formFields(request.body)) fields.insert(entry);
    // All the OAuth parameters must be there before a form is shown or a password is looked at.
    // Only the code flow with an S256 challenge is accepted, which is what identityToken can
    // verify later.
    const auto redirect = field(fields, "redirect_uri");
    const auto challenge = field(fields, "code_challenge");
    if (field(fields, "response_type") != "code" || field(fields, "client_id").empty() || redirect.empty() ||
        field(fields, "state").empty() || challenge.empty() || field(fields, "code_challenge_method") != "S256")
        return oauthError(400, "invalid_request");
    // The sign-in form, carrying the request's own fields; a refused attempt shows it again
    // with its message and the e-mail kept.
    const auto form = [&](int status, const std::string& message) {
        // The form has no action, so it posts back to its own address, and the OAuth fields travel
        // along as hidden inputs. The credentials are left out because they have visible inputs of
        // their own.
        std::string hidden;
        for (const auto& [name, value] : fields)
            if (name != "username" && name != "password")
                hidden += "<input type=\"hidden\" name=\"" + htmlEscape(name) + "\" value=\"" + htmlEscape(value) + "\">";
        const std::string alert =
            message.empty() ? std::string() : "<p class=\"error\" role=\"alert\">" + htmlEscape(message) + "</p>";
        return ScriptedResponse{
            .status = status,
            .body = "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Sign in</title>"
                    "<meta name=\"viewport\" content=\"width=device-width\"><style>"
                    "body{font-family:sans-serif;background:#f4f3fa;margin:0;padding:32px 16px;color:#1d1b2c}"
                    "main{max-width:340px;margin:0 auto;background:#fff;border-radius:12px;padding:24px;"
                    "box-shadow:0 2px 12px rgba(0,0,0,.08)}h1{font-size:22px;margin:0 0 16px}"
                    "label{display:block;font-size:14px;margin:12px 0 4px}"
                    "input{box-sizing:border-box;width:100%;padding:10px;font-size:15px;border:1px solid #b9b6cc;"
                    "border-radius:6px}button{margin-top:20px;width:100%;padding:11px;font-size:16px;border:0;"
                    "border-radius:6px;background:#5b3fd6;color:#fff}"
                    ".error{background:#fdecec;color:#a4161a;padding:10px;border-radius:6px;font-size:14px}"
                    "</style></head><body><main><h1>Sign in to KorvexVPN</h1>" + alert +
                    "<form method=\"post\">" + hidden +
                    "<label for=\"username\">E-mail</label><input id=\"username\" name=\"username\" "
                    "type=\"email\" autocomplete=\"username\" value=\"" + htmlEscape(field(fields, "username")) +
                    "\"><label for=\"password\">Password</label><input id=\"password\" name=\"password\" "
                    "type=\"password\" autocomplete=\"current-password\">"
                    "<button type=\"submit\">Sign in</button></form></main></body></html>",
            .contentType = "text/html"};
    };
    if (request.method == "GET") return form(200, "");
    if (field(fields, "username") != account_.email || field(fields, "password") != account_.loginPassword) {
        // A client that asks for JSON gets a machine-readable refusal, while a browser gets the
        // form again with the message.
        const auto accept = request.header("Accept");
        if (accept && accept->find("application/json") != std::string::npos) return oauthError(401, "access_denied");
        return form(401, "The e-mail or password is not right. Please try again.");
    }
    const auto code = issueAuthorizationCode(challenge);
    const auto location = redirect + (redirect.find('?') == std::string::npos ? "?" : "&") + "code=" + code +
                          "&state=" + field(fields, "state");
    const auto accept = request.header("Accept");
    // A JSON client receives the address in a 200 body and can follow it itself, where a browser
    // is sent there by the 302 below.
    if (accept && accept->find("application/json") != std::string::npos)
        return json(200, nlohmann::json{{"redirect", location}});
    return ScriptedResponse{.status = 302, .headers = {{"Location", location}}, .body = "", .contentType = "text/html"};
}

// Serves both grants of the token endpoint, and either one ends by issuing a new identity refresh
// token. The lock is held throughout, so two requests with the same code or refresh token cannot
// both succeed.
ScriptedResponse LocalBackend::identityToken(const RecordedRequest& request) {
    const auto fields = formFields(request.body);
    const auto grant = field(fields, "grant_type");
    std::lock_guard lock(mutex_);
    // Counted before any check, so refused requests are included, unlike refreshCount, which
    // counts accepted refreshes only.
    ++identityTokenRequests_;
    if (grant == "authorization_code") {
        auto it = codes_.find(field(fields, "code"));
        if (it == codes_.end() || it->second.used) return oauthError(400, "invalid_grant");
        // The code is spent before the verifier is checked: a wrong verifier uses it up, and a
        // second try with the right one still gets invalid_grant.
        it->second.used = true;
        const auto verifier = field(fields, "code_verifier");
        if (verifier.empty() || s256(verifier) != it->second.challenge) return oauthError(400, "invalid_grant");
    } else if (grant == "refresh_token") {
        auto it = identityRefreshTokens_.find(field(fields, "refresh_token"));
        if (it == identityRefreshTokens_.end()) return oauthError(400, "invalid_grant");
        // Refresh tokens rotate. The offered one is removed here and replaced by a new one below,
        // so offering it again fails.
        identityRefreshTokens_.erase(it);
    } else {
        return oauthError(400, "unsupported_grant_type");
    }
    auto refresh = randomText("irt-");
    identityRefreshTokens_.insert(refresh);
    saveStateLocked();
    return json(200, nlohmann::json{{"access_token", randomText("iat-")},
                                    {"refresh_token", refresh},
                                    {"token_type", "Bearer"},
                                    {"expires_in", 3600}});
}

// The web sign-in's code, traded once for the backend's encrypted token set.
ScriptedResponse LocalBackend::exchangeCode(const RecordedRequest& request) {
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    // Stays empty when the body is not JSON or lacks a string code, and the lookup below then
    // refuses it like an unknown code.
    std::string code;
    if (body.is_object() && body.contains("authorization_code") && body["authorization_code"].is_string())
        code = body["authorization_code"].get<std::string>();
    {
        // The inner block releases the mutex before issueTokens takes it again. Codes are shared
        // with identityToken, so one spent there is refused here, and the other way round.
        std::lock_guard lock(mutex_);
        auto it = codes_.find(code);
        if (it == codes_.end() || it->second.used) return json(400, envelope(400, "Invalid authorization code"));
        it->second.used = true;
    }
    return tokenReply(issueTokens());
}

// Hands out an identity token pair without any credentials. The refresh token is recorded and
// saved, so identityToken accepts it once as if it had issued it.
ScriptedResponse LocalBackend::importToken() {
    auto access = randomText("iat-");
    auto refresh = randomText("irt-");
    {
        std::lock_guard lock(mutex_);
        identityRefreshTokens_.insert(refresh);
        saveStateLocked();
    }
    return json(200, envelope(200, "OK", nlohmann::json{{"token", access}, {"refreshToken", refresh}}));
}

// The header must equal "Bearer " and the current access token exactly. Before any token set is
// issued or loaded, every bearer is refused.
bool LocalBackend::bearerAccepted(const RecordedRequest& request) const {
    const auto bearer = request.header("Authorization");
    std::lock_guard lock(mutex_);
    return tokens_ && bearer && *bearer == "Bearer " + tokens_->accessToken;
}

ScriptedResponse LocalBackend::respond(const RecordedRequest& request) {
    {
        // The lock covers only the queue. It must be released before demoReply, whose bearer check
        // and handlers lock the same mutex.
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

// The branches run in order and the first match answers. The bearer check comes first so that it
// covers the support and account routes too, and a listed path without a branch ends at the empty
// success envelope.
std::optional<ScriptedResponse> LocalBackend::demoReply(const RecordedRequest& request) {
    const auto& path = request.path;
    for (const auto& entry : paths)
        if (entry.path == path && entry.needsBearer && !bearerAccepted(request)) return unauthorized();

    if (auto reply = supportReply(request)) return reply;
    if (path == "/auth/token") return exchangeCode(request);
    if (path == "/oauth2/authorize" || path == "/oauth2/register") return authorizePage(request);
    // The identity server's realm sign-in page, which the sign-in screen opens.
    if (path == "/realms/KorvexVPN/protocol/openid-connect/auth") return authorizePage(request);
    if (path == "/oauth2/token") return identityToken(request);
    if (path == "/user/importtoken") return importToken();
    if (path == "/user/firestoretoken/v3") {
        return json(200, envelope(200, "OK", nlohmann::json{{"token", issueCustomToken()}}));
    }
    if (path == "/v1/accounts:signInWithCustomToken") {
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        // Held over the lookup in customTokens_; randomText and json take no lock, so the replies
        // can be built under it.
        std::lock_guard lock(mutex_);
        if (!body.is_object() || !body.contains("token") || !body["token"].is_string() ||
            !customTokens_.contains(body["token"].get<std::string>()))
            return json(400, nlohmann::json{{"error", {{"message", "INVALID_CUSTOM_TOKEN"}}}});
        return json(200, nlohmann::json{{"idToken", randomText("hid-")}, {"refreshToken", randomText("hrt-")}});
    }
    if (path == "/refresh/token") {
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        std::string offered;
        if (body.is_object() && body.contains("refresh_token") && body["refresh_token"].is_string())
            offered = body["refresh_token"].get<std::string>();
        {
            // The comparison is locked on its own, as issueTokens locks again afterwards. A
            // refused refresh token leaves the current set and the counter untouched; an accepted
            // one is replaced together with its access token.
            std::lock_guard lock(mutex_);
            if (!tokens_ || offered != tokens_->refreshToken) return unauthorized();
            ++refreshes_;
        }
        return tokenReply(issueTokens());
    }
    // A substring test, so it catches both the mac and the ios version paths with one reply.
    if (path.find("app/latest/version") != std::string::npos) {
        std::lock_guard lock(mutex_);
        return json(200, {{"body", {{"device", "mac"}, {"version", latestVersion_}, {"release_note_url", ""}}}});
    }
    if (path == "/user/profile" || path == "/oauth2/userinfo") return json(200, {{"body", demoProfile()}});
    if (path == "/vpn/account/password")
        return json(200, {{"body", {{"password", encryptedPassword(account_.vpnPassword)}}}});
    // Any installer path yields 65536 bytes of the letter K, enough for a download to run but not
    // a real package. A path ending in ".pkg.sig" does not match and goes on to the branches
    // below.
    if (path.ends_with(".pkg"))
        return ScriptedResponse{.status = 200,
                                .headers = {{"Content-Disposition", "attachment; filename=\"KorvexVPN.pkg\""}},
                                .body = std::string(64 * 1024, 'K'),
                                .contentType = "application/octet-stream"};
    if (path == "/mac-2.0/assets/v1/remoteconfig") return json(200, nlohmann::json::object());
    if (path == "/track") {
        // The status in the body is 1 for a JSON array of events and 0 for anything else,
        // malformed JSON included; the HTTP status is 200 either way.
        const auto batch = nlohmann::json::parse(request.body, nullptr, false);
        return json(200, {{"status", batch.is_array() ? 1 : 0}});
    }
    // The v3 route wraps the same profile in the full envelope, where the two routes above send it
    // under a bare "body" key.
    if (path == "/user/profile/v3") return json(200, envelope(200, "OK", demoProfile()));
    if (path == "/user/portforwarding/v3") return json(200, envelope(200, "OK", demoPortForwarding()));
    if (auto reply = accountReply(request)) return reply;
    return json(200, envelope(200, "OK", nlohmann::json::object()));
}

}  // namespace support
