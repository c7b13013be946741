// Requests per second and per-request overhead of the backend client against
// the local backend on loopback, over kept-alive connections: the typed GET
// through the whole client (parameters, interceptor, envelope decoding, main
// queue delivery) and the bare HTTP client, each against plain libcurl GETs
// of the identical request on one kept-alive handle to the same server.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include "api/AccessTokenInterceptor.h"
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

// One libcurl handle, so its connection stays alive from GET to GET. It sends
// what the client sends for the same call (URL with its query, headers, user
// agent, accepted encodings), so the server does the same work for both and
// the difference is the client's alone.
class RawCurl {
public:
    RawCurl(const net::HttpRequest& request, const std::string& caFile) : handle_(curl_easy_init()) {
        curl_easy_setopt(handle_, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(handle_, CURLOPT_CAINFO, caFile.c_str());
        curl_easy_setopt(handle_, CURLOPT_USERAGENT, "KorvexVPN");
        curl_easy_setopt(handle_, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(handle_, CURLOPT_TCP_KEEPALIVE, 1L);
        headers_ = curl_slist_append(nullptr, "Expect:");
        for (const auto& [name, value] : request.headers.fields())
            headers_ = curl_slist_append(headers_, (name + ": " + value).c_str());
        curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers_);
        curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &body_);
        curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* body) {
            static_cast<std::string*>(body)->append(data, size * count);
            return size * count;
        });
    }
    ~RawCurl() {
        curl_easy_cleanup(handle_);
        curl_slist_free_all(headers_);
    }
    RawCurl(const RawCurl&) = delete;
    RawCurl& operator=(const RawCurl&) = delete;
    // True for a 200 reply, the only one that has the server do the whole route's work.
    bool get() {
        body_.clear();
        long status = 0;
        return curl_easy_perform(handle_) == CURLE_OK &&
               curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
    }

    const std::string& body() const { return body_; }

private:
    CURL* handle_;
    curl_slist* headers_ = nullptr;
    std::string body_;
};

// The GET the typed call puts on the wire: its route's URL with the default
// parameters, stamped by the same interceptor.
net::HttpRequest typedCallRequest(World& w, korvex::Endpoint route) {
    std::map<std::string, std::string> query;
    const auto parameters = w.networking->defaultParameters();
    for (const auto& [key, value] : parameters.items())
        query[key] = value.is_string() ? value.get<std::string>() : value.dump();
    net::HttpRequest request;
    request.url = w.networking->url(route, query);
    korvex::AccessTokenInterceptor interceptor(korvex::scope(route), w.networking);
    interceptor.adapt(request, [&](foundation::Expected<net::HttpRequest> adapted) { request = *adapted; });
    return request;
}

double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Each client takes turns with plain libcurl sending the identical request,
// one request in flight at a time, the pair's order alternating so neither
// side always meets a warmer connection; the counters are the median of each
// pair's ratio and of each pair's extra time, so the figure holds on a busy
// machine. The server compresses JSON replies for clients that accept them
// (both do, alike); with range(0) set, both routes answer the same bytes under
// a type the server leaves uncompressed, so the server's compression no longer
// hides the clients' own cost. That case re-routes the server and so runs last.
void BM_ClientsOverRawCurl(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    auto& w = world();
    const std::string barePath = "/KorvexVPN/app/latest/version/mac";
    net::HttpRequest bareRequest;
    bareRequest.url = "https://" + w.backend->host() + barePath;
    RawCurl bareCurl(bareRequest, w.pki.ca().certificate.string());
    RawCurl typedCurl(typedCallRequest(w, korvex::Endpoint::PortForwarding), w.pki.ca().certificate.string());
    if (!bareCurl.get() || !typedCurl.get()) return state.SkipWithError("libcurl GET failed");
    if (state.range(0) != 0) {
        for (const auto& [path, body] : {std::pair{barePath, bareCurl.body()},
                                         std::pair{std::string(korvex::path(korvex::Endpoint::PortForwarding)),
                                                   typedCurl.body()}})
            w.backend->server().route("GET", path,
                                      support::ScriptedResponse{.body = body, .contentType = "application/octet-stream"});
    }
    auto timed = [](auto&& call) {
        auto begin = Clock::now();
        call();
        return std::chrono::duration<double>(Clock::now() - begin).count();
    };
    // One pair: the client's time and plain libcurl's, in the order asked.
    auto pair = [&](bool curlFirst, auto&& client, auto&& curl) {
        double clientTime = 0, curlTime = 0;
        if (curlFirst) curlTime = timed(curl);
        clientTime = timed(client);
        if (!curlFirst) curlTime = timed(curl);
        return std::pair{clientTime, curlTime};
    };
    std::vector<double> typedRatio, typedExtra, bareRatio, bareExtra, curlTimes;
    bool curlFirst = true;
    for (auto _ : state) {
        auto [typed, typedRaw] = pair(
            curlFirst,
            [&] {
                bool done = false;
                w.networking->get<Reply>(korvex::Endpoint::PortForwarding, std::nullopt, std::nullopt,
                                         [&](foundation::Expected<Reply> reply) {
                                             if (!reply) state.SkipWithError("typed GET failed");
                                             done = true;
                                         });
                w.loop->runUntil([&] { return done; }, 10s);
            },
            [&] {
                if (!typedCurl.get()) state.SkipWithError("libcurl GET failed");
            });
        auto [bare, bareRaw] = pair(
            curlFirst,
            [&] {
                bool done = false;
                w.networking->client().send(bareRequest, [&](const net::HttpResponse& response) {
                    if (response.status != 200) state.SkipWithError("bare GET failed");
                    done = true;
                });
                w.loop->runUntil([&] { return done; }, 10s);
            },
            [&] {
                if (!bareCurl.get()) state.SkipWithError("libcurl GET failed");
            });
        curlFirst = !curlFirst;
        typedRatio.push_back(typed / typedRaw);
        typedExtra.push_back(typed - typedRaw);
        bareRatio.push_back(bare / bareRaw);
        bareExtra.push_back(bare - bareRaw);
        curlTimes.push_back(bareRaw);
    }
    state.counters["curl_ms"] = median(curlTimes) * 1e3;
    state.counters["typed_vs_curl"] = median(typedRatio);
    state.counters["bare_vs_curl"] = median(bareRatio);
    state.counters["typed_extra_us"] = median(typedExtra) * 1e6;
    state.counters["bare_extra_us"] = median(bareExtra) * 1e6;
}
BENCHMARK(BM_ClientsOverRawCurl)->ArgName("uncompressed")->Arg(0)->Arg(1)->UseRealTime()->Iterations(400);

}  // namespace
