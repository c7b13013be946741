/*
 * Turns a tunnel's configuration into a dictionary for the service's messages and back. Both
 * directions must use the same keys; decoding never fails, but leaves out what is missing or of
 * the wrong type.
 */
#include "TunnelProtocolCoding.h"

namespace netext {

foundation::Dictionary encodeProtocol(const TunnelProviderProtocol& protocol) {
    foundation::Dictionary encoded = {{"providerBundleIdentifier", protocol.providerBundleIdentifier},
                                      {"serverAddress", protocol.serverAddress}};
    // Left out when unset, so the reader can tell no configuration from an empty one.
    if (protocol.providerConfiguration) encoded["providerConfiguration"] = *protocol.providerConfiguration;
    return encoded;
}

TunnelProviderProtocol decodeProtocol(const foundation::Dictionary& startMessage) {
    TunnelProviderProtocol protocol;
    auto it = startMessage.find("protocol");
    const auto* encoded = it == startMessage.end() ? nullptr : it->second.toDictionary();
    if (!encoded) return protocol;
    // A missing key and a value that is not text both give an empty string.
    auto text = [&](const char* key) {
        auto f = encoded->find(key);
        const std::string* t = f == encoded->end() ? nullptr : f->second.toText();
        return t ? *t : std::string();
    };
    protocol.providerBundleIdentifier = text("providerBundleIdentifier");
    protocol.serverAddress = text("serverAddress");
    if (auto c = encoded->find("providerConfiguration"); c != encoded->end() && c->second.toDictionary())
        protocol.providerConfiguration = *c->second.toDictionary();
    return protocol;
}

}  // namespace netext
