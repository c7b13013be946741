#pragma once

// The helper's firewall work: the rule file, and the pfctl, grep and
// launchctl runs, each started by absolute path and argument list. Every
// result is the exit status of the last program run; -1 when a program could
// not be started.

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HelperSettings.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Error.h"
#include "foundation/Process.h"
#include "xpc/AppProtocol.h"

namespace korvex {

class FirewallTaskRunner final {
public:
    using Completion = std::function<void(int status)>;

    FirewallTaskRunner(HelperSettings settings, foundation::Dictionary info);
    ~FirewallTaskRunner();

    std::filesystem::path ruleFilePath() const;
    // Replaces the rule file in one step, mode 0644.
    foundation::Expected<void> writeFirewallRules(std::string_view rules);

    // The kill switch belongs to the user who loaded it. Another user may
    // neither replace, lift nor list it while any process of its owner runs;
    // root always may.
    bool mayTouch(uid_t user) const;
    // On the work queue: refused (-1) when the user may not touch the loaded
    // kill switch or the rule file cannot be written; otherwise the user is
    // recorded as its owner, `written` is told, and the reply is the loading
    // pfctl's status. A failed load leaves the owner as it was.
    void enableFirewall(uid_t user, std::string rules, std::function<void()> written, Completion completion);
    // On the work queue: pfctl -d when the user may touch the kill switch, -1 otherwise.
    void disableFirewall(uid_t user, Completion completion);

    // pfctl -si | grep "Status: Enabled"; pfctl's output goes to the app and
    // to standard output.
    void pfStatusPipeline(std::shared_ptr<xpc::AppProtocol> app, Completion completion);
    // pfctl -sr | grep for the address as a whole word, when the status is 0.
    // Only the kill switch's owner and root get the listing; anyone else is
    // told the address is absent, and pfctl -sr does not run.
    void addressPresentPipeline(int status, std::shared_ptr<xpc::AppProtocol> app, uid_t user,
                                std::string address, Completion completion);
    void unloadHelperDaemon(Completion completion);

private:
    std::optional<uid_t> owner() const;
    foundation::Expected<void> setOwner(std::optional<uid_t> user);
    void launch(const std::filesystem::path& program, std::vector<std::string> arguments,
                Completion completion);
    // Runs to the end on the calling thread; the output comes back whole.
    int runToEnd(const std::filesystem::path& program, std::vector<std::string> arguments,
                 std::string input, std::string* output);

    HelperSettings settings_;
    foundation::Dictionary info_;
    std::mutex mutex_;
    std::map<foundation::Process*, std::unique_ptr<foundation::Process>> running_;
    foundation::DispatchQueue workQueue_;
};

}  // namespace korvex
