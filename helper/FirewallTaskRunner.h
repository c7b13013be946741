#pragma once

// The helper's firewall work: the rule file, and the pfctl, grep and
// launchctl runs, each started by absolute path and argument list. Every
// result is the exit status of the last program run; -1 when a program could
// not be started.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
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

    void runPfctl(std::vector<std::string> arguments, Completion completion);
    // "-Fa -f <rule file> -e": pfctl replaces the loaded rules in one go.
    void loadAnchorRules(Completion completion);
    // pfctl -si | grep "Status: Enabled"; pfctl's output goes to the app and
    // to standard output.
    void pfStatusPipeline(std::shared_ptr<xpc::AppProtocol> app, Completion completion);
    // pfctl -sr | grep for the address as a whole word, when the status is 0.
    void addressPresentPipeline(int status, std::shared_ptr<xpc::AppProtocol> app,
                                std::string address, Completion completion);
    void unloadHelperDaemon(Completion completion);

private:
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
