/*
 * Answers a client that wants to register its WireGuard public key. wireGuardPeerReply checks the
 * account's basic credentials, then the shape of the key, and then hands the key to the server's
 * addPeer; a failure at these steps gives 401, 400 or 502 in turn. The tunnel settings are sent
 * only once the server has taken the key. LocalBackend::serveWireGuard ties a server description
 * to the POST route.
 */
#include "support/backend/WireGuardRoutes.h"

#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "support/backend/LocalBackend.h"

namespace support {
namespace {

ScriptedResponse reply(int status, const nlohmann::json& body) {
    ScriptedResponse response;
    response.status = status;
    response.body = body.dump();
    return response;
}

std::string base64(const std::string& text) {
    // Four characters for each started group of three bytes: 4 bytes give 4 * ((4 + 2) / 3) = 8.
    // EVP_EncodeBlock also writes a closing zero, which falls on the string's own terminator.
    std::string out(4 * ((text.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The key goes on to `wg` as an argument: only the 44 characters of a key pass.
bool isKey(const std::string& key) {
    if (key.size() != 44 || key.back() != '=') return false;
    return std::all_of(key.begin(), key.end() - 1, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
    });
}

}  // namespace

ScriptedResponse wireGuardPeerReply(const WireGuardServer& server, const RecordedRequest& request) {
    auto expected = "Basic " + base64(server.username + ":" + server.password);
    auto given = request.header("Authorization").value_or("");
    // CRYPTO_memcmp takes equally long wherever the bytes differ, but it needs equal lengths, so
    // the sizes are compared first.
    if (given.size() != expected.size() || CRYPTO_memcmp(given.data(), expected.data(), given.size()) != 0)
        return reply(401, {{"error", "unauthorised"}});
    // With exceptions turned off, malformed JSON gives a discarded value, which the is_object
    // check below turns into a 400.
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("publicKey") || !body["publicKey"].is_string() ||
        !isKey(body["publicKey"].get<std::string>()))
        return reply(400, {{"error", "no public key"}});
    auto address = server.clientAddress.substr(0, server.clientAddress.find('/'));
    if (!server.addPeer || !server.addPeer(body["publicKey"].get<std::string>(), address))
        return reply(502, {{"error", "the server did not take the key"}});
    return reply(200, {{"serverPublicKey", server.publicKey},
                       {"endpointHost", server.endpointHost},
                       {"endpointPort", server.endpointPort},
                       {"address", server.clientAddress},
                       {"allowedIPs", server.allowedIPs},
                       {"dns", server.dns}});
}

void LocalBackend::serveWireGuard(WireGuardServer server) {
    // The handler shares ownership, so the description and its addPeer live as long as the route
    // does.
    auto shared = std::make_shared<const WireGuardServer>(std::move(server));
    server_.route("POST", std::string(wireGuardPeerPath),
                  [shared](const RecordedRequest& request) { return wireGuardPeerReply(*shared, request); });
}

}  // namespace support
