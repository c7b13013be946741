#pragma once

// One charon for one tunnel: charon-systemd, which keeps no pid file, so
// nothing needs a mount namespace of its own. It runs as its tunnel's engine
// identity with CAP_NET_ADMIN only; its ports are chosen at random, which needs no
// CAP_NET_BIND_SERVICE. Its configuration, control socket and resolver file
// sit in a private folder named after the tunnel (root's, shared with the
// identity's group only, sticky so charon cannot replace root's files), with a
// record of charon's process for the service's sweep. Secrets never enter its
// files or command line: they go over the control socket. The kernel has no
// ESP here, so charon's user-space IPsec carries the traffic on a TUN of its own.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "foundation/Error.h"
#include "netext/IkeSweep.h"

namespace foundation {
class Process;
}

namespace korvex {

class ViciClient;

class CharonProcess final {
public:
    struct Options {
        std::string charonPath = std::string(netext::CharonProgram);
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
    // Ends a charon that does not answer at once (SIGKILL reaches a stopped
    // process) and removes the routing it left; start() runs a fresh one.
    void kill();
    bool running() const;

    // A client of charon's control socket; from any thread once start() succeeded.
    foundation::Expected<std::unique_ptr<ViciClient>> connect() const;
    // The name servers the server handed out, as charon wrote them; empty without any.
    std::string resolverText() const;

private:
    std::string controlSocket() const { return (folder_ / "charon.vici").string(); }
    void recordProcess();

    Options options_;
    std::filesystem::path folder_;
    // charon's user and group when it runs as its tunnel's engine identity.
    std::optional<uid_t> engineUser_;
    std::optional<gid_t> engineGroup_;
    std::unique_ptr<foundation::Process> process_;
    // charon's output arrives in chunks; only whole lines are logged.
    std::shared_ptr<std::string> pendingOutput_ = std::make_shared<std::string>();
};

}  // namespace korvex
