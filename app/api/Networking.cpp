/*
 * Carries a call from perform, which merges the parameters and chooses body or query, through send
 * to handleResponse, which decodes the reply and then either resends to a fallback host or
 * completes the call. Downloads take a separate path, with a table of running tasks that
 * finishDownload clears. One mutex in the client guards its environment, that table and the
 * first-status flag; it is released before hooks, completions and notifications run, so these may
 * call back in. Reply handlers hold the client weakly, so a pending request does not keep it
 * alive.
 */
#include "api/Networking.h"

#include <cstdlib>

#include "api/AccessTokenInterceptor.h"
#include "api/ApiError.h"
#include "api/DomainFronting.h"
#include "api/RequestURL.h"
#include "api/TokenRefresher.h"
#include "foundation/BundleConfiguration.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "net/HttpError.h"
#include "net/SuggestedFileName.h"

namespace korvex {

namespace {

// A line per request and per response, for debugging only: never on standard output.
const foundation::Logger& requestLog() {
    static const foundation::Logger log("api", "networking");
    return log;
}

// Guards sharedNetworking. The client is built with this lock held, and std::mutex is not
// recursive, so nothing that make reaches may ask for the shared client.
std::mutex networkingMutex;
std::shared_ptr<Networking> sharedNetworking;

// Numbers and Booleans go as their text; a nested value as its JSON text.
std::string queryText(const nlohmann::json& value) {
    // Taken as it is, because dump() would put quotes around a string. A null becomes empty text,
    // so its key is still sent.
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return {};
    return value.dump();
}

// "Optional(\"segment\")" for the second-to-last path segment of the URL.
std::string routeSegment(const std::string& address) {
    // For a path of /app/latest/version the result names "latest". An address with no path, or
    // with one segment, has nothing before the last slash and gives "/".
    if (address.empty()) return "nil";
    std::string_view path = address;
    if (const auto scheme = path.find("://"); scheme != std::string_view::npos) {
        path = path.substr(scheme + 3);
        const auto slash = path.find('/');
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash);
    }
    // The query goes before the trailing slashes, so that a slash inside a query value is not
    // taken for a path separator.
    path = path.substr(0, path.find_first_of("?#"));
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (const auto last = path.rfind('/'); last != std::string_view::npos) path = path.substr(0, last);
    const auto previous = path.rfind('/');
    const auto segment = previous == std::string_view::npos ? path : path.substr(previous + 1);
    return "Optional(\"" + std::string(segment.empty() ? "/" : segment) + "\")";
}

std::filesystem::path defaultDownloadDirectory() {
    if (auto folder = BundleConfiguration::applicationSupportDirectory()) return *folder;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "/tmp") / ".local" / "share" / "KorvexVPN";
}

// The server's suggested name reduced to a plain file name, never one that is
// already there.
std::filesystem::path downloadDestination(const std::filesystem::path& directory, const net::HttpResponse& response,
                                          std::string_view fallbackName) {
    // The name comes from the server, so it is reduced before it is joined to the directory. If
    // nothing is left of it, the route's own file name is used.
    auto name = net::safeFileName(net::suggestedFileName(response.headers).value_or(""));
    if (name.empty()) name = std::string(fallbackName);
    const std::filesystem::path plain(name);
    auto candidate = directory / plain;
    std::error_code ec;
    // With setup.pkg taken, setup-1.pkg is tried, then setup-2.pkg. The error_code overload does
    // not throw; a failed check counts as "not there" and ends the loop.
    for (int n = 1; std::filesystem::exists(candidate, ec); ++n)
        candidate = directory / (plain.stem().string() + "-" + std::to_string(n) + plain.extension().string());
    return candidate;
}

}  // namespace

// The reference is good only while this instance stays installed or has another owner; hold
// sharedPointer() to keep it across a setShared call.
Networking& Networking::shared() { return *sharedPointer(); }

