#pragma once

// One charon for one tunnel. charon's pid file is fixed at /var/run/charon.pid,
// so it runs in a mount namespace of its own with a private /run; its
// configuration, control socket and resolver file sit in a private 0700
// folder named after the tunnel, with a record of charon's process for the
// service's sweep. Secrets never enter its files or command line: they go
// over the control socket. The kernel has no ESP here, so charon's user-space IPsec
// carries the traffic on a TUN of its own.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/Error.h"

namespace foundation {
class Process;
}

namespace korvex {

class CharonProcess final {
public:
    struct Options {
        std::string charonPath = "/usr/lib/ipsec/charon";
        std::string unsharePath = "/usr/bin/unshare";
        // Where the private folder is made; empty: $TMPDIR or /tmp.
        std::string temporaryDirectory;
        std::chrono::milliseconds startTimeout{10000};
    };

    static std::string configuration(const std::filesystem::path& folder);

    CharonProcess();
    explicit CharonProcess(Options options);
    // Stops charon and removes the private folder.
    ~CharonProcess();
    CharonProcess(const CharonProcess&) = delete;
    CharonProcess& operator=(const CharonProcess&) = delete;

    // Returns once charon answers on its control socket.
    foundation::Expected<void> start();
    void stop();
    bool running() const;

    std::string controlSocket() const { return (folder_ / "charon.vici").string(); }
    // Where charon writes the name servers the server handed out.
    std::filesystem::path resolverFile() const { return folder_ / "resolv.conf"; }

private:
    void recordProcess();

    Options options_;
    std::filesystem::path folder_;
    std::unique_ptr<foundation::Process> process_;
    // charon's output arrives in chunks; only whole lines are logged.
    std::shared_ptr<std::string> pendingOutput_ = std::make_shared<std::string>();
};

}  // namespace korvex
