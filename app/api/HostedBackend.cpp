/*
 * Keeps named app instances and signs them in over HTTP. One process-wide registry holds the
 * default options, the factory for authentication clients and the apps by name, all guarded by one
 * mutex. Configuring an app runs the factory, or the REST client when none is set, and stores the
 * result. That client posts the custom token and keeps the returned ID token in memory, whose
 * presence is the signed-in state. Options or a factory set later do not change apps already
 * configured.
 */
#include "api/HostedBackend.h"

#include <nlohmann/json.hpp>

#include "api/Networking.h"

namespace korvex {

namespace {

class RestAuth final : public HostedAuth, public std::enable_shared_from_this<RestAuth> {
public:
    RestAuth(HostedOptions options, std::shared_ptr<net::HttpClient> client)
        : options_(std::move(options)), client_(std::move(client)) {}

    void signInWithCustomToken(const std::string& token,
                               std::function<void(std::optional<foundation::Error>)> completion) override {
        // Chosen per call, so the shared Networking is touched only when no client was given.
        auto client = client_ ? client_ : Networking::shared().sharedClient();
        net::HttpRequest request;
        request.method = "POST";
        request.url = "https://" + options_.host + "/v1/accounts:signInWithCustomToken?key=" + options_.apiKey;
        request.headers.set("Content-Type", "application/json");
        request.body = nlohmann::json{{"token", token}, {"returnSecureToken", true}}.dump();
        // A weak reference lets the client be destroyed while a request is pending; the reply is
        // then reported as a failure.
        std::weak_ptr<RestAuth> weak = weak_from_this();
        client->send(std::move(request), [weak, completion = std::move(completion)](const net::HttpResponse& response) {
            auto self = weak.lock();
            // With exceptions turned off, a broken body yields a discarded value, which fails the
            // is_object test below.
            auto json = nlohmann::json::parse(response.body, nullptr, false);
            if (!self || response.error || response.status != 200 || !json.is_object() || !json.contains("idToken")) {
                if (completion) completion(foundation::Error("KorvexVPN.HostedBackend", 1, "The hosted sign-in failed."));
                return;
            }
            self->idToken_ = json["idToken"].get<std::string>();
            if (completion) completion(std::nullopt);
        });
    }

    foundation::Expected<void> signOut() override {
        // Signing out is local: no request is sent, so it cannot fail.
        idToken_.reset();
        return {};
    }

    bool signedIn() const override { return idToken_.has_value(); }

private:
    HostedOptions options_;
    std::shared_ptr<net::HttpClient> client_;
    std::optional<std::string> idToken_;
};

}  // namespace

HostedBackend::AuthFactory HostedBackend::restAuth(std::shared_ptr<net::HttpClient> client) {
    return [client](const HostedOptions& options) { return std::make_shared<RestAuth>(options, client); };
}

std::optional<HostedOptions> HostedBackend::optionsFrom(const KorvexVPNSecrets& secrets) {
    auto host = secrets.value(KorvexVPNSecrets::hostedBackendHostRole);
    auto key = secrets.value(KorvexVPNSecrets::hostedBackendApiKeyRole);
    // An empty host or key counts as missing. The null tests come first because the later ones
    // dereference.
    if (!host || !key || host->empty() || key->empty()) return std::nullopt;
    return HostedOptions{*host, *key};
}

HostedBackend& HostedBackend::shared() {
    static HostedBackend backend;
    return backend;
}

void HostedBackend::setDefaultOptions(std::optional<HostedOptions> options) {
    std::lock_guard lock(mutex_);
    defaultOptions_ = std::move(options);
}

void HostedBackend::setAuthFactory(AuthFactory factory) {
    std::lock_guard lock(mutex_);
    factory_ = std::move(factory);
}

void HostedBackend::reset() {
    // Options and factory stay set, and an app someone still holds lives on through its shared
    // pointer.
    std::lock_guard lock(mutex_);
    apps_.clear();
}

std::shared_ptr<HostedApp> HostedBackend::app(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = apps_.find(name);
    return it == apps_.end() ? nullptr : it->second;
}

void HostedBackend::configure(const std::string& name, const HostedOptions& options) {
    std::lock_guard lock(mutex_);
    auto factory = factory_ ? factory_ : restAuth();
    // An existing app of that name is replaced. The factory runs with the mutex held, so it must
    // not call back into the registry, which would lock the same mutex twice.
    apps_[name] = std::make_shared<HostedApp>(name, factory(options));
}

std::optional<HostedOptions> HostedBackend::defaultOptions() const {
    std::lock_guard lock(mutex_);
    return defaultOptions_;
}

}  // namespace korvex
