#pragma once

// The stand-in's control interface, test support only: scripts states,
// details, errors, inventories and latencies, and waits until the stand-in's
// threads have run everything they were given. It acts on the current shared
// manager and on the process-wide firewall and extension managers.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Error.h"
#include "kelvosdk/ConnectionTypes.h"
#include "kelvosdk/Dialer.h"
#include "kelvosdk/ExtensionManager.h"
#include "kelvosdk/FirewallManager.h"
#include "kelvosdk/KelvoManager.h"

namespace kelvosdk {

class KelvoControl final {
public:
    // Waits for the manager's, the firewall manager's and the extension
    // manager's threads to run out of work; false after the timeout.
    static bool drain(std::chrono::duration<double> timeout = std::chrono::seconds(10));
    // Forgets the shared manager (after draining it), so the next set-up makes a fresh one,
    // and the simulated dials made so far.
    static void reset();
    // Switches the simulated dial on or off for the whole process (off at start): while on,
    // a manager without a dialer of its own answers every dial at once, with no tunnel.
    static void simulateDials(bool on = true);
    // The targets the simulated dial answered since the last reset, without passwords.
    static std::vector<DialTarget> dialled();

    explicit KelvoControl(std::shared_ptr<KelvoManager> manager) : manager_(std::move(manager)) {}
    // The shared manager; the SDK must have been set up.
    KelvoControl();

    KelvoManager& manager() { return *manager_; }

    void setInventory(std::vector<KelvoCountry> countries, std::uint16_t probePort = 443);
    void answerCountries(std::optional<std::vector<KelvoCountry>> countries);
    void failCountries(std::optional<foundation::Error> error);
    void answerRecommendedLocation(std::optional<KelvoLocation> location);
    void failRecommendedLocation(std::optional<foundation::Error> error);
    void answerConnectedLocation(std::optional<KelvoLocation> location);
    void failConnectedLocation(std::optional<foundation::Error> error);
    void answerPing(std::optional<KelvoDedicatedIPServerPing> ping);
    void failPing(std::optional<foundation::Error> error);
    // Back to answers from the inventory and real measurements.
    void clearScripts();

    void setLatency(const std::string& address, std::int64_t milliseconds);
    void setProbeTimeout(std::chrono::milliseconds timeout);
    // Latency requests answer without a list and with this error until cleared (nullopt).
    void failLatencies(std::optional<foundation::Error> error);

    // The next connect request runs its error block with this error.
    void refuseNextConnect(foundation::Error error);
    // The next dial ends in a dial error with this error.
    void failNextDial(foundation::Error error);

    // The connect request the manager last dialled, as the app made it.
    std::optional<KelvoProperties> lastRequest() const;

    bool hasCredential() const;
    std::optional<std::string> credentialUsername() const;

    // Scripted events, delivered on the manager's thread.
    void setState(KelvoVPNState state);
    void setConnectionDetails(std::optional<KelvoConnectionDetails> details);
    void transmit(std::optional<std::uint64_t> received, std::optional<std::uint64_t> sent);
    void dropConnection(std::int64_t disconnectionType = 3);
    void redial(std::optional<foundation::Error> error);
    void dialError(std::optional<foundation::Error> error);
    void unableToAccessInternet();
    // A dialled tunnel is asked to pause for the seconds given and the delegate
    // hears of it once it did; a simulated dial reports the pause at once.
    void pause(double seconds = 30);
    void deliverConnectedLocation(std::optional<KelvoLocation> location, std::optional<foundation::Error> error);

private:
    std::shared_ptr<KelvoManager> manager_;
};

}  // namespace kelvosdk