// A configuration that fails to load is traced and replaced by a default one, so the app still
// gets a client. If make then fails, a second try drops the loaded configuration, and with it the
// extra CA file handed to the HTTP client.
std::shared_ptr<Networking> Networking::sharedPointer() {
    std::lock_guard lock(networkingMutex);
    if (!sharedNetworking) {
        auto configuration = ApiConfiguration::standard();
        if (!configuration) foundation::trace("Networking: no backend configuration ({})", configuration.error().localizedDescription());
        auto made = make(Parts{.configuration = configuration.value_or(ApiConfiguration{}),
                               .environment = NetworkingEnvironment::standard()});
        if (!made) {
            foundation::trace("Networking: {}", made.error().localizedDescription());
            made = make(Parts{.environment = NetworkingEnvironment::standard()});
        }
        sharedNetworking = *made;
    }
    return sharedNetworking;
}

// Installing null makes the next sharedPointer call build a standard client again. Callers that
// already hold the old one keep it.
void Networking::setShared(std::shared_ptr<Networking> networking) {
    std::lock_guard lock(networkingMutex);
    sharedNetworking = std::move(networking);
}

// Fails only when the HTTP client cannot be made. A client passed in is used as it is, and the
// configured CA file is then not applied to it.
foundation::Expected<std::shared_ptr<Networking>> Networking::make(Parts parts) {
    if (!parts.client) {
        auto client = net::HttpClient::make({.extraCaFile = parts.configuration.extraCaFile});
        if (!client) return foundation::fail(client.error());
        parts.client = *client;
    }
    if (!parts.reachability) parts.reachability = std::make_shared<net::ReachabilityMonitor>();
    // The constructor is private, which rules out std::make_shared; shared ownership is needed for
    // the weak_from_this() calls below.
    return std::shared_ptr<Networking>(new Networking(std::move(parts)));
}

// The refresher is built from the members, not from parts, whose fields are already moved from.
// This relies on configuration_ and client_ being declared before refresher_.
Networking::Networking(Parts parts)
    : configuration_(std::move(parts.configuration)),
      environment_(std::move(parts.environment)),
      client_(std::move(parts.client)),
      reachability_(std::move(parts.reachability)),
      downloadDirectory_(parts.downloadDirectory.empty() ? defaultDownloadDirectory() : parts.downloadDirectory),
      refresher_(std::make_shared<TokenRefresher>(configuration_, client_)) {}

Networking::~Networking() {
    if (reachability_) reachability_->stopListening();
}

NetworkingEnvironment Networking::environment() const {
    std::lock_guard lock(mutex_);
    return environment_;
}

// The change runs with the mutex held, so it must not call environment(), environmentHook() or
// anything else here that locks.
void Networking::updateEnvironment(const std::function<void(NetworkingEnvironment&)>& change) {
    std::lock_guard lock(mutex_);
    change(environment_);
}

nlohmann::json Networking::defaultParameters() const {
    // The hook is copied under the lock and run after it is released. One that is not installed
    // gives an empty string, so the set of keys stays the same.
    auto call = [this](std::function<std::string()> NetworkingEnvironment::*hook) {
        const auto f = environmentHook(hook);
        return f ? f() : std::string();
    };
    return nlohmann::json{{"device_type", "mac"},
                          {"device_id", call(&NetworkingEnvironment::platformUUID)},
                          {"app_version", call(&NetworkingEnvironment::shortVersion)},
                          {"release_type", "beta"},
                          {"device_model", call(&NetworkingEnvironment::deviceModel)},
                          {"locale", call(&NetworkingEnvironment::preferredLanguageCode)}};
}

const std::string& Networking::hostName(Endpoint route) const {
    switch (host(route)) {
    case Host::S3: return configuration_.assetBucketHost;
    case Host::RemoteConfiguration: return configuration_.remoteConfigurationHost;
    case Host::DialerGateway:
    case Host::FusionAuth: return configuration_.apiGatewayHost;
    }
    return configuration_.apiGatewayHost;
}

// The map is ordered, so items come out sorted by name: b=2 and a=1 give ?a=1&b=2.
std::string Networking::url(Endpoint route, const std::optional<std::map<std::string, std::string>>& query) const {
    auto address = "https://" + hostName(route) + std::string(path(route));
    if (query && !query->empty()) {
        char separator = '?';
        for (const auto& [name, value] : *query) {
            address += separator;
            address += requesturl::encodeQueryComponent(name) + "=" + requesturl::encodeQueryComponent(value);
            separator = '&';
        }
    }
    return address;
}

