/*
 * Checks the steps from a provider configuration to a strongSwan connection. dialFrom accepts or
 * refuses the dictionary; connection, secrets and childChoices derive from the resulting dial what
 * charon is to be told; dialFailure turns charon's log lines into an error. No charon runs here:
 * the tests look only at the messages built and the errors chosen. ikev2() and ipsec() supply the
 * complete configurations that the cases start from.
 */
#include "IkeTunnelProvider.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/KeyedArchiver.h"

namespace korvex {
namespace {

// Packs the user name and password into one archived value, the form in which dialFrom expects
// them.
foundation::Data credentials(const std::string& user, const std::string& password) {
    return *foundation::KeyedArchiver::archivedData(
        foundation::ArchiveDictionary{{"username", user}, {"password", password}});
}

// Real PEM markers around a stub body. dialFrom has to accept it and pass the text on unchanged.
const std::string Pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

foundation::Dictionary ikev2() {
    return {{"protocol", "IKEV"},
            {"server", "10.0.0.1"},
            {"remoteIdentity", "vpn.example.test"},
            {"credentials", credentials("alice", "pw")},
            {"ca", foundation::Data(Pem.begin(), Pem.end())}};
}

// Shares the server, identity and credentials with IKEv2, but proves the server by a shared key
// instead of a CA.
foundation::Dictionary ipsec() {
    auto c = ikev2();
    c.erase("ca");
    c["protocol"] = "IPSEC";
    c["sharedSecret"] = foundation::Data{'p', 's', 'k'};
    return c;
}

TEST(IkeTunnelProviderTest, TakesOnlyACompleteDialFromTheProviderConfiguration) {
    // Both helpers take the dictionary by value, so every case changes a copy of its own.
    auto without = [](foundation::Dictionary c, const char* key) {
        c.erase(key);
        return c;
    };
    auto with = [](foundation::Dictionary c, const char* key, foundation::Value value) {
        c[key] = std::move(value);
        return c;
    };
    // Each entry differs from a complete configuration in a single key. As both complete ones are
    // accepted further down, a refusal can only come from that key.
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
    // Dereferenced without a check, because the test above already requires this configuration to
    // be accepted.
    auto v2 = *IkeTunnelProvider::dialFrom(ikev2());
    auto message = IkeTunnelProvider::connection(v2);
    const auto* conn = message.child("korvex");
    ASSERT_TRUE(conn);
    const auto* remote = conn->child("remote");
    ASSERT_TRUE(remote);
    EXPECT_EQ(*remote->value("auth"), "pubkey");
    EXPECT_EQ(*remote->value("id"), "vpn.example.test");
    // The certificate itself is handed over as PEM text, not as a path to a file.
    EXPECT_EQ(*remote->items("cacerts"), std::vector<std::string>{Pem});
    auto secrets = IkeTunnelProvider::secrets(v2);
    ASSERT_EQ(secrets.size(), 1u);
    EXPECT_EQ(*secrets[0].value("type"), "EAP");
    // The owner ties the password to the user name, so charon can find it when the server asks for
    // alice.
    EXPECT_EQ(*secrets[0].items("owners"), std::vector<std::string>{"alice"});

    auto v1 = *IkeTunnelProvider::dialFrom(ipsec());
    message = IkeTunnelProvider::connection(v1);
    conn = message.child("korvex");
    EXPECT_EQ(*conn->value("version"), "1");
    // IKEv1 authenticates the client in two rounds, first by the shared key and then by XAuth. The
    // user name belongs to the second, and the two rounds need the two secrets checked below.
    EXPECT_EQ(*conn->child("local-2")->value("xauth_id"), "alice");
    secrets = IkeTunnelProvider::secrets(v1);
    ASSERT_EQ(secrets.size(), 2u);
    EXPECT_EQ(*secrets[0].value("type"), "IKE");
    EXPECT_EQ(*secrets[0].value("data"), "psk");
    EXPECT_EQ(*secrets[1].value("type"), "XAUTH");
}

// IKEv2 offers PFS and none in one child, so a server that requires PFS takes
// its rekeys; IKEv1's Quick Mode carries one, so it has a child for each group,
// then one without PFS. Every child offers AES-GCM beside AES-CBC.
TEST(IkeTunnelProviderTest, OffersEachProtocolTheProposalsRealServersTake) {
    // A missing child gives an empty list, so the expectations on it fail instead of following a
    // null pointer.
    auto espOf = [](const ViciSection& message, const std::string& child) {
        const auto* found = message.child("korvex")->child("children")->child(child);
        return found ? *found->items("esp_proposals") : std::vector<std::string>{};
    };
    auto has = [](const std::vector<std::string>& proposals, std::string_view part) {
        return std::any_of(proposals.begin(), proposals.end(), [&](const auto& p) { return p.find(part) != std::string::npos; });
    };
    auto v2 = *IkeTunnelProvider::dialFrom(ikev2());
    EXPECT_EQ(IkeTunnelProvider::childChoices(v2), std::vector<std::string>{"korvex"});
    auto esp = espOf(IkeTunnelProvider::connection(v2), "korvex");
    // The parts are looked for separately, in any proposal. The hyphen at the end of a suite means
    // that something must follow it, and modpnone is strongSwan's word for no key exchange group.
    for (auto part : {"aes128gcm16-", "aes256gcm16-", "aes128-sha256-", "aes256-sha256-", "aes128-sha1-", "modp2048",
                      "modp3072", "ecp256", "ecp384", "curve25519", "-modpnone"})
        EXPECT_TRUE(has(esp, part)) << part;

    auto v1 = *IkeTunnelProvider::dialFrom(ipsec());
    auto choices = IkeTunnelProvider::childChoices(v1);
    // The order matters: the child at position i of the choices is checked against the group at
    // position i here.
    const std::vector<std::string> groups = {"modp2048", "modp3072", "ecp256", "ecp384", "curve25519"};
    ASSERT_EQ(choices.size(), groups.size() + 1) << "a child for each group IKEv2 offers, then none";
    auto message = IkeTunnelProvider::connection(v1);
    for (std::size_t i = 0; i < groups.size(); ++i) {
        SCOPED_TRACE(groups[i]);
        auto pfs = espOf(message, choices[i]);
        // Five is also the number of cipher suites looked for in the IKEv2 child above.
        EXPECT_EQ(pfs.size(), 5u) << "one proposal a suite: IKEv1 sends only the first algorithm of each kind";
        EXPECT_TRUE(std::all_of(pfs.begin(), pfs.end(), [&](const auto& p) { return p.ends_with("-" + groups[i]); }));
    }
    // The child without PFS is tried last and bears the name that IKEv2 uses for its only child.
    EXPECT_EQ(choices.back(), "korvex");
    auto plain = espOf(message, choices.back());
    EXPECT_TRUE(has(plain, "aes256gcm16") && !has(plain, "modp") && !has(plain, "ecp") && !has(plain, "curve"));
    const auto& ike = *message.child("korvex")->items("proposals");
    // Two hyphens mean three parts, as in aes256-sha256-modp2048: one cipher, one hash and one
    // group.
    EXPECT_TRUE(std::none_of(ike.begin(), ike.end(), [](const auto& p) { return std::count(p.begin(), p.end(), '-') != 2; }))
        << "IKEv1 main mode proposals are single combinations";
}

// What charon logged decides what the user is told.
TEST(IkeTunnelProviderTest, NamesWhatTheServerRefused) {
    struct Case {
        const char* what;
        bool ikev1;
        std::vector<std::string> lines;
        IkeErrorCode code;
    };
    // The server has shown its certificate and asked for the user by this point. The line
    // therefore separates cases with the same notify: NO_PROPOSAL_CHOSEN after it concerns ESP,
    // and AUTHENTICATION_FAILED after it means the password, while without it the dialled name is
    // unknown.
    const std::string eapRound = "parsed IKE_AUTH response 1 [ IDr CERT AUTH EAP/REQ/ID ]";
    // The wording alone does not settle a case. "giving up after 3 retransmits" means no answer in
    // the first, but in the last the PLD_MAL notice before it has to win and point to the shared
    // secret.
    const Case cases[] = {
        {"no answer", false, {"sending retransmit 3 of request message ID 0, seq 1", "giving up after 3 retransmits"},
         IkeErrorCode::connection},
        {"IKE proposals refused", false, {"received NO_PROPOSAL_CHOSEN notify error"}, IkeErrorCode::noProposalChosen},
        {"ESP proposals refused", false, {eapRound, "received NO_PROPOSAL_CHOSEN notify, no CHILD_SA built"},
         IkeErrorCode::noProposalChosen},
        {"Quick Mode refused", true, {"received NO_PROPOSAL_CHOSEN error notify"}, IkeErrorCode::noProposalChosen},
        {"a certificate from another CA", false,
         {"parsed IKE_AUTH response 1 [ IDr CERT AUTH EAP/REQ/ID ]", "no trusted ECDSA public key found for 'ike.lab.test'"},
         IkeErrorCode::certificateRefused},
        {"a certificate for another name", false, {"constraint check failed: identity 'dc1.test' required"},
         IkeErrorCode::certificateRefused},
        {"a wrong password", false, {eapRound, "EAP method EAP_MSCHAPV2 failed for peer alice", "received AUTHENTICATION_FAILED notify error"},
         IkeErrorCode::authentication},
        {"no configuration for the dialled name", false,
         {"parsed IKE_AUTH response 1 [ N(AUTH_FAILED) ]", "received AUTHENTICATION_FAILED notify error"},
         IkeErrorCode::unknownIdentity},
        {"a wrong XAuth password", true, {"XAuth authentication of 'alice' (myself) failed"}, IkeErrorCode::authentication},
        {"a wrong shared secret", true,
         {"message parsing failed", "ignore malformed INFORMATIONAL request",
          "INFORMATIONAL_V1 request with message ID 216321550 processing failed"},
         IkeErrorCode::sharedSecretRefused},
        {"a wrong shared secret, the notice read", true,
         {"parsed INFORMATIONAL_V1 request 4210165218 [ N(PLD_MAL) ]", "giving up after 3 retransmits"},
         IkeErrorCode::sharedSecretRefused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The protocol is passed along with the lines, because an IKEv1 log names its failures
        // differently from an IKEv2 one.
        auto error = IkeTunnelProvider::dialFailure(c.ikev1, c.lines);
        EXPECT_EQ(error.domain, IkeEngineErrorDomain);
        EXPECT_EQ(error.code, static_cast<int>(c.code));
        EXPECT_FALSE(error.localizedDescription().empty());
    }
}

}  // namespace
}  // namespace korvex
