#pragma once

// The helper daemon's object: it vets and keeps the accepted connections,
// decides when the last client has gone, and answers the command protocol.

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "FirewallTaskRunner.h"
#include "HelperSettings.h"
#include "foundation/Log.h"
#include "xpc/HelperProtocol.h"
#include "xpc/Listener.h"

namespace korvex {

class Helper final : public xpc::HelperProtocol, public std::enable_shared_from_this<Helper> {
public:
    using ClientCheck = std::function<bool(const xpc::Connection& connection)>;

    // The code-signature check against this process (or the given pid's
    // program), with its failure lines.
    static ClientCheck codeSigningCheck(const foundation::Logger& logger, pid_t self = 0);

    Helper(std::unique_ptr<xpc::Listener> listener, HelperSettings settings,
           foundation::Dictionary info, ClientCheck check = {});
    ~Helper() override;

    void resume();
    bool shouldAcceptNewConnection(const std::shared_ptr<xpc::Connection>& connection);
    void connectionInvalidated(const xpc::Connection* connection);

    // True once the last accepted client has gone and no other was accepted
    // meanwhile. While deciding, the listener stops accepting; a connection
    // that got in first keeps the helper up, and when the answer is true the
    // listener stays stopped, so waiting connections go to the next instance.
    // Once unloaded ("unloadAndInstallHelper"), true at once.
    bool readyToQuit();
    std::size_t connectionCount() const;

    void connectWithPathsWithPathsData(foundation::Data pathsData, foundation::Data arguments,
                                       std::function<void(foundation::ArchiveArray)> completion) override;

    const foundation::Logger& logger() const { return logger_; }
    FirewallTaskRunner& runner() { return runner_; }

private:
    void say(std::string_view line) const;

    std::unique_ptr<xpc::Listener> listener_;
    foundation::Dictionary info_;
    foundation::Logger logger_;
    ClientCheck check_;
    FirewallTaskRunner runner_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<xpc::Connection>> connections_;
    bool shouldQuit_ = false;
    std::atomic<bool> unloaded_ = false;
};

}  // namespace korvex
