/*
 * Turns openvpn's management lines into commands back to openvpn and into events, errors, log
 * lines and settings for an Output. A line enters through receive() and is parsed and dispatched
 * in handle(); from the end of an "up" environment until configured() answers, lines queue in
 * held_ and are then replayed in order. Flags carry state from line to line: ended_ stops the
 * handling, disconnectRequested_ limits the SIGTERM to one, and fatalReported_ picks the reason in
 * the closing DISCONNECTED. Nothing here locks, so all calls must come from one thread.
 */
#include "ManagementSession.h"

#include "openvpn/EngineError.h"
#include "EngineEventName.h"
#include "EngineLogFilter.h"
#include "ManagementMessage.h"
#include "netext/NetworkSettingsApplier.h"

#include <utility>

namespace korvex {

// Merges the lambdas into one visitor. A lambda naming its type wins over the generic const auto&
// one, so message kinds without a handler of their own fall through to that and do nothing.
template <class... F>
struct Overloaded : F... { using F::operator()...; };

namespace {

// What openvpn logs when the server's certificate, or its name, is not the one
// the profile trusts: its own checks ("VERIFY ERROR", "VERIFY X509NAME ERROR",
// "VERIFY KU ERROR", ...), the fingerprint check and the TLS library's refusal.
bool refusesServerCertificate(std::string_view text) {
    // Both parts are needed: "VERIFY OK: depth=0" also starts with "VERIFY " but reports success.
    return (text.starts_with("VERIFY ") && text.find(" ERROR") != std::string_view::npos) ||
           text.find("certificate hash verification failed") != std::string_view::npos ||
           text.find("certificate verify failed") != std::string_view::npos;
}

}  // namespace

// The output is kept by reference and must outlive the session.
ManagementSession::ManagementSession(Output& output, EngineCredentials credentials,
                                     TunnelSettingsComposer::ProfileRouting routing)
    : output_(output), credentials_(std::move(credentials)) {
    composer_.setProfileRouting(std::move(routing));
}

// Escapes quotes and backslashes, so a"b\c becomes "a\"b\\c" and stays one argument. Line breaks
// pass through unchanged; provideCredentials() refuses credentials that contain them.
std::string ManagementSession::quoted(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

void ManagementSession::receive(std::string_view line) {
    if (ended_) return;
    if (configuring_) {
        held_.emplace_back(line);
        return;
    }
    handle(line);
}

void ManagementSession::emitEvent(const std::string& name, const std::string& message) {
    // Stays true once set, even through a later reconnect.
    if (name == "CONNECTED") connected_ = true;
    output_.event(name, message);
}

void ManagementSession::handle(std::string_view line) {
    using M = ManagementMessage;
    auto message = M::parse(line);
    std::visit(
        Overloaded{
            [&](const M::Hold& hold) {
                // Sent on the first hold, before its release, so no state change or log line of
                // the connection attempt goes unreported. Later holds skip this.
                if (!greeted_) {
                    greeted_ = true;
                    output_.send("state on", false);
                    output_.send("log on", false);
                    output_.send("bytecount 5", false);
                }
                // Leaves openvpn held: releasing it now would start another attempt while it is
                // being stopped.
                if (disconnectRequested_) return;
                if (hold.waitSeconds <= 0) output_.send("hold release", false);
                else output_.releaseHoldAfter(hold.waitSeconds);
            },
            [&](const M::PasswordNeeded& need) {
                if (need.type != "Auth") {
                    output_.error(engineError(EngineErrorCode::credentialsFailure,
                                              "The server asked for a secret the tunnel does not hold.", true));
                    requestDisconnect();
                    return;
                }
                output_.send("username \"Auth\" " + quoted(credentials_.username), true);
                output_.send("password \"Auth\" " + quoted(credentials_.password), true);
            },
            [&](const M::PasswordFailed&) {
                // Sends no SIGTERM: openvpn runs with "--auth-retry none" and exits by itself
                // after this.
                fatalReported_ = true;
                output_.error(engineError(EngineErrorCode::authenticationFailure,
                                          "Failed to establish connection with OpenVPN server.", true, "AUTH_FAILED"));
            },
            [&](const M::State& state) {
                if (state.name == "AUTH_PENDING") serverPending_ = true;
                // serverPending_ is never cleared, so after one AUTH_PENDING a GET_CONFIG no
                // longer counts as waiting. A state other than GET_CONFIG ends the wait.
                setAwaitingPush(state.name == "GET_CONFIG" && !serverPending_);
                auto name = engineEventName(state.name);
                if (name == "DISCONNECTED") {
                    // Set before the event goes out, so endOfStream() does not send a second
                    // DISCONNECTED.
                    ended_ = true;
                }
                emitEvent(name, state.reason);
            },
            [&](const M::Log& log) {
                // openvpn would retry the handshake until the connect's time-out; the answer is known now.
                if (!fatalReported_ && refusesServerCertificate(log.text)) {
                    // One refusal can log several matching lines; the flag lets the first report
                    // it and keeps the rest quiet.
                    fatalReported_ = true;
                    output_.error(engineError(EngineErrorCode::serverCertificateRefused,
                                              "The OpenVPN server's certificate was not accepted.", true, log.text));
                    requestDisconnect();
                }
                if (log.text.starts_with("PUSH: Received control message")) setAwaitingPush(false);
                // The composer gets the raw text, before the filter below can change or drop it.
                composer_.notePushReply(log.text);
                if (auto filtered = filterEngineLogLine(log.text)) output_.log(*filtered);
            },
            [&](const M::ByteCount& count) { byteCount_ = {count.in, count.out}; },
            [&](const M::UpDown& updown) {
                // A "down" also clears what was collected and leaves collecting off, so its
                // environment lines and end marker are ignored.
                collectingEnv_ = updown.up;
                envRefused_ = false;
                env_.clear();
            },
            [&](const M::UpDownEnv& env) {
                if (!collectingEnv_) return;
                switch (TunnelSettingsComposer::admit(env.name, env.value)) {
                case TunnelSettingsComposer::Admission::keep: env_[env.name] = env.value; break;
                case TunnelSettingsComposer::Admission::refuse: envRefused_ = true; break;
                case TunnelSettingsComposer::Admission::ignore: break;
                }
            },
            [&](const M::UpDownEnd&) {
                if (!collectingEnv_) return;
                collectingEnv_ = false;
                // One refused entry rejects the whole set, as a tunnel with part of its routes
                // would send some traffic outside it. The flag is reset in the same step.
                if (std::exchange(envRefused_, false)) {
                    env_.clear();
                    fatalReported_ = true;
                    output_.error(engineError(EngineErrorCode::networkSettingsFailure,
                                              "The tunnel's network settings could not be applied.", true,
                                              "The server gave more routes, or longer settings, than a tunnel takes."));
                    requestDisconnect();
                    return;
                }
                // Must be set before configure(): an answer given from inside that call would
                // otherwise be ignored by configured().
                configuring_ = true;
                output_.configure(composer_.compose(env_));
                env_.clear();
            },
            [&](const M::Fatal& fatal) {
                fatalReported_ = true;
                output_.error(engineError(EngineErrorCode::engineFailure, "OpenVPN stopped with a fatal error.", true,
                                          fatal.text));
            },
            [](const auto&) {},
        },
        message.kind);
}

void ManagementSession::setAwaitingPush(bool waiting) {
    // Reports changes only; the output restarts its deadline at each call, so repeating true would
    // keep postponing it.
    if (waiting == awaitingPush_) return;
    awaitingPush_ = waiting;
    output_.awaitingPush(waiting);
}

void ManagementSession::configured(const std::optional<foundation::Error>& error) {
    // An answer nobody waits for, such as a second one or one after endOfStream(), has no effect.
    if (!configuring_) return;
    configuring_ = false;
    if (error) {
        fatalReported_ = true;
        auto failure =
            error->domain == netext::NetworkSettingsApplier::ErrorDomain &&
                    error->code == netext::NetworkSettingsApplier::RoutesInUse
                ? engineError(EngineErrorCode::routesInUse,
                              "Another VPN connection on this computer already uses the routes of this server.", true,
                              error->localizedDescription())
                : engineError(EngineErrorCode::networkSettingsFailure,
                              "The tunnel's network settings could not be applied.", true, error->localizedDescription());
        output_.error(failure);
        // The queued lines may hold a CONNECTED, which must not be announced for a tunnel without
        // settings.
        held_.clear();
        requestDisconnect();
        return;
    }
    // A replayed line can end another environment and set configuring_ again. The loop then stops,
    // and the rest stays queued ahead of newer lines until the next answer.
    while (!held_.empty() && !configuring_ && !ended_) {
        auto line = std::move(held_.front());
        held_.pop_front();
        handle(line);
    }
}

void ManagementSession::holdElapsed() {
    // The timer may fire after a stop was requested, when the hold has to stay.
    if (!ended_ && !disconnectRequested_) output_.send("hold release", false);
}

void ManagementSession::requestDisconnect() {
    if (disconnectRequested_ || ended_) return;
    disconnectRequested_ = true;
    output_.send("signal SIGTERM", false);
}

void ManagementSession::endOfStream() {
    configuring_ = false;
    // Unlike configured(), this does not stop for configuring_, since no more input will come. A
    // queued state that maps to DISCONNECTED sets ended_, and the closing event below is then
    // skipped.
    while (!held_.empty() && !ended_) {
        auto line = std::move(held_.front());
        held_.pop_front();
        handle(line);
    }
    if (ended_) return;
    ended_ = true;
    emitEvent("DISCONNECTED", fatalReported_ ? "fatal" : "engine-exited");
}

}  // namespace korvex
