/*
 * Exercises OpenVPNDialer against a throwaway profile folder and a service socket that does not
 * exist, so no tunnel is ever started. The tests follow a dial in stages: profileFor picks and
 * checks a location's profile, providerConfiguration packs it for the tunnel, dial hands it to the
 * service or to a fallback, and startFailure translates the engine's errors. The fixture writes
 * one valid profile before each test, and tests add or overwrite files in the same folder. The
 * last test goes through makeDefaultDialer instead, which takes its folder from the process
 * environment.
 */
#include "kelvosdk/OpenVPNDialer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>

#include "foundation/KeyedUnarchiver.h"
#include "kelvosdk/IkeDialer.h"
#include "openvpn/EngineError.h"

namespace kelvosdk {
namespace {

namespace fs = std::filesystem;

// Gives each test its own temporary folder holding a profile for nas-7, and settings that point
// the dialer at it. Because the profile names no remote, any port a test sees for nas-7 comes from
// the dialer's defaults.
class OpenVPNDialerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/kvx-dialer-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before any dialer reads it.
        std::ofstream(folder_ / "nas-7.ovpn") << "client\ndev tun\nauth-user-pass";
        settings_.profileDirectory = folder_;
        // Nothing creates this socket, which is what makes every real OpenVPN dial here end in
        // ServiceMissingCode.
        settings_.serviceSocket = (folder_ / "no-service.sock").string();
    }
    // The environment outlives the fixture, so the variable is cleared here or the last case's
    // folder would leak into later tests in the same process. The error_code overload keeps a
    // failed removal from throwing.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder_, ec);
        ::unsetenv("KORVEX_OPENVPN_PROFILES");
    }

    // Only the protocol, the location's name and the server's address decide the outcomes tested
    // here, so they are the parameters; the rest is fixed and read back by the provider
    // configuration test.
    static DialTarget target(std::string slug, std::string nas = "nas-7", std::string ip = "10.231.0.1") {
        DialTarget t;
        t.serverIp = ip;
        t.serverAddress = "dc7.example";
        t.protocolSlug = std::move(slug);
        t.nasIdentifier = std::move(nas);
        t.username = "alice";
        t.password = "correct horse";
        t.appGroup = "group.korvex";
        return t;
    }

    fs::path folder_;
    OpenVPNDialer::Settings settings_;
};

TEST_F(OpenVPNDialerTest, OnlyOpenVPNToALocationWithAProfileIsDialledForReal) {
    // Two remotes with different transports show that the slug selects among them: TCP must give
    // 443, with "tcp-client" reported as plain "tcp", and UDP must give 1195.
    std::ofstream(folder_ / "nas-9.ovpn") << "client\nremote a.example 443 tcp-client\nremote a.example 1195 udp\n";
    struct Case {
        const char* what;
        DialTarget target;
        std::optional<std::pair<std::int64_t, std::string>> server;  // port and transport; nothing: not ours
    };
    const Case cases[] = {
        {"UDP", target("UDP"), std::pair<std::int64_t, std::string>{1194, "udp"}},
        {"TCP", target("TCP"), std::pair<std::int64_t, std::string>{1194, "tcp"}},
        {"the profile's ports", target("TCP", "nas-9"), std::pair<std::int64_t, std::string>{443, "tcp"}},
        {"the profile's UDP port", target("UDP", "nas-9"), std::pair<std::int64_t, std::string>{1195, "udp"}},
        {"IPv6 server", target("UDP", "nas-7", "fd00::1"), std::pair<std::int64_t, std::string>{1194, "udp"}},
        {"WireGuard", target("WireGuard"), std::nullopt},
        {"IKEv2", target("IKEV"), std::nullopt},
        {"no profile", target("UDP", "nas-8"), std::nullopt},
        {"a path for a name", target("UDP", "../nas-7"), std::nullopt},
        {"a hidden name", target("UDP", ".nas-7"), std::nullopt},
    };
    auto dialer = OpenVPNDialer::make(settings_);
    // profileFor has three outcomes: an error, success with no profile, and success with one. A
    // target that is not OpenVPN's, or whose name matches no usable profile, must be the second,
    // so success is asserted before the optional is looked at.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto profile = dialer->profileFor(c.target);
        ASSERT_TRUE(profile) << profile.error().localizedDescription();
        ASSERT_EQ(profile->has_value(), c.server.has_value());
        if (!c.server) continue;
        EXPECT_EQ((*profile)->port, c.server->first);
        EXPECT_EQ((*profile)->protocol, c.server->second);
        EXPECT_EQ((*profile)->text.find("proto "), std::string::npos) << "the server travels beside the profile";
    }
}

