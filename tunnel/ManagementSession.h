#pragma once

// The conversation with one openvpn process over its management socket,
// without the socket: lines in, commands and engine events out. Holds are
// released after the backoff openvpn asks for (releasing at once makes it
// retry in a tight loop). Events after the pushed settings wait until the
// provider has applied them, so CONNECTED means the tunnel is configured.
// openvpn is an engine, and what it says is an attacker's until checked: of
// its environment only the names the composer reads are kept, within bounds,
// and the device is never its to name.

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "EngineCredentials.h"
#include "TunnelSettingsComposer.h"
#include "foundation/Error.h"
#include "netext/PacketTunnelNetworkSettings.h"

namespace korvex {

class ManagementSession final {
public:
    class Output {
    public:
        virtual ~Output() = default;
        // secret: the command carries a credential and must never be logged.
        virtual void send(const std::string& command, bool secret) = 0;
        virtual void releaseHoldAfter(int seconds) = 0;
        virtual void event(const std::string& name, const std::string& message) = 0;
        virtual void error(const foundation::Error& error) = 0;
        virtual void log(const std::string& line) = 0;
        // For the device the tunnel program made for this engine.
        virtual void configure(const netext::PacketTunnelNetworkSettings& settings) = 0;
        // openvpn asks the server for its settings (true) and, later, hears an answer or moves on (false).
        virtual void awaitingPush(bool) {}
    };

    ManagementSession(Output& output, EngineCredentials credentials,
                      TunnelSettingsComposer::ProfileRouting routing = {});

    void receive(std::string_view line);
    void endOfStream();
    void holdElapsed();
    // The provider's answer to configure(); an error ends the session.
    void configured(const std::optional<foundation::Error>& error);
    void requestDisconnect();

    bool connected() const { return connected_; }
    bool ended() const { return ended_; }
    std::pair<std::uint64_t, std::uint64_t> byteCount() const { return byteCount_; }

private:
    void handle(std::string_view line);
    void emitEvent(const std::string& name, const std::string& message);
    void setAwaitingPush(bool waiting);
    static std::string quoted(std::string_view value);

    Output& output_;
    EngineCredentials credentials_;
    TunnelSettingsComposer composer_;
    TunnelSettingsComposer::Environment env_;
    bool collectingEnv_ = false;
    bool envRefused_ = false;
    bool configuring_ = false;
    std::deque<std::string> held_;  // lines waiting for the settings to be applied
    bool greeted_ = false;
    bool connected_ = false;
    bool fatalReported_ = false;
    bool ended_ = false;
    bool disconnectRequested_ = false;
    bool awaitingPush_ = false;
    // The server said it is still checking the client (AUTH_PENDING): its silence is expected.
    bool serverPending_ = false;
    std::pair<std::uint64_t, std::uint64_t> byteCount_{0, 0};
};

}  // namespace korvex
