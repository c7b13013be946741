#pragma once

// The network-extension service run inside a lab's client namespace, with a
// runtime folder of its own: its socket, the notification folder, a private
// temporary folder, and a resolver file it edits instead of the machine's.
// Starting it points this process's clients at it (KORVEX_RUNTIME_DIR).

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Error.h"
#include "support/vpnlab/VpnLab.h"

namespace foundation {
class Process;
}

namespace support {

class LabService final {
public:
    static constexpr std::string_view OriginalResolver = "nameserver 192.0.2.53\n";

    // The command runs the service (a wrapper and the program); empty: the build's program itself.
    LabService(const VpnLab& lab, std::filesystem::path runtime, std::vector<std::string> command = {});
    ~LabService();
    LabService(const LabService&) = delete;
    LabService& operator=(const LabService&) = delete;

    // Receives what the service writes to standard error (its log, and its
    // tunnels'), in pieces as they arrive, on a background thread; without one
    // it goes to this process's standard error. Set before start().
    void setLogHandler(std::function<void(std::string_view)> handler) { logHandler_ = std::move(handler); }

    // Returns once the service accepts clients.
    foundation::Expected<void> start();
    // Ends the service and whatever it left in the client namespace; false when
    // something had to be killed because it did not end with its service.
    bool stop();
    // Kills the service alone, as a crash would, and waits until it is gone;
    // its tunnels are left to themselves. start() runs it again.
    void kill();

    const std::filesystem::path& runtime() const { return runtime_; }
    // The service's process, while it runs; 0 otherwise.
    pid_t pid() const;
    std::filesystem::path resolver() const { return runtime_ / "resolv.conf"; }
    // What the engine left in the private temporary folder.
    std::vector<std::filesystem::path> leftovers() const;

private:
    const VpnLab& lab_;
    std::filesystem::path runtime_;
    std::vector<std::string> command_;
    std::unique_ptr<foundation::Process> process_;
    std::function<void(std::string_view)> logHandler_;
    std::optional<std::string> savedRuntime_;
    bool environmentSet_ = false;
    // Taken at the first start and held until this goes: a second reach taken while the
    // first still holds would find the folders open and record nothing to give back.
    std::optional<VpnLab::EngineReach> engineReach_;
};

}  // namespace support
