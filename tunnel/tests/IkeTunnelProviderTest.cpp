#include "IkeTunnelProvider.h"

#include <gtest/gtest.h>

#include "foundation/KeyedArchiver.h"

namespace korvex {
namespace {

foundation::Data credentials(const std::string& user, const std::string& password) {
    return *foundation::KeyedArchiver::archivedData(
        foundation::ArchiveDictionary{{"username", user}, {"password", password}});
}

const std::string Pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

foundation::Dictionary ikev2() {
    return {{"protocol", "IKEV"},
            {"server", "10.0.0.1"},
            {"remoteIdentity", "vpn.example.test"},
            {"credentials", credentials("alice", "pw")},
            {"ca", foundation::Data(Pem.begin(), Pem.end())}};
}

foundation::Dictionary ipsec() {
    auto c = ikev2();
    c.erase("ca");
    c["protocol"] = "IPSEC";
    c["sharedSecret"] = foundation::Data{'p', 's', 'k'};
    return c;
}

TEST(IkeTunnelProviderTest, TakesOnlyACompleteDialFromTheProviderConfiguration) {
    auto without = [](foundation::Dictionary c, const char* key) {
        c.erase(key);
        return c;
    };
    auto with = [](foundation::Dictionary c, const char* key, foundation::Value value) {
        c[key] = std::move(value);
        return c;
    };
    const std::pair<const char*, foundation::Dictionary> refused[] = {
        {"IKEv2 without its CA", without(ikev2(), "ca")},
        {"a CA that is no certificate", with(ikev2(), "ca", foundation::Data{'x'})},
        {"IPSec without its pre-shared key", without(ipsec(), "sharedSecret")},
        {"a server name where an address belongs", with(ikev2(), "server", "vpn.example.test")},
        {"no identity to check", without(ikev2(), "remoteIdentity")},
        {"an empty password", with(ikev2(), "credentials", credentials("alice", ""))},
        {"a protocol that is not IKE", with(ikev2(), "protocol", "UDP")},
    };
    for (const auto& [what, configuration] : refused) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(IkeTunnelProvider::dialFrom(configuration));
    }

    auto v2 = IkeTunnelProvider::dialFrom(ikev2());
    ASSERT_TRUE(v2);
    EXPECT_FALSE(v2->ikev1);
    EXPECT_EQ(v2->caCertificate, Pem);
    auto v1 = IkeTunnelProvider::dialFrom(ipsec());
    ASSERT_TRUE(v1);
    EXPECT_TRUE(v1->ikev1);
    EXPECT_EQ(v1->sharedSecret, "psk");
}

// What charon is told decides who the tunnel trusts: IKEv2 accepts only the
// configured CA vouching for the dialled name; IKEv1 pairs the key with XAuth.
TEST(IkeTunnelProviderTest, HandsCharonTheServersIdentityAndTheSecretsOfItsProtocol) {
    auto v2 = *IkeTunnelProvider::dialFrom(ikev2());
    auto message = IkeTunnelProvider::connection(v2);
    const auto* conn = message.child("korvex");
    ASSERT_TRUE(conn);
    const auto* remote = conn->child("remote");
    ASSERT_TRUE(remote);
    EXPECT_EQ(*remote->value("auth"), "pubkey");
    EXPECT_EQ(*remote->value("id"), "vpn.example.test");
    EXPECT_EQ(*remote->items("cacerts"), std::vector<std::string>{Pem});
    EXPECT_EQ(*conn->child("children")->child("korvex")->items("esp_proposals"), std::vector<std::string>{"aes128-sha256"});
    auto secrets = IkeTunnelProvider::secrets(v2);
    ASSERT_EQ(secrets.size(), 1u);
    EXPECT_EQ(*secrets[0].value("type"), "EAP");
    EXPECT_EQ(*secrets[0].items("owners"), std::vector<std::string>{"alice"});

    auto v1 = *IkeTunnelProvider::dialFrom(ipsec());
    message = IkeTunnelProvider::connection(v1);
    conn = message.child("korvex");
    EXPECT_EQ(*conn->value("version"), "1");
    EXPECT_EQ(*conn->child("local-2")->value("xauth_id"), "alice");
    secrets = IkeTunnelProvider::secrets(v1);
    ASSERT_EQ(secrets.size(), 2u);
    EXPECT_EQ(*secrets[0].value("type"), "IKE");
    EXPECT_EQ(*secrets[0].value("data"), "psk");
    EXPECT_EQ(*secrets[1].value("type"), "XAUTH");
}

}  // namespace
}  // namespace korvex
