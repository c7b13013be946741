// Requests per second and per-request overhead of the backend client against
// the local backend on loopback, over kept-alive connections: the typed GET
// through the whole client (parameters, interceptor, envelope decoding, main
// queue delivery) against the bare HTTP client on the same route, and both
// against plain libcurl GETs on one kept-alive handle to the same server.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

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

// One libcurl handle, so its connection stays alive from GET to GET.
class RawCurl {
public:
    RawCurl(const std::string& url, const std::string& caFile) : handle_(curl_easy_init()) {
        curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle_, CURLOPT_CAINFO, caFile.c_str());
        curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) {
            return size * count;
        });
    }
    ~RawCurl() { curl_easy_cleanup(handle_); }
    RawCurl(const RawCurl&) = delete;
    RawCurl& operator=(const RawCurl&) = delete;
    bool get() { return curl_easy_perform(handle_) == CURLE_OK; }

private:
    CURL* handle_;
};

double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The three GETs take turns within each iteration; the counters are each
// client's median time over plain libcurl's, so the ratio holds on a busy machine.
void BM_ClientsOverRawCurl(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    auto& w = world();
    const std::string url = "https://" + w.backend->host() + "/KorvexVPN/app/latest/version/mac";
    RawCurl curl(url, w.pki.ca().certificate.string());
    net::HttpRequest request;
    request.url = url;
    auto timed = [](auto&& call) {
        auto begin = Clock::now();
        call();
        return std::chrono::duration<double>(Clock::now() - begin).count();
    };
    std::vector<double> typed, bare, raw;
    (void)curl.get();
    for (auto _ : state) {
        raw.push_back(timed([&] {
            if (!curl.get()) state.SkipWithError("libcurl GET failed");
        }));
        typed.push_back(timed([&] {
            bool done = false;
            w.networking->get<Reply>(korvex::Endpoint::PortForwarding, std::nullopt, std::nullopt,
                                     [&](foundation::Expected<Reply>) { done = true; });
            w.loop->runUntil([&] { return done; }, 10s);
        }));
        bare.push_back(timed([&] {
            bool done = false;
            w.networking->client().send(request, [&](const net::HttpResponse&) { done = true; });
            w.loop->runUntil([&] { return done; }, 10s);
        }));
    }
    state.counters["curl_ms"] = median(raw) * 1e3;
    state.counters["typed_vs_curl"] = median(typed) / median(raw);
    state.counters["bare_vs_curl"] = median(bare) / median(raw);
}
BENCHMARK(BM_ClientsOverRawCurl)->UseRealTime()->Iterations(200);

}  // namespace
