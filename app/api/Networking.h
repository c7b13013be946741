#pragma once

// The app's one client for its REST backend. It builds each route's URL and
// parameters, sends the request through the HTTP client with a fresh
// access-token interceptor, reads the reply (envelope or bare, by the route's
// host family) into the caller's type and calls the caller's completion once,
// on the main queue. It also downloads installer packages and owns the
// reachability monitor whose changes the screens follow.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "api/ApiConfiguration.h"
#include "api/NetworkingEnvironment.h"
#include "api/NetworkingProtocol.h"
#include "net/DownloadProgress.h"
#include "net/HttpClient.h"
#include "net/ReachabilityMonitor.h"

namespace korvex {

class TokenRefresher;

inline constexpr std::string_view NetworkReachabilityChangedNotification = "NetworkReachabilityChangedNotification";
inline constexpr std::string_view ProfileUpdateNotification = "ProfileUpdateNotification";
inline constexpr std::int64_t ApiResponseTimeEvent = 25;

class Networking final : public NetworkingProtocol, public std::enable_shared_from_this<Networking> {
public:
    using ProgressCallback = std::function<void(const net::DownloadProgress&, std::optional<double> secondsRemaining)>;
    using DownloadCompletion = std::function<void(foundation::Expected<std::filesystem::path>)>;

    struct Parts {
        ApiConfiguration configuration{};
        NetworkingEnvironment environment{};
        std::shared_ptr<net::HttpClient> client{};  // made from the configuration when null
        std::shared_ptr<net::ReachabilityMonitor> reachability{};  // the kernel's routes when null
        // Where packages land; the user's data folder when empty.
        std::filesystem::path downloadDirectory{};
    };

    // Made on first use from the standard configuration unless one was installed.
    static Networking& shared();
    static std::shared_ptr<Networking> sharedPointer();
    static void setShared(std::shared_ptr<Networking> networking);
    static foundation::Expected<std::shared_ptr<Networking>> make(Parts parts);

    ~Networking() override;
    Networking(const Networking&) = delete;
    Networking& operator=(const Networking&) = delete;

    const ApiConfiguration& configuration() const { return configuration_; }
    // A copy: the shell fills in its hooks after the client is made.
    NetworkingEnvironment environment() const;
    // One hook, copied alone: requests read one or two, not the whole set.
    template <class Hook>
    Hook environmentHook(Hook NetworkingEnvironment::*hook) const {
        std::lock_guard lock(mutex_);
        return environment_.*hook;
    }
    void updateEnvironment(const std::function<void(NetworkingEnvironment&)>& change);
    net::HttpClient& client() const { return *client_; }
    std::shared_ptr<net::HttpClient> sharedClient() const { return client_; }

    nlohmann::json defaultParameters() const;
    // "https", the route's host, its path and the query items given.
    std::string url(Endpoint route, const std::optional<std::map<std::string, std::string>>& query = std::nullopt) const;
    // The configured host the route's URL is built for.
    const std::string& hostName(Endpoint route) const;

    void perform(ApiCall call) override;

    // Sends the request again (a fallback host) or for the first time.
    void send(std::string url, std::shared_ptr<const ApiCall> call, std::optional<nlohmann::json> encoded);

    // Returns the download's identifier; cancel it through cancelDownload.
    std::string download(Endpoint route, ProgressCallback progress, DownloadCompletion completion);
    bool cancelDownload(const std::string& identifier);
    std::size_t runningDownloads() const;

    std::shared_ptr<net::ReachabilityMonitor> reachablityManager() const { return reachability_; }
    // Starts the monitor reporting to reachabilityChanged on the main queue.
    foundation::Expected<void> startListeningForReachability();
    void reachabilityChanged(net::ReachabilityStatus status);

    TokenRefresher& tokenRefresher() const { return *refresher_; }

private:
    explicit Networking(Parts parts);

    void handleResponse(const net::HttpResponse& response, const std::shared_ptr<const ApiCall>& call,
                        const std::string& url, const std::optional<nlohmann::json>& encoded);
    std::optional<foundation::Error> parseResponse(const ApiCall& call, const std::string& address,
                                                  const net::HttpResponse& response) const;
    void trackResponseTime(Endpoint route, const net::HttpResponse& response) const;
    void finishDownload(const std::string& identifier, const net::HttpResponse& response,
                        const DownloadCompletion& completion);

    ApiConfiguration configuration_;
    NetworkingEnvironment environment_;
    std::shared_ptr<net::HttpClient> client_;
    std::shared_ptr<net::ReachabilityMonitor> reachability_;
    std::filesystem::path downloadDirectory_;
    std::shared_ptr<TokenRefresher> refresher_;

    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<net::HttpTask>> downloadRequests_;
    bool firstReachabilityStatus_ = true;
};

}  // namespace korvex
