#pragma once

// The pfctl stand-in's commands over nftables:
//   -d                 switch the firewall off (remove our table)
//   -Fa -f FILE -e     replace our table with FILE's rules in one transaction
//   -si                "Status: Enabled" or "Status: Disabled"
//   -sr                the loaded rules, one a line
// Any other argument list is refused.

#include <functional>
#include <string>
#include <vector>

#include "foundation/Process.h"

namespace pf {

class Pfctl final {
public:
    // Runs nft with these arguments and this standard input.
    using Nft = std::function<foundation::Expected<foundation::ProcessResult>(
        const std::vector<std::string>& arguments, const std::string& input)>;

    struct Outcome {
        int status = 0;
        std::string standardOutput;
        std::string standardError;
    };

    // Whether our table is there, asked of the kernel directly. The status
    // needs nothing more, so it need not go through nft.
    using TableProbe = std::function<foundation::Expected<bool>()>;

    // Without a probe, the status comes from nft's listing of the table.
    explicit Pfctl(Nft nft, TableProbe tableProbe = {})
        : nft_(std::move(nft)), tableProbe_(std::move(tableProbe)) {}

    // nft at this absolute path, started by argument list.
    static Nft program(std::string path);

    Outcome run(const std::vector<std::string>& arguments);

private:
    Outcome disable();
    Outcome load(const std::string& path);
    Outcome showInfo();
    Outcome showRules();
    foundation::Expected<foundation::ProcessResult> listTable();

    Nft nft_;
    TableProbe tableProbe_;
};

}  // namespace pf