void Networking::perform(ApiCall call) {
    auto parameters = usesDefaultParameters(call.route) ? defaultParameters() : nlohmann::json::object();
    // The caller's values replace defaults of the same name. Parameters that are not a JSON object
    // are left out.
    if (call.parameters && call.parameters->is_object())
        for (const auto& [key, value] : call.parameters->items()) parameters[key] = value;

    // The merge has to be finished before this move empties call. The call is shared so that the
    // reply handler and a resend to another host use the same completion.
    auto shared = std::make_shared<const ApiCall>(std::move(call));
    // A POST sends the merged parameters as its JSON body, even when that is just {}. Other
    // methods put them in the query.
    if (shared->method == "POST") return send(url(shared->route), shared, std::move(parameters));

    std::map<std::string, std::string> query;
    for (const auto& [key, value] : parameters.items()) query[key] = queryText(value);
    requestLog().debug("{}", path(shared->route));
    // This route goes out bare: the merged parameters, defaults included, are not added to its
    // URL.
    if (path(shared->route).find("app/latest/version") != std::string_view::npos)
        return send(url(shared->route), shared, std::nullopt);
    send(url(shared->route, query), shared, std::nullopt);
}

void Networking::send(std::string address, std::shared_ptr<const ApiCall> call, std::optional<nlohmann::json> encoded) {
    net::HttpRequest request;
    request.method = call->method;
    request.url = address;
    if (call->headers) request.headers = *call->headers;
    if (encoded) {
        request.body = encoded->dump();
        // A content type set by the caller wins.
        if (!request.headers.contains("Content-Type")) request.headers.set("Content-Type", "application/json");
    }
    auto interceptor = std::make_shared<AccessTokenInterceptor>(scope(call->route), weak_from_this());
    std::weak_ptr<Networking> weak = weak_from_this();
    // The handler keeps the address and the body as well as the call, because a resend needs all
    // three. If the client is gone when the reply arrives, the body is not decoded, but the caller
    // still hears an error.
    client_->send(
        std::move(request),
        [weak, call, address, encoded](const net::HttpResponse& response) {
            if (auto self = weak.lock()) return self->handleResponse(response, call, address, encoded);
            call->complete(responseError(response));
        },
        net::RequestOptions{.adapter = interceptor, .retrier = interceptor, .validateStatus = true});
}

std::optional<foundation::Error> Networking::parseResponse(const ApiCall& call, const std::string& address,
                                                           const net::HttpResponse& response) const {
    // A 400 is still decoded, since its body may hold the backend's own refusal code, which tells
    // the caller more than the status. Other failed responses end here.
    if (response.error && response.status != 400) return responseError(response);
    // Bodies carry tokens and personal data: the line names the route, status and length only.
    requestLog().debug("Response of {}: status {}, {} bytes", routeSegment(address), response.status,
                       response.body.size());
    return call.decode(response.body);
}

void Networking::handleResponse(const net::HttpResponse& response, const std::shared_ptr<const ApiCall>& call,
                                const std::string& address, const std::optional<nlohmann::json>& encoded) {
    auto error = parseResponse(*call, address, response);
    // Statuses 200, 400 and 401 count as the backend's answer and are final. After a 503, say, the
    // address just tried is exchanged for the next one and the call is sent again; completion
    // waits until no address is left or a reply is final.
    if (error && response.status != 200 && response.status != 400 && response.status != 401) {
        if (auto next = DomainFronting::shared().nextURL(address)) return send(*next, call, encoded);
    }
    call->complete(std::move(error));
    trackResponseTime(call->route, response);
}

// Reports the last attempt only, since a resend returns before reaching this. The host is the
// route's configured one even if a fallback answered, and a duration count of 0.25 is sent as 250.
void Networking::trackResponseTime(Endpoint route, const net::HttpResponse& response) const {
    const auto track = environmentHook(&NetworkingEnvironment::track);
    if (!track) return;
    track(ApiResponseTimeEvent, foundation::Dictionary{
                                                 {"host", hostName(route)},
                                                 {"path", std::string(path(route))},
                                                 {"response_time", response.duration.count() * 1000.0},
                                             });
}