TEST_F(OpenVPNDialerTest, AProfileTheTunnelWouldRefuseIsRefusedBeforeTheDial) {
    // Opening the stream truncates the fixture's profile, so nas-7 now holds a forbidden
    // directive. It is quoted to show that quoting does not hide it from the check.
    std::ofstream(folder_ / "nas-7.ovpn") << "client\n\"plugin\" /tmp/payload.so\n";
    auto profile = OpenVPNDialer::make(settings_)->profileFor(target("UDP"));
    ASSERT_FALSE(profile);
    EXPECT_EQ(profile.error().code, OpenVPNDialer::ProfileRefusedCode);
    EXPECT_EQ(profile.error().localizedDescription(),
              "The location's OpenVPN profile was refused: the directive \"plugin\" is not allowed");
}

// The engine's refusals of the credentials and of the server's certificate get the
// SDK's codes IKE's get, with the engine's error underneath; others stay as they are.
TEST_F(OpenVPNDialerTest, TheEnginesRefusalsBecomeTheSdksErrorsOfTheirCause) {
    struct Case {
        const char* what;
        korvex::EngineErrorCode engine;
        std::int64_t sdk;  // 0: kept as the engine's
    };
    const Case cases[] = {
        {"credentials refused", korvex::EngineErrorCode::authenticationFailure, IkeDialer::CredentialsRefusedCode},
        {"server certificate refused", korvex::EngineErrorCode::serverCertificateRefused, IkeDialer::CertificateRefusedCode},
        {"profile refused", korvex::EngineErrorCode::profileRefused, OpenVPNDialer::ProfileRefusedCode},
        {"routes another tunnel holds", korvex::EngineErrorCode::routesInUse, OpenVPNDialer::RoutesInUseCode},
        {"no answer", korvex::EngineErrorCode::connectionFailure, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto engine = korvex::engineError(c.engine, "engine text", true, "VERIFY ERROR");
        auto sdk = OpenVPNDialer::startFailure(engine);
        // A mapped error must carry the engine's error underneath with its code intact; an
        // unmapped one, such as connectionFailure, must come back with the engine's own domain and
        // code.
        if (!c.sdk) {
            EXPECT_EQ(sdk.domain, korvex::EngineErrorDomain);
            EXPECT_EQ(sdk.code, engine.code);
            continue;
        }
        EXPECT_EQ(sdk.domain, "KelvoSDK");
        EXPECT_EQ(sdk.code, c.sdk);
        ASSERT_TRUE(sdk.underlying);
        EXPECT_EQ(sdk.underlying->code, engine.code);
    }
    // An error from a domain other than the OpenVPN engine's keeps its domain, even though its
    // number could coincide with an engine code.
    auto other = OpenVPNDialer::startFailure(foundation::Error("KorvexIkeEngineErrorDomain", 4, "IKE's"));
    EXPECT_EQ(other.domain, "KorvexIkeEngineErrorDomain");
}

TEST_F(OpenVPNDialerTest, AServerAddressThatIsNotAnAddressCannotAddDirectives) {
    auto dialer = OpenVPNDialer::make(settings_);
    // A newline would start a directive of its own and a space would add a word to the line, so
    // anything but a plain address has to be an error here, not the empty result a bad location
    // name gives.
    for (const char* ip : {"10.0.0.1\nup /bin/sh", "10.0.0.1 4444", "", "-10.0.0.1", "a;b"}) {
        auto profile = dialer->profileFor(target("UDP", "nas-7", ip));
        ASSERT_FALSE(profile) << ip;
        EXPECT_EQ(profile.error().code, codeOf(SdkErrorCode::invalidServerAddress));
    }
}

TEST_F(OpenVPNDialerTest, TheProviderConfigurationCarriesProfileGroupCredentialsAndTimeout) {
    auto configuration = OpenVPNDialer::providerConfiguration(target("UDP"), {"client\n", 1195, "udp"}, 45);
    ASSERT_TRUE(configuration);
    // The seven keys are the six read below and the credentials; the exact count makes a key added
    // or dropped without notice fail the test.
    EXPECT_EQ(configuration->size(), 7u);
    EXPECT_EQ(*configuration->at("server").toText(), "10.231.0.1");
    EXPECT_EQ(configuration->at("port").toInteger(), 1195);
    EXPECT_EQ(*configuration->at("protocol").toText(), "udp");
    ASSERT_TRUE(configuration->at("ovpn").toData());
    EXPECT_EQ(std::string(configuration->at("ovpn").toData()->begin(), configuration->at("ovpn").toData()->end()),
              "client\n");
    ASSERT_TRUE(configuration->at("AppGroup").toText());
    EXPECT_EQ(*configuration->at("AppGroup").toText(), "group.korvex");
    EXPECT_EQ(configuration->at("openvpnTimeout").toInteger(), 45);

    const auto* archive = configuration->at("credentials").toData();
    ASSERT_TRUE(archive);
    // The credentials travel as a keyed archive inside the configuration. Decoding names
    // dictionary and string as the only classes expected, so another class in the archive would be
    // caught here.
    auto root = foundation::KeyedUnarchiver::unarchivedObject(
        *archive, {std::string(foundation::archiveclass::dictionary), std::string(foundation::archiveclass::string)});
    ASSERT_TRUE(root) << root.error().localizedDescription();
    ASSERT_TRUE(root->toDictionary());
    EXPECT_EQ(*root->toDictionary()->at("username").toText(), "alice");
    EXPECT_EQ(*root->toDictionary()->at("password").toText(), "correct horse");
}

TEST_F(OpenVPNDialerTest, OtherDialsGoToTheFallbackAndSoDoesTheirHangUp) {
    // Stands in for the fallback: it notes each slug and answers success before dial returns, so
    // the outcome can be checked without waiting.
    class Recording final : public Dialer {
    public:
        void dial(const DialTarget& t, std::function<void(foundation::Expected<void>)> done) override {
            dialled.push_back(t.protocolSlug);
            done({});
        }
        void hangUp() override { ++hangUps; }
        std::vector<std::string> dialled;
        int hangUps = 0;
    };
    auto fallback = std::make_shared<Recording>();
    auto dialer = OpenVPNDialer::make(settings_, fallback);
    // The outer optional tells "never answered" from "answered with a failure", which the inner
    // Expected holds.
    std::optional<foundation::Expected<void>> outcome;
    dialer->dial(target("WireGuard"), [&](foundation::Expected<void> r) { outcome = r; });
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(*outcome);
    dialer->hangUp();
    EXPECT_EQ(fallback->dialled, std::vector<std::string>{"WireGuard"});
    EXPECT_EQ(fallback->hangUps, 1);

    // Cleared so that the first dial's success cannot pass for an answer to the second.
    outcome.reset();
    dialer->dial(target("UDP"), [&](foundation::Expected<void> r) { outcome = r; });
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(*outcome) << "no service is listening";
    EXPECT_EQ(outcome->error().code, OpenVPNDialer::ServiceMissingCode);
    dialer->hangUp();
    // The count stays at 1 after two hang-ups because hangUp follows the route of the latest dial:
    // WireGuard went to the fallback, UDP did not.
    EXPECT_EQ(fallback->hangUps, 1) << "an OpenVPN dial is not the fallback's to hang up";
}

TEST_F(OpenVPNDialerTest, WithoutAFallbackNothingAnswersButTheService) {
    struct Case {
        const char* what;
        DialTarget target;
        std::int64_t code;
    };
    const Case cases[] = {
        {"WireGuard", target("WireGuard"), 5107},
        {"IKEv2", target("IKEV"), 5107},
        {"UDP, no service", target("UDP"), OpenVPNDialer::ServiceMissingCode},
        // The service is what the user must mend first, before any location.
        {"UDP to a location without a profile, no service", target("UDP", "nas-8"), OpenVPNDialer::ServiceMissingCode},
    };
    // With no fallback given, a protocol that is not OpenVPN's must still be answered with an
    // error, and the hang-up after each failed dial must be harmless.
    auto dialer = OpenVPNDialer::make(settings_);
    for (const auto& c : cases) {
        std::optional<foundation::Expected<void>> outcome;
        dialer->dial(c.target, [&](foundation::Expected<void> r) { outcome = r; });
        ASSERT_TRUE(outcome) << c.what;
        ASSERT_FALSE(*outcome) << c.what;
        EXPECT_EQ(outcome->error().code, c.code) << c.what;
        dialer->hangUp();
    }
}

TEST_F(OpenVPNDialerTest, TheDefaultDialerIsAlwaysTheRealOneWithTheConfiguredProfiles) {
    struct Case {
        const char* what;
        std::optional<std::string> setting;
        bool profiles;
    };
    const Case cases[] = {
        {"unset", std::nullopt, false},
        {"empty", "", false},
        {"a missing folder", folder_.string() + "/missing", false},
        {"a file", (folder_ / "nas-7.ovpn").string(), false},
        {"a folder", folder_.string(), true},
    };
    for (const auto& c : cases) {
        // The variable is set before the dialer is made, and a new dialer is made for each case,
        // so each one sees its own setting.
        if (c.setting) ::setenv("KORVEX_OPENVPN_PROFILES", c.setting->c_str(), 1);
        else ::unsetenv("KORVEX_OPENVPN_PROFILES");
        auto dialer = std::dynamic_pointer_cast<OpenVPNDialer>(makeDefaultDialer());
        ASSERT_NE(dialer, nullptr) << c.what;
        auto profile = dialer->profileFor(target("UDP"));
        ASSERT_TRUE(profile) << c.what;
        // An unusable setting is not an error: the lookup succeeds and finds no profile, and only
        // the real folder yields the one for nas-7.
        EXPECT_EQ(profile->has_value(), c.profiles) << c.what;
    }
}

}  // namespace
}  // namespace kelvosdk
