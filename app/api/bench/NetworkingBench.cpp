// Requests per second and per-request overhead of the backend client against
// the local backend on loopback, over kept-alive connections: the typed GET
// through the whole client (parameters, interceptor, envelope decoding, main
// queue delivery) against the bare HTTP client on the same route.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "api/AppManager.h"
#include "api/Networking.h"
#include "api/ReplyDecoding.h"
#include "crypto/Base64.h"
#include "crypto/Random.h"
#include "crypto/RsaPrivateKey.h"
#include "foundation/CodingUtilities.h"
#include "foundation/DispatchQueue.h"
#include "foundation/ManualRunLoop.h"
#include "foundation/UserDefaults.h"
#include "keychain/Keychain.h"
#include "keychain/testing/MemoryStore.h"
#include "support/TempHome.h"
#include "support/TestPki.h"
#include "support/backend/LocalBackend.h"

namespace {

using namespace std::chrono_literals;

struct Reply {
    std::optional<std::string> note;
    static Reply decode(const nlohmann::json& json) { return {korvex::decoding::optional<std::string>(json, "note")}; }
    static std::span<const std::string_view> jsonKeys() {
        static constexpr std::array<std::string_view, 1> keys{"note"};
        return keys;
    }
};

struct World {
    support::TempHome home;
    std::shared_ptr<foundation::ManualRunLoop> loop = std::make_shared<foundation::ManualRunLoop>();
    support::TestPki pki;
    std::unique_ptr<support::LocalBackend> backend;
    std::shared_ptr<korvex::Networking> networking;

    World() {
        foundation::DispatchQueue::installMainDriver(loop);
        foundation::UserDefaults::setStandard(std::make_shared<foundation::UserDefaults>(home.configHome() / "d.plist"));
        keychain::Keychain::setDefaultStore(std::make_shared<keychain::MemoryStore>());
        auto key = crypto::RsaPrivateKey::generate(2048);
        support::BackendKeys keys{korvex::hexString(*crypto::randomBytes(32)), "000102030405060708090A0B0C0D0E0F",
                                  crypto::base64Encode(*key->pkcs1Der())};
        backend = std::make_unique<support::LocalBackend>(pki.server(), keys);
        const auto tokens = backend->issueTokens();
        korvex::AppManager::shared().saveTokens({tokens.accessToken, tokens.refreshToken, tokens.tokenType,
                                                 tokens.accessTokenExpiry, tokens.refreshTokenExpiry, tokens.customerId},
                                                false);
        korvex::ApiConfiguration configuration;
        configuration.apiGatewayHost = backend->host();
        configuration.appConstant = "BenchX";
        configuration.tokenKeyHex = keys.aesKeyHex;
        configuration.tokenIvHex = keys.aesIvHex;
        configuration.extraCaFile = pki.ca().certificate;
        korvex::NetworkingEnvironment environment;
        environment.platformUUID = [] { return std::string("BENCH-UUID"); };
        networking = *korvex::Networking::make({.configuration = configuration, .environment = environment});
    }
};

World& world() {
    static World shared;
    return shared;
}

void BM_TypedGetThroughTheClient(benchmark::State& state) {
    auto& w = world();
    for (auto _ : state) {
        bool done = false;
        w.networking->get<Reply>(korvex::Endpoint::PortForwarding, std::nullopt, std::nullopt,
                                 [&](foundation::Expected<Reply> reply) {
                                     benchmark::DoNotOptimize(reply);
                                     done = true;
                                 });
        w.loop->runUntil([&] { return done; }, 10s);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TypedGetThroughTheClient)->UseRealTime();

void BM_BareHttpClientGet(benchmark::State& state) {
    auto& w = world();
    net::HttpRequest request;
    request.url = "https://" + w.backend->host() + "/KorvexVPN/app/latest/version/mac";
    for (auto _ : state) {
        bool done = false;
        w.networking->client().send(request, [&](const net::HttpResponse& response) {
            benchmark::DoNotOptimize(response);
            done = true;
        });
        w.loop->runUntil([&] { return done; }, 10s);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareHttpClientGet)->UseRealTime();

}  // namespace