std::string Networking::download(Endpoint route, ProgressCallback progress, DownloadCompletion completion) {
    net::HttpRequest request;
    request.url = "https://" + configuration_.updateHost + std::string(path(route));
    // The last segment of the route's path, for replies that suggest no usable name.
    const auto fallbackName = std::filesystem::path(std::string(path(route))).filename().string();

    net::DownloadOptions options;
    options.destination = [directory = downloadDirectory_, fallbackName](const net::HttpResponse& response) {
        return downloadDestination(directory, response, fallbackName);
    };
    options.progress = [progress = std::move(progress)](const net::DownloadProgress& current) {
        if (progress) progress(current, current.estimatedSecondsRemaining());
    };
    options.replaceExisting = false;
    options.createDirectories = true;

    // Held until the task is in the table: finishDownload takes the same lock, so a download that
    // ends at once on another thread waits for the identifier and its entry. The client must
    // therefore not run the completion inside this call.
    std::lock_guard lock(mutex_);
    // Shared and filled in later, because the completion is built before the task, and so its
    // identifier, exists.
    auto identifier = std::make_shared<std::string>();
    std::weak_ptr<Networking> weak = weak_from_this();
    auto task = client_->download(std::move(request), std::move(options),
                                  [weak, identifier, completion](const net::HttpResponse& response) {
                                      if (auto self = weak.lock()) return self->finishDownload(*identifier, response, completion);
                                  });
    *identifier = task->identifier();
    downloadRequests_[*identifier] = task;
    return *identifier;
}

// Removes the entry before completing, so the caller's completion no longer finds this download in
// runningDownloads. A reply with neither an error nor a file is reported as -1001.
void Networking::finishDownload(const std::string& identifier, const net::HttpResponse& response,
                                const DownloadCompletion& completion) {
    {
        std::lock_guard lock(mutex_);
        downloadRequests_.erase(identifier);
    }
    if (response.error) return completion(foundation::fail(*response.error));
    if (!response.file) return completion(foundation::fail(foundation::Error(std::string(ApiErrorDomain), -1001, "Unknown Error")));
    completion(*response.file);
}

// Returns false for an unknown or finished download. The entry stays until finishDownload removes
// it.
bool Networking::cancelDownload(const std::string& identifier) {
    std::shared_ptr<net::HttpTask> task;
    {
        std::lock_guard lock(mutex_);
        auto it = downloadRequests_.find(identifier);
        if (it == downloadRequests_.end()) return false;
        task = it->second;
    }
    // Cancelled outside the lock, as this may lead to finishDownload, which locks too. The copied
    // pointer keeps the task alive if its entry goes meanwhile.
    task->cancel();
    return true;
}

std::size_t Networking::runningDownloads() const {
    std::lock_guard lock(mutex_);
    return downloadRequests_.size();
}

foundation::Expected<void> Networking::startListeningForReachability() {
    std::weak_ptr<Networking> weak = weak_from_this();
    return reachability_->startListening([weak](net::ReachabilityStatus status) {
        if (auto self = weak.lock()) self->reachabilityChanged(status);
    });
}

void Networking::reachabilityChanged(net::ReachabilityStatus status) {
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        // Whatever the first status is, it uses up the flag: unreachable and then reachable posts
        // false, then true, while reachable at launch posts nothing.
        first = std::exchange(firstReachabilityStatus_, false);
    }
    auto post = [](bool reachable) {
        foundation::NotificationCenter::defaultCenter().post(std::string(NetworkReachabilityChangedNotification),
                                                             foundation::Dictionary{{"reachable", reachable}});
    };
    if (status != net::ReachabilityStatus::reachable) return post(false);
    // Only a reachable status at launch is old news; a later one means back online.
    if (first) return;
    const auto vpnStatus = environment().vpnStatus;
    // While the VPN is connected, coming back online is not announced; losing the network still
    // is.
    if (vpnStatus && vpnStatus() == 3) return;
    post(true);
}

}  // namespace korvex
