#pragma once

// The helper's client, as the SDK stand-in's firewall manager uses it: one
// connection to the helper's service, typed calls for its six commands, and
// the helper's log lines handed to a sink. Every completion runs exactly
// once: with the reply, or with an error when the connection ends or the
// reply does not come in time.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/DispatchQueue.h"
#include "xpc/AppProtocol.h"

namespace xpc {

class HelperClient final : public AppProtocol, public std::enable_shared_from_this<HelperClient> {
public:
    struct Options {
        std::string machServiceName = "KorvexHelperTool";
        // The helper runs as root; a socket held by anyone else is not it.
        std::optional<uid_t> requiredPeerUid = 0;
        std::chrono::duration<double> timeout = std::chrono::seconds(30);
        std::function<void(std::string_view line)> log;
    };

    static foundation::Expected<std::shared_ptr<HelperClient>> connect(Options options);
    ~HelperClient() override;

    using StatusCompletion = std::function<void(foundation::Expected<int>)>;
    void getVersion(std::function<void(foundation::Expected<std::string>)> completion);
    void enableFirewall(std::string rules, StatusCompletion completion);
    void disableFirewall(StatusCompletion completion);
    void isVPNFirewallEnabled(std::string address, StatusCompletion completion);
    void isAnyFirewallEnabled(StatusCompletion completion);
    void unloadAndInstallHelper(StatusCompletion completion);

    // A request as it goes out (the texts of the argument array) and the
    // reply array as it comes back.
    void send(std::vector<std::string> request,
              std::function<void(foundation::Expected<foundation::ArchiveArray>)> completion);
    // Sends an already archived argument array.
    void sendArchived(foundation::Data arguments,
                      std::function<void(foundation::Expected<foundation::ArchiveArray>)> completion);

    void invalidate();
    bool isValid() const { return connection_->isValid(); }

    void logWithStdOut(std::string text) override;
    void logWithStdErr(std::string text) override;

private:
    HelperClient(std::shared_ptr<Connection> connection, Options options);
    void status(std::vector<std::string> request, StatusCompletion completion);

    std::shared_ptr<Connection> connection_;
    Options options_;
    foundation::DispatchQueue timers_;
};

}  // namespace xpc
