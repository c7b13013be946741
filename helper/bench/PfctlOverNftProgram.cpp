// The pfctl stand-in as it was before it spoke to libnftables: the same
// commands, each one starting the nft program. Only the helper bench runs it,
// to measure the two side by side.

#include <cstdio>
#include <string>
#include <vector>

#include "pf/Pfctl.h"

int main(int argc, char** argv) {
    pf::Pfctl pfctl(pf::Pfctl::program("/usr/sbin/nft"));
    auto outcome = pfctl.run(std::vector<std::string>(argv + 1, argv + argc));
    std::fwrite(outcome.standardOutput.data(), 1, outcome.standardOutput.size(), stdout);
    std::fwrite(outcome.standardError.data(), 1, outcome.standardError.size(), stderr);
    return outcome.status;
}
