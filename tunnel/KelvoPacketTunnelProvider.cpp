/*
 * Runs an OpenVPN engine for the packet tunnel and turns its callbacks into answers for the
 * system. startTunnel decodes the provider configuration, hands the engine configuration and then
 * credentials, parks the start completion and connects; handleEvent or handleError later takes
 * that completion and answers it. stopTunnel asks the engine to disconnect, and finishStop runs on
 * the DISCONNECTED event or after the grace period, whichever comes first. Pause and resume go
 * through the state manager and change the state word once they succeed.
 */
#include "KelvoPacketTunnelProvider.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "CredentialsArchive.h"
#include "openvpn/EngineError.h"
#include "KelvoSDKTunnelDarwinNotificationManager.h"

namespace korvex {
namespace {

foundation::Data bytes(std::string_view text) { return foundation::Data(text.begin(), text.end()); }

std::string upper(std::string text) {
    // toupper is defined only for values an unsigned char can hold (and EOF), while a plain char
    // above 127 may be negative; lower does the same.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string lower(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool isEmpty(const netext::PacketTunnelNetworkSettings& s) {
    return !s.ipv4Settings && !s.ipv6Settings && !s.dnsSettings;
}

// The state word for an engine event; nullopt where the event leaves it alone.
std::string stateWordFor(const std::string& event) {
    if (event == "RECONNECTING" || event == "RESOLVE" || event == "WAIT" || event == "CONNECTING" ||
        event == "INFO" || event == "PAUSE" || event == "RESUME")
        return event;
    if (event == "GET_CONFIG") return "GETCONFIG";
    if (event == "ASSIGN_IP") return "ASSIGNIP";
    // Any other event name replaces the state word with DEFAULT. CONNECTED and DISCONNECTED do not
    // get here, as handleEvent deals with them first.
    return "DEFAULT";
}

foundation::Error stoppedBeforeConnectedError() {
    return engineError(EngineErrorCode::connectionFailure, "The tunnel was stopped before it connected.", true);
}

}  // namespace

std::shared_ptr<KelvoPacketTunnelProvider> KelvoPacketTunnelProvider::make(OpenVPNEngineFactory engineFactory) {
    // The constructor is protected, so std::make_shared cannot reach it. The state manager is
    // attached as a second step because weak_from_this is empty until a shared pointer owns the
    // provider.
    std::shared_ptr<KelvoPacketTunnelProvider> provider(new KelvoPacketTunnelProvider(std::move(engineFactory)));
    provider->attachStateManager();
    return provider;
}

void KelvoPacketTunnelProvider::attachStateManager() {
    vpnStateManager_ = std::make_shared<VPNStateManager>(weak_from_this());
}

KelvoPacketTunnelProvider::KelvoPacketTunnelProvider(OpenVPNEngineFactory engineFactory)
    : engineFactory_(std::move(engineFactory)) {}

// The engine is moved out under the lock but released after it: callbacks it makes while ending,
// such as handleEvent, take mutex_ and would deadlock if this thread still held it.
KelvoPacketTunnelProvider::~KelvoPacketTunnelProvider() {
    std::shared_ptr<OpenVPNEngine> adapter;
    {
        std::lock_guard lock(mutex_);
        adapter = std::move(vpnAdapter_);
    }
    adapter.reset();
}

// Creates the engine on first use. The factory runs with mutex_ held, and that mutex is not
// recursive, so the factory must not call back into a method that locks, such as handleEvent.
std::shared_ptr<OpenVPNEngine> KelvoPacketTunnelProvider::vpnAdapter() {
    std::lock_guard lock(mutex_);
    if (!vpnAdapter_) vpnAdapter_ = engineFactory_(*this);
    return vpnAdapter_;
}

// All or nothing: a required field that is absent or of the wrong type, an endpoint that
// OpenVPNEndpoint::make rejects or credentials that do not decode yield nullopt. Only
// openvpnTimeout is optional.
std::optional<KelvoPacketTunnelProvider::Loaded> KelvoPacketTunnelProvider::loadProviderConfiguration() const {
    const auto& protocol = protocolConfiguration();
    if (!protocol || !protocol->providerConfiguration) return std::nullopt;
    const auto& config = *protocol->providerConfiguration;
    auto field = [&](const char* key) -> const foundation::Value* {
        auto it = config.find(key);
        return it == config.end() ? nullptr : &it->second;
    };
    const auto* ovpn = field("ovpn");
    const auto* appGroup = field("AppGroup");
    const auto* credentials = field("credentials");
    if (!ovpn || !ovpn->toData() || !appGroup || !appGroup->toText() || !credentials || !credentials->toData())
        return std::nullopt;
    // The server travels beside the profile, never in its text.
    const auto* server = field("server");
    const auto* port = field("port");
    const auto* transport = field("protocol");
    if (!server || !server->toText() || !port || !port->toInteger() || !transport || !transport->toText())
        return std::nullopt;
    auto endpoint = OpenVPNEndpoint::make(*server->toText(), *port->toInteger(), *transport->toText());
    if (!endpoint) return std::nullopt;
    auto decoded = decodeCredentialsArchive(*credentials->toData());
    if (!decoded) return std::nullopt;

    Loaded loaded;
    loaded.credentials = std::move(*decoded);
    const auto& profile = *ovpn->toData();
    loaded.configuration.content.assign(profile.begin(), profile.end());
    loaded.configuration.server = std::move(*endpoint);
    loaded.configuration.connectionTimeoutSeconds = static_cast<int>(defaultConnectionTimeout);
    // Values from 1 to 86400 seconds replace the default of 30: 90 gives 90, while 0 or 86401
    // leaves 30. The upper bound also keeps the value within int for the cast.
    if (const auto* timeout = field("openvpnTimeout")) {
        if (auto seconds = timeout->toInteger(); seconds && *seconds > 0 && *seconds <= 24 * 3600)
            loaded.configuration.connectionTimeoutSeconds = static_cast<int>(*seconds);
    }
    loaded.configuration.clockTickMilliseconds = 1000;
    loaded.configuration.contentList = {{"verb", "5"}};
    loaded.configuration.forceAesCbcCiphersuites = true;
    return loaded;
}

void KelvoPacketTunnelProvider::startTunnel(const foundation::Dictionary&, StartCompletion completion) {
    auto loaded = loadProviderConfiguration();
    if (!loaded) {
        log_.error("Start failed: the provider configuration is missing or malformed");
        completion(configurationFailureError());
        return;
    }

    // The static runs the installation once per process, so the callback works on the provider it
    // is passed and not on a captured this. Absent or empty settings are skipped, so
    // storedSettings_ keeps the last ones that carried addresses or DNS.
    static const bool captureInstalled = netext::PacketTunnelProvider::installSettingsCapture(
        [](netext::PacketTunnelProvider& provider, const std::optional<netext::PacketTunnelNetworkSettings>& settings) {
            auto* kelvo = dynamic_cast<KelvoPacketTunnelProvider*>(&provider);
            if (kelvo && settings && !isEmpty(*settings)) kelvo->storeCapturedSettings(*settings);
        });
    (void)captureInstalled;
    vpnStateManager_->setDelegate(weak_from_this());

    auto adapter = vpnAdapter();
    if (auto evaluation = adapter->applyConfiguration(loaded->configuration); !evaluation) {
        completion(evaluation.error());
        return;
    }
    if (auto given = adapter->provideCredentials(loaded->credentials); !given) {
        completion(given.error());
        return;
    }

    StartCompletion superseded;
    {
        // The handler must be in place before connect, because handleEvent looks for it there as
        // soon as events arrive. A start still waiting is taken out in the same step and failed,
        // so its caller gets an answer.
        std::lock_guard lock(mutex_);
        superseded = std::exchange(startHandler_, std::move(completion));
        startAnswered_ = false;
    }
    if (superseded)
        superseded(engineError(EngineErrorCode::connectionFailure, "A newer start replaced this one.", true));
    adapter->connect(packetFlow());
}

void KelvoPacketTunnelProvider::stopTunnel(netext::ProviderStopReason, StopCompletion completion) {
    StopCompletion superseded;
    StartCompletion pendingStart;
    std::shared_ptr<OpenVPNEngine> adapter;
    bool engineEnded;
    {
        // stopping_ is set before disconnect, so the DISCONNECTED event that follows finishes the
        // stop and does not cancel the tunnel. vpnAdapter_ is read directly: vpnAdapter() would
        // lock mutex_ a second time and could create an engine just to stop it.
        std::lock_guard lock(mutex_);
        superseded = std::exchange(stopHandler_, std::move(completion));
        pendingStart = std::exchange(startHandler_, nullptr);
        stopping_ = true;
        adapter = vpnAdapter_;
        engineEnded = engineEnded_;
    }
    if (superseded) superseded();
    if (pendingStart) pendingStart(stoppedBeforeConnectedError());
    if (!adapter || engineEnded) {
        finishStop();
        return;
    }
    adapter->disconnect();
    // Fallback for an engine that does not report DISCONNECTED within 3 seconds. The weak pointer
    // keeps the timer from prolonging the provider's life.
    std::weak_ptr<KelvoPacketTunnelProvider> weak = weak_from_this();
    foundation::DispatchQueue::main().asyncAfter(std::chrono::duration<double>(stopGracePeriod), [weak] {
        if (auto self = weak.lock()) self->finishStop();
    });
}

// Reached from stopTunnel, its timer and handleEvent; stopFinished_ lets only the first caller
// through. The completion is called before exitProcess, so the stop is answered while the process
// still runs.
void KelvoPacketTunnelProvider::finishStop() {
    StopCompletion completion;
    {
        std::lock_guard lock(mutex_);
        if (stopFinished_) return;
        stopFinished_ = true;
        completion = std::exchange(stopHandler_, nullptr);
    }
    if (completion) completion();
    exitProcess(0);
}

void KelvoPacketTunnelProvider::sleep(StopCompletion completion) {
    if (completion) completion();
}

void KelvoPacketTunnelProvider::wake() {}

void KelvoPacketTunnelProvider::configureTunnel(const std::optional<netext::PacketTunnelNetworkSettings>& settings,
                                                ConfigureCompletion completion) {
    setTunnelNetworkSettings(settings, std::move(completion));
}

// Under the lock this only notes what is to be done, in start, cancel and stopNow. The calls
// follow once it is released, because finishStop locks mutex_ itself and a completion may come
// back into the provider.
void KelvoPacketTunnelProvider::handleEvent(const std::string& name, const std::string&) {
    StartCompletion start;
    bool stopNow = false;
    bool cancel = false;
    if (name == "RECONNECTING") setReasserting(true);
    if (name == "CONNECTED" && reasserting()) setReasserting(false);
    {
        std::lock_guard lock(mutex_);
        // The end of the session finishes a requested stop, fails a waiting start or cancels a
        // running tunnel. After a fatal error without a stop, nothing more happens here:
        // handleError either took the start handler while startAnswered_ was false, or set
        // cancelled_.
        if (name == "DISCONNECTED") {
            engineEnded_ = true;
            if (stopping_) {
                vpnStatusString_ = "DISCONNECTED";
                stopNow = true;
            } else if (startHandler_) {
                start = std::exchange(startHandler_, nullptr);
            } else if (startAnswered_ && !cancelled_) {
                cancelled_ = true;
                cancel = true;
            }
        } else if (name == "CONNECTED") {
            vpnStatusString_ = "CONNECTED";
            if (startHandler_) {
                start = std::exchange(startHandler_, nullptr);
                startAnswered_ = true;
            }
        } else {
            vpnStatusString_ = stateWordFor(name);
        }
    }
    // A successful start has to return here, since the code below would answer it with the error
    // for an ended engine.
    if (name == "CONNECTED" && start) {
        start(std::nullopt);
        return;
    }
    auto ended = engineError(EngineErrorCode::engineFailure, "The OpenVPN engine ended without an error.", true);
    if (start) start(ended);
    if (cancel) cancelTunnelWithError(ended);
    if (stopNow) finishStop();
}

// An error that is not fatal is dropped without a log line. A fatal one goes to the waiting start;
// without one it cancels the tunnel, unless a stop is under way or a cancel was already made.
void KelvoPacketTunnelProvider::handleError(const foundation::Error& error) {
    if (!isFatal(error)) return;
    StartCompletion start;
    bool cancel = false;
    {
        std::lock_guard lock(mutex_);
        if (startHandler_) {
            start = std::exchange(startHandler_, nullptr);
        } else if (!stopping_ && !cancelled_) {
            cancelled_ = true;
            cancel = true;
        }
    }
    log_.error("OpenVPN fatal error: {}", error.localizedDescription());
    if (start) start(error);
    else if (cancel) cancelTunnelWithError(error);
}

void KelvoPacketTunnelProvider::handleLog(const std::string& line) { log_.info("OpenVPN {}", line); }

std::string KelvoPacketTunnelProvider::vpnStatusString() const {
    std::lock_guard lock(mutex_);
    return vpnStatusString_;
}

void KelvoPacketTunnelProvider::setVPNStatusString(std::string word) {
    std::lock_guard lock(mutex_);
    vpnStatusString_ = std::move(word);
}

void KelvoPacketTunnelProvider::storeCapturedSettings(const netext::PacketTunnelNetworkSettings& settings) {
    std::lock_guard lock(mutex_);
    storedSettings_ = settings;
}

std::optional<netext::PacketTunnelNetworkSettings> KelvoPacketTunnelProvider::getStoredTunnelNetworkSettings() const {
    std::lock_guard lock(mutex_);
    return storedSettings_;
}

// Replies are a result word, a bar and a text. The action matches in any letter case, so
// "vpnstatus" is answered success|connected while the state word is CONNECTED.
void KelvoPacketTunnelProvider::handleAppMessage(const foundation::Data& message, MessageCompletion completion) {
    auto reply = [completion](std::string_view text) {
        if (completion) completion(bytes(text));
    };
    nlohmann::json request;
    try {
        request = nlohmann::json::parse(message.begin(), message.end());
    } catch (const nlohmann::json::exception& error) {
        reply(std::string("error|JSON Error: ") + error.what());
        return;
    }
    if (!request.is_object() || !request.contains("action") || !request["action"].is_string()) {
        reply("error|Invalid JSON or missing 'action'");
        return;
    }
    auto action = upper(request["action"].get<std::string>());
    if (action == "PAUSE") {
        auto time = request.find("time");
        // Accepts times above 0 and up to 604800 seconds (7 * 24 * 3600). The type is tested first
        // because get<double> throws on a string, and this code is outside the try block.
        if (time == request.end() || !time->is_number() || !(time->get<double>() > 0) ||
            !std::isfinite(time->get<double>()) || time->get<double>() > maximumPauseInterval) {
            reply("error|Invalid or missing 'time'");
            return;
        }
        pauseVPN(time->get<double>(), [reply](std::optional<std::string> error) {
            reply(error ? "error|" + *error : std::string("success|paused"));
        });
    } else if (action == "RESUME") {
        resumeVPN(true, [reply](const foundation::Dictionary& result) {
            auto it = result.find("error");
            const std::string* error = it == result.end() ? nullptr : it->second.toText();
            reply(error ? "error|" + *error : std::string("success|resumed"));
        });
    } else if (action == "VPNSTATUS") {
        reply("success|" + lower(vpnStatusString()));
    } else {
        reply("error|Invalid Action");
    }
}

void KelvoPacketTunnelProvider::pauseVPN(std::optional<double> interval,
                                         std::function<void(std::optional<std::string>)> completion) {
    // A refused pause completes without an error, so a repeated PAUSE message is still answered
    // success|paused. A refused resume, in contrast, is reported as an error.
    if (!vpnStateManager_->canPause()) {
        log_.error("VPN is already paused");
        if (completion) completion(std::nullopt);
        return;
    }
    double seconds = interval.value_or(0);
    log_.info("Pausing VPN for {:.2f} seconds", seconds);
    std::weak_ptr<KelvoPacketTunnelProvider> weak = weak_from_this();
    vpnStateManager_->pauseVPN(seconds, [weak, completion](std::optional<std::string> error) {
        auto self = weak.lock();
        if (!self) return;
        if (error) {
            auto text = "PauseVPN error: " + *error;
            self->log_.error("{}", text);
            if (completion) completion(text);
            return;
        }
        self->log_.info("Paused");
        self->setVPNStatusString("PAUSED");
        if (completion) completion(std::nullopt);
    });
}

void KelvoPacketTunnelProvider::resumeVPN(bool manualResume,
                                          std::function<void(const foundation::Dictionary&)> completion) {
    if (!vpnStateManager_->canResume()) {
        log_.error("VPN is not paused, cannot resume");
        handleResumeCompletion(manualResume, "VPN is not paused, cannot resume", completion);
        return;
    }
    log_.info("Resuming VPN");
    std::weak_ptr<KelvoPacketTunnelProvider> weak = weak_from_this();
    vpnStateManager_->resumeVPN([weak, manualResume, completion](std::optional<std::string> error) {
        auto self = weak.lock();
        if (!self) return;
        if (error) {
            auto text = "ResumeVPN error: " + *error;
            self->log_.error("{}", text);
            self->handleResumeCompletion(manualResume, text, completion);
            return;
        }
        self->setVPNStatusString("CONNECTED");
        self->log_.info("Resumed");
        self->handleResumeCompletion(manualResume, std::nullopt, completion);
    });
}

// A manual resume answers its caller's completion, while an automatic one has no caller waiting
// and posts RESUMED instead. A result without the "error" key means success, which is how
// handleAppMessage reads it.
void KelvoPacketTunnelProvider::handleResumeCompletion(
    bool manualResume, std::optional<std::string> error,
    const std::function<void(const foundation::Dictionary&)>& completion) {
    foundation::Dictionary result;
    if (error) result["error"] = *error;
    if (!manualResume) KelvoSDKTunnelDarwinNotificationManager::shared().postNotification("RESUMED", result);
    else if (completion) completion(result);
}

void KelvoPacketTunnelProvider::didTriggerAutoResume() { resumeVPN(false, nullptr); }

}  // namespace korvex
