#pragma once

// The hosted backend's client library as the app uses it: named app
// instances and their authentication client. The real one speaks the hosted
// service's REST sign-in over the HTTP client; its options (host and API key)
// are configuration.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/Error.h"
#include "foundation/KorvexVPNSecrets.h"
#include "net/HttpClient.h"

namespace korvex {

struct HostedOptions {
    std::string host;
    std::string apiKey;
};

class HostedAuth {
public:
    virtual ~HostedAuth() = default;
    virtual void signInWithCustomToken(const std::string& token, std::function<void(std::optional<foundation::Error>)> completion) = 0;
    virtual foundation::Expected<void> signOut() = 0;
    virtual bool signedIn() const = 0;
};

class HostedApp final {
public:
    HostedApp(std::string name, std::shared_ptr<HostedAuth> auth) : name_(std::move(name)), auth_(std::move(auth)) {}
    const std::string& name() const { return name_; }
    std::shared_ptr<HostedAuth> auth() const { return auth_; }

private:
    std::string name_;
    std::shared_ptr<HostedAuth> auth_;
};

class HostedBackend final {
public:
    using AuthFactory = std::function<std::shared_ptr<HostedAuth>(const HostedOptions&)>;

    // The REST client over the given HTTP client (Networking.shared's when null).
    static AuthFactory restAuth(std::shared_ptr<net::HttpClient> client = nullptr);

    static HostedBackend& shared();
    // The options of the secrets file; none unless both the host and the key are there.
    static std::optional<HostedOptions> optionsFrom(const KorvexVPNSecrets& secrets);
    // Options from configuration; none when the host or key is missing.
    void setDefaultOptions(std::optional<HostedOptions> options);
    void setAuthFactory(AuthFactory factory);
    // Forgets every configured app.
    void reset();

    std::shared_ptr<HostedApp> app(const std::string& name) const;
    void configure(const std::string& name, const HostedOptions& options);
    std::optional<HostedOptions> defaultOptions() const;

private:
    mutable std::mutex mutex_;
    std::optional<HostedOptions> defaultOptions_;
    AuthFactory factory_;
    std::map<std::string, std::shared_ptr<HostedApp>> apps_;
};

}  // namespace korvex
