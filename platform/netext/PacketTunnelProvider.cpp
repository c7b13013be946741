/*
 * Passes a provider's settings, reasserting changes, cancellation and exit on to the attached
 * host. Settings go first to a process-wide capture, guarded by one mutex, and then to the host
 * together with the device name the packet flow holds at that moment. Before attach, settings
 * complete with an error, a cancellation does nothing and an exit ends the process directly.
 */
#include "PacketTunnelProvider.h"

#include <cstdlib>
#include <mutex>

namespace netext {
namespace {

std::mutex captureMutex;
PacketTunnelProvider::SettingsCapture& installedCapture() {
    static PacketTunnelProvider::SettingsCapture capture;
    return capture;
}

foundation::Error notAttachedError() {
    return foundation::Error("NEVPNErrorDomain", 1, "The tunnel provider is not attached to the system.");
}

}  // namespace

void PacketTunnelProvider::attach(std::shared_ptr<ProviderHost> host, TunnelProviderProtocol configuration) {
    host_ = std::move(host);
    protocolConfiguration_ = std::move(configuration);
}

void PacketTunnelProvider::handleAppMessage(const foundation::Data&, MessageCompletion completion) {
    if (completion) completion(std::nullopt);
}

void PacketTunnelProvider::sleep(StopCompletion completion) {
    if (completion) completion();
}

void PacketTunnelProvider::wake() {}

bool PacketTunnelProvider::installSettingsCapture(SettingsCapture capture) {
    std::lock_guard lock(captureMutex);
    if (installedCapture()) return false;
    installedCapture() = std::move(capture);
    return true;
}

void PacketTunnelProvider::setTunnelNetworkSettings(const std::optional<PacketTunnelNetworkSettings>& settings,
                                                    SettingsCompletion completion) {
    SettingsCapture capture;
    {
        std::lock_guard lock(captureMutex);
        // Copied so that the capture runs outside the lock: it may call installSettingsCapture
        // itself without deadlocking.
        capture = installedCapture();
    }
    if (capture) capture(*this, settings);
    if (!host_) {
        if (completion) completion(notAttachedError());
        return;
    }
    host_->applyTunnelNetworkSettings(packetFlow_.interfaceName(), settings, std::move(completion));
}

void PacketTunnelProvider::setReasserting(bool reasserting) {
    // The exchange stores the flag and returns the old one in a single step, so of several threads
    // setting the same value just one tells the host.
    if (reasserting_.exchange(reasserting) == reasserting) return;
    if (host_) host_->reassertingChanged(reasserting);
}

void PacketTunnelProvider::cancelTunnelWithError(const std::optional<foundation::Error>& error) {
    if (host_) host_->cancelTunnel(error);
}

void PacketTunnelProvider::exitProcess(int status) {
    if (host_) host_->exitProcess(status);
    else std::exit(status);
}

}  // namespace netext
